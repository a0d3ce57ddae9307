import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useAppStore, initialAppData } from "../../../src/stores/app";
import { ModalHost } from "../../../src/ui/frame/ModalHost";
import { ScreenBoundary, lazyScreen, warmScreens } from "../../../src/ui/frame/lazyScreen";

beforeEach(() => {
  useAppStore.setState(initialAppData());
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const Page = ({ label }: { label: string }) => <p>page {label}</p>;

describe("lazyScreen", () => {
  it("shows nothing until its module is here, then the screen with its props", async () => {
    const module = deferred<typeof Page>();
    const load = vi.fn(() => module.promise);
    const Lazy = lazyScreen(load);
    // An async act, so the load and the update it brings are seen through.
    await act(async () => {
      render(
        <ScreenBoundary>
          <Lazy label="a" />
        </ScreenBoundary>,
      );
    });
    expect(document.body.textContent).toBe("");
    await act(async () => module.resolve(Page));
    expect(screen.getByText("page a")).toBeTruthy();
    // A second mount and a preload reuse the one load.
    await Lazy.preload();
    expect(load).toHaveBeenCalledTimes(1);
  });

  it("renders in the same pass once loaded, so layout effects of the frame see the page", async () => {
    const Lazy = lazyScreen(() => Promise.resolve(Page));
    await Lazy.preload();
    // No act(): a screen still loading would leave the document empty here.
    render(
      <ScreenBoundary>
        <Lazy label="b" />
      </ScreenBoundary>,
    );
    expect(screen.getByText("page b")).toBeTruthy();
  });

  it("keeps a failed load to its own screen and tries again on the next mount", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    let fail = true;
    const load = vi.fn(() =>
      fail ? Promise.reject(new Error("chunk missing")) : Promise.resolve(Page),
    );
    const Lazy = lazyScreen(load);
    const framed = (key: string) => (
      <div>
        <span>frame</span>
        <ScreenBoundary key={key}>
          <Lazy label="c" />
        </ScreenBoundary>
      </div>
    );
    const view = await act(async () => render(framed("1")));
    expect(document.body.textContent).toBe("frame");
    fail = false;
    await act(async () => view.rerender(framed("2")));
    expect(document.body.textContent).toBe("framepage c");
    // Loaded now: later mounts need no load.
    const calls = load.mock.calls.length;
    await act(async () => view.rerender(framed("3")));
    expect(document.body.textContent).toBe("framepage c");
    expect(load).toHaveBeenCalledTimes(calls);
  });

  it("opens a lazy dialog from the dialog host", async () => {
    const Dialog = ({ onClose: close }: { onClose: () => void }) => (
      <button onClick={close}>lazy-dialog</button>
    );
    const dialogs = { support: lazyScreen(() => Promise.resolve(Dialog)) };
    render(<ModalHost dialogs={dialogs} />);
    await act(async () => useAppStore.getState().patch({ modal: "support" }));
    act(() => screen.getByText("lazy-dialog").click());
    expect(useAppStore.getState().modal).toBeNull();
  });
});

describe("warmScreens", () => {
  it("loads every lazy screen of the tables once and leaves plain ones alone", async () => {
    const a = vi.fn(() => Promise.resolve(Page));
    const b = vi.fn(() => Promise.reject(new Error("gone")));
    const tables = [{ home: Page, one: lazyScreen(a) }, { two: lazyScreen(b) }];
    await warmScreens(...tables);
    await warmScreens(...tables);
    expect(a).toHaveBeenCalledTimes(1);
    // A failed load is not kept: the next warm-up asks again.
    expect(b).toHaveBeenCalledTimes(2);
  });
});
