import { useEffect, useRef } from "react";
import { isDesktop } from "../../controller";
import { buildFxConfig } from "../../controller/fx";
import { FxEngine, FxScheduler, prefersReducedMotion } from "../../fx";
import { useSettingsStore } from "../../stores/settings";
import "../../styles/effects.css";

const DARK = "(prefers-color-scheme: dark)";

/** Elements that draw their own effects preview; the page-wide effects stay out of them. */
function overStage(target: EventTarget | null): boolean {
  return target instanceof Element && target.closest("[data-fx-stage]") !== null;
}

function BrowserFxCanvas() {
  const ref = useRef<HTMLCanvasElement>(null);

  useEffect(() => {
    const canvas = ref.current;
    if (!canvas) return;
    const dark = typeof window.matchMedia === "function" ? window.matchMedia(DARK) : null;
    let engine: FxEngine;
    try {
      engine = FxScheduler.add(new FxEngine(canvas, { dark: dark?.matches ?? false }));
    } catch {
      return; // no 2-D canvas here: the page works without its effects
    }
    const layers = () => {
      const c = buildFxConfig();
      engine.set({
        trail: c.enabled ? c.trail : null,
        click: c.enabled ? c.click : null,
        screen: c.enabled ? c.screen : null,
        k: c.k,
        tint: c.tint,
      });
      FxScheduler.kick();
    };
    layers();
    const unsubscribe = useSettingsStore.subscribe((s, prev) => {
      if (s.fx !== prev.fx || s.palette !== prev.palette) layers();
    });
    const onMove = (e: PointerEvent) => {
      if (overStage(e.target)) engine.leave();
      else engine.move(e.clientX, e.clientY);
      FxScheduler.kick();
    };
    const onDown = (e: PointerEvent) => {
      if (overStage(e.target)) return;
      engine.click(e.clientX, e.clientY);
      FxScheduler.kick();
    };
    const onOut = (e: PointerEvent) => {
      // Leaving the window: the trail stops where the pointer went out.
      if (e.relatedTarget === null) engine.leave();
    };
    const onResize = () => {
      engine.resize();
      FxScheduler.kick();
    };
    const onScheme = (e: MediaQueryListEvent) => {
      engine.dark = e.matches;
    };
    window.addEventListener("pointermove", onMove, { passive: true });
    window.addEventListener("pointerdown", onDown, { passive: true });
    document.addEventListener("pointerout", onOut);
    window.addEventListener("resize", onResize);
    dark?.addEventListener("change", onScheme);
    return () => {
      unsubscribe();
      FxScheduler.remove(engine);
      window.removeEventListener("pointermove", onMove);
      window.removeEventListener("pointerdown", onDown);
      document.removeEventListener("pointerout", onOut);
      window.removeEventListener("resize", onResize);
      dark?.removeEventListener("change", onScheme);
    };
  }, []);

  return <canvas id="fx-local-overlay" className="fx-local" ref={ref} aria-hidden="true" />;
}

/**
 * The page-wide effects of browser mode (the desktop draws them in its overlay window). In every
 * mode it keeps the shared scheduler's frame-rate cap at the settings' value, for the previews.
 */
export function LocalFxCanvas() {
  const fx = useSettingsStore((s) => s.fx);
  const palette = useSettingsStore((s) => s.palette);

  useEffect(() => {
    FxScheduler.fps = fx.fps ?? 60;
    FxScheduler.kick();
  }, [fx, palette]);

  return isDesktop || prefersReducedMotion ? null : <BrowserFxCanvas />;
}
