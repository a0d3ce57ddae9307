import { Component, useEffect, useState, type ComponentType, type ReactNode } from "react";

/** A screen whose module is a chunk of its own, loaded on first use or by `warmScreens`. */
export type LazyScreen<P extends object> = ComponentType<P> & {
  preload: () => Promise<ComponentType<P>>;
};

/**
 * Keeps a page or dialog out of the main script: `load` imports its module and picks the
 * component, e.g. `lazyScreen(() => import("./effects/EffectsPage").then((m) => m.EffectsPage))`.
 * Once loaded the screen renders at once, so a page restored from history gets its scroll
 * position; until then it renders nothing and shows itself when its module is here. No Suspense:
 * React holds a suspended boundary's content back for a while after its fallback. A failed load
 * is tried again by the next mount.
 */
export function lazyScreen<P extends object>(load: () => Promise<ComponentType<P>>): LazyScreen<P> {
  let loaded: ComponentType<P> | null = null;
  let pending: Promise<ComponentType<P>> | null = null;
  const preload = () =>
    (pending ??= load().then(
      (component) => (loaded = component),
      (e: unknown) => {
        pending = null;
        throw e;
      },
    ));
  function Lazy(props: P) {
    const [state, setState] = useState<{ screen: ComponentType<P> | null; error?: unknown }>(
      () => ({ screen: loaded }),
    );
    useEffect(() => {
      if (state.screen) return;
      let live = true;
      preload().then(
        (screen) => live && setState({ screen }),
        (error: unknown) => live && setState({ screen: null, error: error ?? "load failed" }),
      );
      return () => {
        live = false;
      };
    }, [state.screen]);
    if (state.error !== undefined) throw state.error;
    const Screen = state.screen;
    return Screen ? <Screen {...props} /> : null;
  }
  return Object.assign(Lazy, { preload });
}

function isLazy(screen: unknown): screen is LazyScreen<object> {
  return typeof screen === "function" && "preload" in screen;
}

/** Loads every lazy screen of the tables while the page is idle, so a later visit never waits. */
export function warmScreens(...tables: object[]): Promise<void> {
  const lazy = tables.flatMap((t) => Object.values(t)).filter(isLazy);
  return new Promise((resolve) => {
    const run = () => void Promise.allSettled(lazy.map((s) => s.preload())).then(() => resolve());
    if (typeof requestIdleCallback === "function") requestIdleCallback(run, { timeout: 500 });
    else setTimeout(run, 200);
  });
}

/**
 * Holds a screen that failed to render (a chunk that would not load, a fault of the page) to
 * itself: the frame stays usable and the next route or dialog starts afresh.
 */
export class ScreenBoundary extends Component<{ children?: ReactNode }, { failed: boolean }> {
  state = { failed: false };

  static getDerivedStateFromError(): { failed: boolean } {
    return { failed: true };
  }

  componentDidCatch(error: unknown): void {
    console.error("screen failed", error);
  }

  render(): ReactNode {
    return this.state.failed ? null : this.props.children;
  }
}
