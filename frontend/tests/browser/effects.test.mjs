// Cursor effects in the main window: the page-wide canvas of browser mode.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { launch, serveDist, settingsText } from "./harness.mjs";

let server;
let browser;

before(async () => {
  server = await serveDist();
  browser = await launch();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

const FX_ON = {
  enabled: true,
  trail: "stardust",
  click: "ripple",
  screen: null,
  k: 1,
  color: "auto",
  fps: 60,
};

async function openMain({
  fx = FX_ON,
  reducedMotion = "no-preference",
  viewport = { width: 1024, height: 700 },
} = {}) {
  const context = await browser.newContext({ viewport, reducedMotion, deviceScaleFactor: 1 });
  await context.addInitScript(
    (text) => {
      if (!sessionStorage.getItem("seeded")) {
        localStorage.setItem("ql.settings", text);
        sessionStorage.setItem("seeded", "1");
      }
    },
    settingsText({ lang: "en", theme: "light", fx }),
  );
  const page = await context.newPage();
  const problems = [];
  page.on("pageerror", (e) => problems.push(e.message));
  await page.goto(server.url);
  await page.waitForSelector(".app .side .nav-item");
  return { context, page, problems };
}

/** Whether any pixel of the page-wide canvas is drawn. */
const drawn = () =>
  document
    .getElementById("fx-local-overlay")
    .getContext("2d")
    .getImageData(0, 0, innerWidth, innerHeight)
    .data.some((v, i) => i % 4 === 3 && v > 0);

async function sweep(page, y = 300) {
  for (let x = 300; x <= 900; x += 40) await page.mouse.move(x, y);
}

describe("page-wide effects in a browser", () => {
  it("draws the chosen effects over the page without taking the pointer", async () => {
    const { context, page, problems } = await openMain();
    try {
      const look = await page.evaluate(() => {
        const cv = document.getElementById("fx-local-overlay");
        const cs = getComputedStyle(cv);
        return { pe: cs.pointerEvents, z: cs.zIndex, size: [cv.clientWidth, cv.clientHeight] };
      });
      assert.deepEqual(look, { pe: "none", z: "95", size: [1024, 700] });
      await sweep(page);
      await page.waitForFunction(drawn);
      // Clicks still reach the page under the canvas (a real mouse click at the item's place).
      const box = await page.locator(".nav-item", { hasText: "Library" }).boundingBox();
      await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
      await page.waitForSelector('.nav-item[aria-current="page"]:has-text("Library")');
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  it("draws nothing while effects are off, and is absent when the system asks for reduced motion", async () => {
    const off = await openMain({ fx: { ...FX_ON, enabled: false } });
    try {
      await sweep(off.page);
      await off.page.mouse.down();
      await off.page.mouse.up();
      // Two display frames later the canvas is still empty.
      await off.page.evaluate(
        () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))),
      );
      assert.equal(await off.page.evaluate(drawn), false);
    } finally {
      await off.context.close();
    }
    const still = await openMain({ reducedMotion: "reduce" });
    try {
      assert.equal(await still.page.locator("#fx-local-overlay").count(), 0);
    } finally {
      await still.context.close();
    }
  });
});
