import { useEffect, useLayoutEffect, useRef, type ReactNode } from "react";
import { useNavStore } from "../../stores/nav";
import { Sidebar } from "./Sidebar";
import { TopBar } from "./TopBar";

/**
 * Sidebar, top bar and the scrolling view. Each history entry keeps its own scroll position:
 * restored before paint when the index changes, written back at most once per frame.
 */
export function AppFrame({ children }: { children?: ReactNode }) {
  const index = useNavStore((s) => s.index);
  const view = useRef<HTMLElement>(null);
  const restoredIndex = useRef(index);

  useLayoutEffect(() => {
    const el = view.current;
    if (!el) return;
    const nav = useNavStore.getState();
    el.scrollTop = nav.stack[nav.index]?.scroll ?? 0;
    restoredIndex.current = nav.index;
  }, [index]);

  useEffect(() => {
    const el = view.current;
    if (!el) return;
    let frame = 0;
    const onScroll = () => {
      cancelAnimationFrame(frame);
      frame = requestAnimationFrame(() => {
        const nav = useNavStore.getState();
        // A scroll event of the page being left must not overwrite the entry now shown.
        if (nav.index === restoredIndex.current) nav.saveScroll(el.scrollTop);
      });
    };
    el.addEventListener("scroll", onScroll, { passive: true });
    return () => {
      cancelAnimationFrame(frame);
      el.removeEventListener("scroll", onScroll);
    };
  }, []);

  return (
    <div className="app">
      <Sidebar />
      <div className="main">
        <TopBar />
        <main className="view" id="view" ref={view} tabIndex={-1}>
          <div className="view-in">{children}</div>
        </main>
      </div>
    </div>
  );
}
