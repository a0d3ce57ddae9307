/* global Fx, canvas, __seed -- defined in the page by fxpage.mjs */
// Effects engine figures in headless Chromium: step + draw per frame with 900 live particles on a
// 1920 x 1080 canvas (the overlay's settings), and the frame rate the shared scheduler reaches at
// caps of 60 and 30. Run: node bench/fx.mjs [frames]
import { launch } from "../tests/browser/harness.mjs";
import { openFxPage } from "../tests/browser/fxpage.mjs";

const frames = Number(process.argv[2] ?? 600);

const browser = await launch();
const { page } = await openFxPage(browser, { colorScheme: "dark" });

/** Drives one engine with a pointer that keeps the particle cap full; answers per-frame ms. */
function measure([workload, n]) {
  __seed(1);
  const cv = canvas(1920, 1080);
  const e = new Fx.FxEngine(cv, { dark: true, max: 900, maxDpr: 1 });
  const trails = ["stardust", "fire", "petals", "bubbles", "matrix", "snowflake", "paws", "comet"];
  if (workload === "mixed") e.set({ click: "burst" });
  else if (workload === "starfield") e.set({ trail: "stardust", screen: "starfield" });
  else if (workload !== "empty") e.set({ trail: workload });
  const js = [];
  const total = [];
  const counts = [];
  let x = 0;
  for (let i = 0; i < n + 120; i++) {
    if (workload === "mixed") {
      e.set({ trail: trails[i % trails.length] });
      if (i % 20 === 0) e.click(960, 540);
    }
    // A fast sweep: about 90 px per frame across the middle of the screen.
    x = (x + 90) % 1800;
    const t0 = performance.now();
    e.move(60 + x, 540 + 300 * Math.sin(i / 9));
    e.step(1 / 60);
    e.draw();
    const t1 = performance.now();
    // Reading one pixel makes the canvas finish its drawing, so raster time is counted too.
    e.ctx.getImageData(0, 0, 1, 1);
    const t2 = performance.now();
    if (i >= 120) {
      js.push(t1 - t0);
      total.push(t2 - t0);
      counts.push(e.parts.length);
    }
  }
  cv.remove();
  const stats = (xs) => {
    const s = [...xs].sort((a, b) => a - b);
    return { median: s[Math.floor(s.length / 2)], p95: s[Math.floor(s.length * 0.95)] };
  };
  return { js: stats(js), total: stats(total), particles: stats(counts).median };
}

/** Runs the shared scheduler for `ms` at a cap; answers drawn frames and frame callbacks per second. */
function frameRate([fps, ms]) {
  return new Promise((resolve) => {
    const cv = canvas(1920, 1080);
    const e = new Fx.FxEngine(cv, { dark: true, max: 900, maxDpr: 1 });
    e.set({ trail: "fireflies" }); // animates by itself, so the loop never idles
    Fx.FxScheduler.fps = fps;
    const start = { frames: e.frames, ticks: Fx.FxScheduler.ticks, t: performance.now() };
    Fx.FxScheduler.add(e);
    setTimeout(() => {
      const secs = (performance.now() - start.t) / 1000;
      Fx.FxScheduler.remove(e);
      cv.remove();
      resolve({
        drawn: (e.frames - start.frames) / secs,
        callbacks: (Fx.FxScheduler.ticks - start.ticks) / secs,
      });
    }, ms);
  });
}

const f = (v) => v.toFixed(2).padStart(6);
console.log(
  `engine step + draw, 1920x1080, cap 900 particles, ${frames} frames after a warm-up of 120`,
);
console.log("workload     particles   js median   js p95   +raster median  +raster p95  (ms)");
for (const w of ["empty", "stardust", "fire", "matrix", "mixed", "starfield"]) {
  const r = await page.evaluate(measure, [w, frames]);
  console.log(
    `${w.padEnd(12)} ${String(r.particles).padStart(9)}   ${f(r.js.median)}     ${f(r.js.p95)}   ${f(r.total.median)}          ${f(r.total.p95)}`,
  );
}
for (const fps of [60, 30]) {
  const r = await page.evaluate(frameRate, [fps, 3000]);
  console.log(
    `scheduler cap ${fps}: ${r.drawn.toFixed(1)} frames drawn per second (${r.callbacks.toFixed(1)} frame callbacks per second)`,
  );
}
await browser.close();
