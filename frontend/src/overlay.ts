// The page of the effects overlay window: one engine on a full-window canvas, fed by the
// pointer tracker's events and the configuration the main window pushes.
import "./styles/overlay.css";
import { overlayApi, type OverlayReport } from "./bridge/overlay";
import { fxApi } from "./bridge/fx";
import type { FxConfig } from "./bridge/types";
import { FxEngine, FxScheduler } from "./fx";
import { overlaySettings } from "./fx/overlayConfig";

const canvas = document.getElementById("fx") as HTMLCanvasElement;
const darkQuery = window.matchMedia("(prefers-color-scheme: dark)");
// The canvas covers a whole monitor: one canvas pixel per logical pixel keeps the fill affordable.
const engine = FxScheduler.add(
  new FxEngine(canvas, { dark: darkQuery.matches, max: 900, maxDpr: 1 }),
);

let pointerEvents = 0;
let clicks = 0;

function apply(config: FxConfig | null): void {
  const { layers, fps } = overlaySettings(config);
  engine.set(layers);
  FxScheduler.fps = fps;
  FxScheduler.kick();
}

function report(): OverlayReport {
  return {
    pointerEvents,
    clicks,
    frames: engine.frames,
    emitted: engine.emitted,
    particles: engine.parts.length,
    width: engine.w,
    height: engine.h,
    layers: { ...engine.cfg },
  };
}

overlayApi.onConfig(apply);
overlayApi.onPointer((p) => {
  pointerEvents += 1;
  if (p.leave) {
    engine.leave();
  } else {
    engine.move(p.x, p.y);
    if (p.down) {
      clicks += 1;
      engine.click(p.x, p.y);
    }
  }
  FxScheduler.kick();
});
overlayApi.onProbe((probe) => {
  overlayApi.report({ ...report(), probe }).catch(() => null);
});
window.addEventListener("resize", () => {
  engine.resize();
  FxScheduler.kick();
});
darkQuery.addEventListener("change", (e) => {
  engine.dark = e.matches;
});
// The page may load after the first configuration event was sent; the stored one covers that.
fxApi.current().then(apply, () => null);
