/* global Fx, canvas, __seed -- defined in the page by fxpage.mjs */
// Each effect drawn after the same scripted pointer path with the same random seed, compared with
// its reference image (tests/browser/golden). FX_GOLDEN=update writes the references anew; look at
// them before committing.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdir, readFile, writeFile } from "node:fs/promises";
import { existsSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { launch } from "./harness.mjs";
import { openFxPage } from "./fxpage.mjs";

const GOLDEN = fileURLToPath(new URL("./golden/", import.meta.url));
const UPDATE = process.env.FX_GOLDEN === "update";
const W = 240;
const H = 150;
// A pixel differs when a channel is off by more than this; a few may (anti-aliasing).
const CHANNEL_TOLERANCE = 40;
const MAX_DIFFERING = 0.0025;

let browser;
let pages;
let cjk = false;

before(async () => {
  browser = await launch();
  pages = {
    dark: await openFxPage(browser, { colorScheme: "dark" }),
    light: await openFxPage(browser, { colorScheme: "light" }),
  };
  cjk = await pages.dark.page.evaluate(() => {
    // A katakana drawn differently from a code point no font has means a font covers katakana.
    const look = (ch) => {
      const c = document.createElement("canvas");
      c.width = c.height = 24;
      const ctx = c.getContext("2d");
      ctx.font = '16px "JetBrains Mono Variable", ui-monospace, monospace';
      ctx.fillText(ch, 2, 18);
      return Array.from(ctx.getImageData(0, 0, 24, 24).data).join();
    };
    return look("ア") !== look("\u{10FFFD}");
  });
  if (UPDATE) await mkdir(GOLDEN, { recursive: true });
});
after(async () => {
  await browser?.close();
  for (const p of Object.values(pages ?? {})) assert.deepEqual(p.problems, []);
});

/** Draws one effect after the script and answers the picture on its stage as a PNG data URL. */
function drawScripted([slot, id, dark, w, h]) {
  __seed(7);
  const cv = canvas(w, h);
  const e = new Fx.FxEngine(cv, { dark });
  e.set({ [slot]: id });
  const frames = 48;
  for (let i = 0; i < frames; i++) {
    const f = i / (frames - 1);
    const x = w * (0.12 + 0.76 * f);
    const y = h * (0.5 + 0.3 * Math.sin(2 * Math.PI * f));
    e.move(x, y);
    if (i === 10) e.click(w * 0.3, h * 0.55);
    if (i === 32) e.click(w * 0.68, h * 0.45);
    e.step(1 / 60);
  }
  e.draw();
  const out = document.createElement("canvas");
  out.width = w;
  out.height = h;
  const ctx = out.getContext("2d");
  ctx.fillStyle = dark ? "#0d111c" : "#f2f4f9";
  ctx.fillRect(0, 0, w, h);
  ctx.drawImage(cv, 0, 0);
  cv.remove();
  window.__last = ctx.getImageData(0, 0, w, h).data;
  return out.toDataURL("image/png");
}

/** Share of pixels of the last drawing that differ from the reference image. */
async function differing([ref, tol]) {
  const img = new Image();
  img.src = ref;
  await img.decode();
  const c = document.createElement("canvas");
  c.width = img.width;
  c.height = img.height;
  const ctx = c.getContext("2d");
  ctx.drawImage(img, 0, 0);
  const a = ctx.getImageData(0, 0, c.width, c.height).data;
  const b = window.__last;
  if (a.length !== b.length) return 1;
  let n = 0;
  for (let i = 0; i < a.length; i += 4) {
    if (
      Math.max(
        Math.abs(a[i] - b[i]),
        Math.abs(a[i + 1] - b[i + 1]),
        Math.abs(a[i + 2] - b[i + 2]),
      ) > tol
    )
      n++;
  }
  return n / (a.length / 4);
}

const EFFECTS = [
  ...[
    "stardust",
    "neon",
    "fire",
    "petals",
    "bubbles",
    "matrix",
    "atom",
    "paws",
    "snowflake",
    "comet",
    "fireflies",
    "rainbow",
  ].map((id) => ["trail", id]),
  ...["ripple", "burst", "hearts", "rune", "shock", "combo"].map((id) => ["click", id]),
  ...["snowfall", "starfield", "rain", "sakura", "aurora"].map((id) => ["screen", id]),
];

describe("effects look as they did", () => {
  it("knows every effect of the catalogue", async () => {
    const ids = await pages.dark.page.evaluate(() =>
      Object.values(Fx.FxCatalog)
        .flat()
        .map((e) => e.id),
    );
    assert.deepEqual(
      ids,
      EFFECTS.map(([, id]) => id),
    );
  });

  for (const mode of ["dark", "light"]) {
    for (const [slot, id] of EFFECTS) {
      it(`${slot} ${id} (${mode})`, async (t) => {
        const { page } = pages[mode];
        const url = await page.evaluate(drawScripted, [slot, id, mode === "dark", W, H]);
        // Katakana come from a system font when there is one, else they are boxes.
        const fonts = id === "matrix" ? (cjk ? "-cjk" : "-nocjk") : "";
        const file = `${GOLDEN}${slot}-${id}-${mode}${fonts}.png`;
        if (UPDATE) {
          await writeFile(file, Buffer.from(url.split(",")[1], "base64"));
          return;
        }
        if (fonts && !existsSync(file)) {
          t.skip(`no reference image for this machine's fonts: ${file}`);
          return;
        }
        assert.ok(existsSync(file), `no reference image ${file} (run with FX_GOLDEN=update)`);
        const ref = `data:image/png;base64,${(await readFile(file)).toString("base64")}`;
        const share = await page.evaluate(differing, [ref, CHANNEL_TOLERANCE]);
        assert.ok(
          share <= MAX_DIFFERING,
          `${(share * 100).toFixed(2)} % of the pixels differ from ${file}`,
        );
        // The drawing is not empty: some pixel differs from the stage.
        const blank = await page.evaluate(() => {
          const d = window.__last;
          for (let i = 4; i < d.length; i += 4)
            if (d[i] !== d[0] || d[i + 1] !== d[1] || d[i + 2] !== d[2]) return false;
          return true;
        });
        assert.equal(blank, false, "nothing drawn");
      });
    }
  }
});
