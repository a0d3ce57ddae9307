// Cursor effects in the main window: the effects page, its live previews, the tray and sidebar
// switches, and the page-wide canvas of browser mode.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { SHOTS, launch, openShellPage, serveDist, settingsText, waitFor } from "./harness.mjs";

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

const FX_KEYS = ["enabled", "trail", "click", "screen", "k", "tint", "fps"];
const PALETTE = ["#FF0000", "#00FF00"];

/** The main page in a stand-in shell, on the effects page. */
async function effectsInShell(fx = { ...FX_ON, enabled: false }) {
  const shell = await openShellPage(browser, server.url, {
    settings: { lang: "en", theme: "light", fx, palette: PALETTE },
    viewport: { width: 1024, height: 700 },
  });
  await shell.page.locator(".nav-item", { hasText: "Effects" }).click();
  await shell.page.waitForSelector(".fxcard");
  const configs = () =>
    shell.calls.filter((c) => c.cmd === "fx_configure").map((c) => c.args.config);
  /** Waits until the last pushed configuration equals `want`. */
  const pushed = async (want) => {
    await waitFor(
      () => JSON.stringify(configs().at(-1)) === JSON.stringify(want),
      () => JSON.stringify(configs().at(-1)),
    );
  };
  return { ...shell, configs, pushed };
}

const card = (page, name) => page.locator(".fxcard", { hasText: name });

describe("effects page in the desktop shell", () => {
  it("pushes the whole configuration for every choice and mix", async () => {
    const s = await effectsInShell();
    const { page } = s;
    try {
      assert.equal(
        await page.locator(".fx-head p").textContent(),
        "Stack a trail, a click effect and a screen ambience. Once on, they run across your whole desktop, not just this window.",
      );
      assert.equal(
        await page.locator("#fx-local-overlay").count(),
        0,
        "the desktop draws in its overlay window",
      );
      const cfg = {
        enabled: true,
        trail: "neon",
        click: "ripple",
        screen: null,
        k: 1,
        tint: null,
        fps: 60,
      };

      // Effects off: a card turns them on with that effect, the other slots as they were.
      await card(page, "Neon ribbon").click();
      await s.pushed(cfg);
      assert.deepEqual(Object.keys(s.configs().at(-1)), FX_KEYS);
      assert.equal(await card(page, "Neon ribbon").getAttribute("aria-pressed"), "true");

      await page.getByRole("tab", { name: /Screen ambience/ }).click();
      assert.deepEqual(await page.locator(".fx-chips .chip").allTextContents(), [
        "All",
        "Nature",
        "Science",
      ]);
      await page.locator(".fx-chips .chip", { hasText: "Science" }).click();
      assert.deepEqual(await page.locator(".fxcard .fxcard-name").allTextContents(), [
        "Starry sky",
        "Aurora",
      ]);
      await card(page, "Aurora").click();
      await s.pushed({ ...cfg, screen: "aurora" });

      await page.locator(".fx-range input").fill("1.3");
      await s.pushed({ ...cfg, screen: "aurora", k: 1.3 });
      await page.locator(".fx-controls .seg button", { hasText: "Match my cursor" }).click();
      await s.pushed({ ...cfg, screen: "aurora", k: 1.3, tint: PALETTE });
      assert.equal(
        await page.locator(".fx-theme-note").count(),
        1,
        "no skin applied: the note says so",
      );
      await page.locator(".fx-perf .seg button", { hasText: "30" }).click();
      await s.pushed({ ...cfg, screen: "aurora", k: 1.3, tint: PALETTE, fps: 30 });

      // Pressing the chosen card empties its slot and leaves effects on.
      await card(page, "Aurora").click();
      await s.pushed({ ...cfg, k: 1.3, tint: PALETTE, fps: 30 });
      await page
        .locator(".fx-slot", { hasText: "Trail" })
        .getByRole("button", { name: "Remove" })
        .click();
      await s.pushed({ ...cfg, trail: null, k: 1.3, tint: PALETTE, fps: 30 });
      assert.equal(await page.locator(".fx-slot.is-empty").count(), 2);

      // A preset sets the three slots only and shows pressed while effects are on.
      await page.locator(".fx-preset", { hasText: "Winter" }).click();
      const winter = {
        enabled: true,
        trail: "snowflake",
        click: "ripple",
        screen: "snowfall",
        k: 1.3,
        tint: PALETTE,
        fps: 30,
      };
      await s.pushed(winter);
      const pressed = () => page.locator('.fx-preset[aria-pressed="true"]').allTextContents();
      assert.deepEqual(await pressed(), ["Winter"]);
      await page.locator(".fx-power .switch").click();
      await s.pushed({ ...winter, enabled: false });
      assert.deepEqual(await pressed(), []);
      assert.deepEqual(s.problems, []);
    } finally {
      await s.context.close();
    }
  });

  it("saves a mix once however often it is saved, with a toast each time", async () => {
    const s = await effectsInShell(FX_ON);
    try {
      const save = s.page.locator(".fx-save");
      await save.click();
      await save.click();
      await s.page.waitForFunction(() => document.querySelectorAll(".toast").length === 2);
      const stored = await s.page.evaluate(
        () => JSON.parse(localStorage.getItem("ql.settings")).state.mixes,
      );
      assert.deepEqual(stored, [{ trail: "stardust", click: "ripple", screen: null }]);
    } finally {
      await s.context.close();
    }
  });

  it("keeps the tray's effects item and the sidebar switch in step", async () => {
    const s = await effectsInShell(FX_ON);
    const { page } = s;
    try {
      const switches = () =>
        page
          .locator(".switch")
          .evaluateAll((els) =>
            els
              .filter((e) => e.closest(".fx-row, .fx-power"))
              .map((e) => e.getAttribute("aria-checked")),
          );
      const lastTray = () =>
        s.calls.filter((c) => c.cmd === "tray_sync").at(-1)?.args.sync.fxEnabled;
      assert.deepEqual(await switches(), ["true", "true"]);

      await s.send("tray:fx");
      await s.pushed({ ...buildConfig(FX_ON), enabled: false });
      await waitFor(
        () => lastTray() === false,
        () => String(lastTray()),
      );
      assert.deepEqual(await switches(), ["false", "false"]);

      await page.locator(".side .fx-row .switch").click();
      await s.pushed(buildConfig(FX_ON));
      await waitFor(
        () => lastTray() === true,
        () => String(lastTray()),
      );
      assert.deepEqual(await switches(), ["true", "true"]);
    } finally {
      await s.context.close();
    }
  });

  it("suppresses the desktop effects while the pointer is over a preview", async () => {
    const s = await effectsInShell(FX_ON);
    try {
      const suppress = () => s.calls.filter((c) => c.cmd === "fx_suppress").map((c) => c.args.on);
      const box = await s.page.locator(".fx-stage").boundingBox();
      await s.page.mouse.move(box.x + 40, box.y + 40);
      await s.page.mouse.move(box.x + 120, box.y + 90);
      await waitFor(() => suppress().at(-1) === true);
      await s.page.mouse.move(box.x + box.width + 150, box.y - 60);
      await waitFor(() => suppress().at(-1) === false);
      assert.deepEqual(suppress(), [true, false]);
    } finally {
      await s.context.close();
    }
  });
});

function buildConfig(fx) {
  return {
    enabled: fx.enabled,
    trail: fx.trail,
    click: fx.click,
    screen: fx.screen,
    k: fx.k,
    tint: null,
    fps: fx.fps,
  };
}

describe("effects page under reduced motion", () => {
  it("shows every preview as one still frame that does not move", async () => {
    const s = await openShellPage(browser, server.url, {
      settings: { lang: "en", theme: "light", fx: FX_ON },
      viewport: { width: 1024, height: 700 },
      reducedMotion: "reduce",
    });
    try {
      await s.page.locator(".nav-item", { hasText: "Effects" }).click();
      await s.page.waitForSelector(".fxcard");
      const pixels = () =>
        s.page.locator(".fxcard .fx-tile").evaluateAll((cvs) =>
          cvs.map((cv) => {
            const d = cv.getContext("2d").getImageData(0, 0, cv.width, cv.height).data;
            let sum = 0;
            for (let i = 3; i < d.length; i += 4) sum += d[i];
            return sum;
          }),
        );
      const first = await pixels();
      assert.equal(first.length, 12);
      assert.ok(first.filter((v) => v > 0).length >= 10, `drawn previews: ${first}`);
      await s.page.mouse.move(300, 500);
      await s.page.mouse.move(400, 550);
      await s.page.evaluate(
        () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))),
      );
      assert.deepEqual(await pixels(), first);
      assert.equal(s.calls.filter((c) => c.cmd === "fx_suppress").length, 0);
    } finally {
      await s.context.close();
    }
  });
});

describe("effects page looks", () => {
  for (const lang of ["zh-CN", "zh-TW", "en", "ja", "ru"]) {
    for (const theme of ["light", "dark"]) {
      it(`fits 1024 × 700 in ${lang}, ${theme}`, async () => {
        const context = await browser.newContext({
          viewport: { width: 1024, height: 700 },
          colorScheme: theme,
          deviceScaleFactor: 1,
        });
        await context.addInitScript(
          (text) => localStorage.setItem("ql.settings", text),
          settingsText({ lang, theme, fx: FX_ON }),
        );
        const page = await context.newPage();
        try {
          await page.goto(server.url);
          await page.waitForSelector(".nav-item");
          await page.locator(".nav-item").nth(2).click();
          await page.waitForSelector(".fxcard");
          await page.evaluate(() => document.fonts.ready);
          // Nothing of the page sticks out sideways.
          const wide = await page.evaluate(() =>
            [...document.querySelectorAll(".fx-page *")]
              .filter(
                (el) =>
                  el.getBoundingClientRect().right >
                  document.querySelector(".fx-page").getBoundingClientRect().right + 1,
              )
              .map((el) => el.className),
          );
          assert.deepEqual(wide, []);
          await page.screenshot({ path: join(SHOTS, `effects-${lang}-${theme}.png`) });
          await page.locator(".view").evaluate((v) => v.scrollTo(0, v.scrollHeight));
          await page.screenshot({ path: join(SHOTS, `effects-${lang}-${theme}-end.png`) });
        } finally {
          await context.close();
        }
      });
    }
  }
});
