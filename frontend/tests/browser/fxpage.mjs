// A blank page in headless Chromium with the effects engine module loaded as `window.Fx` and a
// seeded random source, so that every run of a scripted effect draws the same pixels.
import { fileURLToPath } from "node:url";
import { build } from "vite";

const ROOT = fileURLToPath(new URL("../../", import.meta.url));

let bundled;

/** The engine module bundled as one script that defines `window.Fx`. */
export async function fxBundle() {
  bundled ??= (async () => {
    const out = await build({
      configFile: false,
      root: ROOT,
      logLevel: "silent",
      build: {
        write: false,
        minify: false,
        lib: { entry: "src/fx/index.ts", formats: ["iife"], name: "Fx", fileName: "fx" },
      },
    });
    const outputs = (Array.isArray(out) ? out : [out]).flatMap((o) => o.output);
    return outputs.find((o) => o.type === "chunk").code;
  })();
  return bundled;
}

// mulberry32: small, fast and good enough to make effects repeatable.
function seededRandom() {
  let state = 1;
  window.__seed = (n) => {
    state = n >>> 0;
  };
  Math.random = () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

/** A page holding the engine module; `canvas(w, h)` in the page makes a canvas of that size. */
export async function openFxPage(
  browser,
  { colorScheme = "dark", reducedMotion = "no-preference" } = {},
) {
  const context = await browser.newContext({
    viewport: { width: 1920, height: 1080 },
    deviceScaleFactor: 1,
    colorScheme,
    reducedMotion,
  });
  await context.addInitScript(seededRandom);
  const page = await context.newPage();
  const problems = [];
  page.on("pageerror", (e) => problems.push(e.message));
  await page.setContent(
    "<!doctype html><html><body style='margin:0;background:#0d111c'></body></html>",
  );
  await page.addScriptTag({ content: await fxBundle() });
  await page.evaluate(() => {
    window.canvas = (w, h) => {
      const cv = document.createElement("canvas");
      cv.style.cssText = `display:block;width:${w}px;height:${h}px`;
      document.body.append(cv);
      return cv;
    };
  });
  return { context, page, problems };
}
