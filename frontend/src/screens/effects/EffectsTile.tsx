import { useEffect, useRef } from "react";
import { suppressDesktopFx } from "../../controller/fx";
import { FxEngine, FxScheduler, prefersReducedMotion, type AutoBox, type FxLayers } from "../../fx";

export interface EffectsTileProps {
  layers: FxLayers;
  auto?: boolean;
  autoBox?: AutoBox | ((w: number, h: number) => AutoBox);
  pointer?: boolean;
  className?: string;
}

/** One still frame: the effect after a moment and a half of its automatic motion. */
function stillFrame(engine: FxEngine): void {
  for (let i = 0; i < 90; i++) engine.step(1 / 60);
  engine.draw();
}

/**
 * A live effects preview: a canvas filling its parent, which is the hover area. While the pointer
 * is over it the desktop's own effects are suppressed, so they do not react to it twice.
 */
export function EffectsTile({
  layers,
  auto = true,
  autoBox,
  pointer,
  className,
}: EffectsTileProps) {
  const ref = useRef<HTMLCanvasElement>(null);
  const engineRef = useRef<FxEngine | null>(null);
  const layersText = JSON.stringify(layers);
  const layersRef = useRef(layers);
  layersRef.current = layers;
  const optionsRef = useRef({ autoBox, pointer });
  optionsRef.current = { autoBox, pointer };

  // A new engine only for another `auto`; the other props reach the running one.
  useEffect(() => {
    const canvas = ref.current;
    const parent = canvas?.parentElement;
    if (!canvas || !parent) return;
    let engine: FxEngine;
    try {
      engine = new FxEngine(canvas, {
        auto,
        ...optionsRef.current,
        tile: true,
        dark: true,
        max: 260,
      });
    } catch {
      return; // no 2-D canvas: the preview stays empty
    }
    engine.set(layersRef.current);
    engineRef.current = engine;
    if (prefersReducedMotion) {
      stillFrame(engine);
      return () => {
        engineRef.current = null;
      };
    }
    FxScheduler.add(engine);
    const at = (e: PointerEvent): [number, number] => {
      const r = canvas.getBoundingClientRect();
      return [e.clientX - r.left, e.clientY - r.top];
    };
    // Only a preview that suppressed the desktop's effects gives them back.
    let suppressed = false;
    const onEnter = () => {
      engine.auto = false;
      suppressed = true;
      suppressDesktopFx(true);
    };
    const onMove = (e: PointerEvent) => {
      engine.auto = false;
      engine.move(...at(e));
      FxScheduler.kick();
    };
    const onLeave = () => {
      engine.auto = engine.autoDefault;
      engine.leave();
      suppressed = false;
      suppressDesktopFx(false);
      FxScheduler.kick();
    };
    const onDown = (e: PointerEvent) => {
      engine.click(...at(e));
      FxScheduler.kick();
    };
    parent.addEventListener("pointerenter", onEnter);
    parent.addEventListener("pointermove", onMove);
    parent.addEventListener("pointerleave", onLeave);
    parent.addEventListener("pointerdown", onDown);
    const observer =
      typeof ResizeObserver === "function"
        ? new ResizeObserver(() => {
            engine.resize();
            FxScheduler.kick();
          })
        : null;
    observer?.observe(parent);
    // A preview scrolled out of view stops drawing and starts again where it comes back.
    const view =
      typeof IntersectionObserver === "function"
        ? new IntersectionObserver((entries) => {
            const shown = entries.some((e) => e.isIntersecting);
            if (engine.offscreen === !shown) return;
            engine.offscreen = !shown;
            if (shown) FxScheduler.kick();
          })
        : null;
    view?.observe(canvas);
    return () => {
      FxScheduler.remove(engine);
      observer?.disconnect();
      view?.disconnect();
      parent.removeEventListener("pointerenter", onEnter);
      parent.removeEventListener("pointermove", onMove);
      parent.removeEventListener("pointerleave", onLeave);
      parent.removeEventListener("pointerdown", onDown);
      if (suppressed) suppressDesktopFx(false);
      engineRef.current = null;
    };
  }, [auto]);

  useEffect(() => {
    const engine = engineRef.current;
    if (!engine) return;
    engine.set(JSON.parse(layersText) as FxLayers);
    if (prefersReducedMotion) stillFrame(engine);
    else FxScheduler.kick();
  }, [layersText]);

  return (
    <canvas
      ref={ref}
      className={className ? `fx-tile ${className}` : "fx-tile"}
      aria-hidden="true"
    />
  );
}
