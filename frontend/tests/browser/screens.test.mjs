// The catalogue screens against the fake platform (sample content made by the project's own
// scripts), in a stand-in desktop shell whose web API commands reach the fake signed.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { SHOTS, launch, serveDist } from "./harness.mjs";
import { misplacedText, missingGlyphs, overflowing } from "./layout.mjs";
import { createBridge } from "../../dev-bridge/bridge.mjs";
import { FAKE_BIN, openShell, startFake, tryonRenderer } from "./platform.mjs";

const LANGS = ["zh-CN", "zh-TW", "en", "ja", "ru"];
let server;
let browser;
let fake;

before(async () => {
  if (!FAKE_BIN) return;
  mkdirSync(SHOTS, { recursive: true });
  server = await serveDist();
  browser = await launch();
  fake = await startFake({ pageSize: 3 });
});
after(async () => {
  await browser?.close();
  await server?.close();
  fake?.close();
});

const SEEN = ["notice-1"];
const open = (opts = {}) =>
  openShell(browser, server.url, fake, {
    ...opts,
    settings: { lang: "en", theme: "light", seenNotices: SEEN, ...opts.settings },
  });
const shot = (page, name) => page.screenshot({ path: join(SHOTS, `screens-${name}.png`) });

async function poll(fn, what, ms = 10_000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out: ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

describe("catalogue screens", { skip: FAKE_BIN ? false : "FAKE_PLATFORM_BIN is not set" }, () => {
  it("home shows the sections' cards, the hero turns by itself and a hovered card wears its skin", async () => {
    const frames = [
      "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==",
    ];
    const s = await open({ handlers: { tryon_load: tryonRenderer(fake, frames) } });
    try {
      const { page } = s;
      await page.waitForSelector(".home-sec .tcard[data-card]");
      const cards = await page.locator(".tcard[data-card]:visible").count();
      assert.ok(cards >= 8, `${cards} cards`);
      const first = await page.locator(".hero-title").textContent();
      await shot(page, "home-en");
      // Six seconds per slide: wait for the title to change, with the pointer off the hero.
      await page.mouse.move(5, 600);
      await poll(
        async () => (await page.locator(".hero-title").textContent()) !== first,
        "the hero to turn",
        10_000,
      );
      // Hover a card: its arrow and hand become the card's cursors.
      const card = page.locator(".home-sec .tcard[data-card]").first();
      await card.hover();
      await page.waitForSelector(".tcard-trying");
      const cursor = await card
        .locator(".tcard-open")
        .evaluate((el) => getComputedStyle(el).cursor);
      assert.match(cursor, /^url\("data:image\/png;base64,/);
      assert.deepEqual(s.problems, []);
    } finally {
      await s.context.close();
    }
  });

  it("discover searches once per pause in typing and loads further pages as it scrolls", async () => {
    const s = await open();
    try {
      const { page } = s;
      await fake.admin("POST", "log/clear");
      await page.locator(".search input").pressSequentially("  neon ", { delay: 40 });
      await page.waitForSelector(".discover .tcard[data-card]");
      await poll(
        async () => (await page.locator(".discover h1").textContent()).includes("neon"),
        "the search heading",
      );
      const searches = await fake.log("/cursors/search");
      assert.deepEqual(
        searches.map((e) => e.query.searchValue),
        ["neon"],
        "one request, trimmed",
      );
      // A tag choice ends the search; all skins come in pages of three as the list scrolls.
      await page.locator(".discover .chip", { hasText: "All" }).click();
      assert.equal(await page.locator(".search input").inputValue(), "");
      await poll(async () => {
        await page.locator("#view").evaluate((v) => v.scrollTo(0, v.scrollHeight));
        return (await page.locator(".discover .tcard[data-card]").count()) === 8;
      }, "all eight skins");
      const pages = (await fake.log("/cursors/listByTagId")).map((e) => Number(e.query.page));
      assert.deepEqual([...new Set(pages)].sort(), [1, 2, 3]);
      assert.equal(await page.locator(".filters .count").textContent(), "8 sets");
      await shot(page, "discover-en");
    } finally {
      await s.context.close();
    }
  });

  it("the fitting room wears the rendered frames and animates the animated states", async () => {
    const frames = [
      "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==",
      "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==",
    ];
    const s = await open({ handlers: { tryon_load: tryonRenderer(fake, frames) } });
    try {
      const { page } = s;
      await page.locator(".home-sec .tcard-open").first().click();
      await page.waitForSelector("#fit[data-ready]");
      const sent = s.calls.find((c) => c.cmd === "tryon_load");
      assert.equal(sent.args.px, 48);
      const arrow = await page.locator("#fit").evaluate((el) => getComputedStyle(el).cursor);
      assert.match(arrow, /^url\("data:image\/png;base64,.+"\) \d+ \d+, auto$/);
      const wait = page.locator('#fit [data-c="wait"]').first();
      // Animated frames swap only while the pointer is over the scope.
      await wait.hover();
      const seen = new Set();
      await poll(async () => {
        seen.add(await wait.evaluate((el) => getComputedStyle(el).cursor));
        return seen.size >= 2;
      }, "the busy state to change frames");
      for (const c of seen)
        assert.ok(
          frames.some((f) => c.includes(f)),
          c,
        );
      await page.locator('#fit [data-c="help"]').hover();
      assert.match(await page.locator(".fit-status").textContent(), /Help select/);
      await shot(page, "detail-en");
    } finally {
      await s.context.close();
    }
  });

  it("every part of the fitting room wears its own state, and the status names it", async () => {
    // Each state's frame names its key in a media-type parameter, so a computed cursor says
    // which state's image it shows.
    const pixel =
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";
    const keyed = async ({ items }) =>
      items.map((it) => ({
        key: it.key,
        frames: [`data:image/png;k=${it.key};base64,${pixel}`],
        delay: 80,
        hot: [0.1, 0.1],
      }));
    // The sample skins have nine states; this one is given all 21 on both platforms, so that
    // every part wears a state of its own instead of a fallback.
    const names = [
      "正常选择",
      "后台运行",
      "帮助选择",
      "忙",
      "精确选择",
      "文本选择",
      "手写",
      "不可用",
      "垂直调整大小",
      "水平调整大小",
      "沿对角线调整大小1",
      "沿对角线调整大小2",
      "移动",
      "候选",
      "链接选择",
      "位置选择",
      "个人选择",
      "复制",
      "放大",
      "缩小",
      "创建快捷方式",
    ];
    const bridge = createBridge(fake.bridgeOptions(null));
    const apiRequest = async (args) => {
      const reply = await bridge.apiRequest(args);
      const data = reply?.body?.data;
      if (args.path === "/cursors/detailData" && data?.winList?.length) {
        const base = data.winList[0];
        const full = names.map(
          (name) => data.winList.find((x) => x.name === name) ?? { ...base, name },
        );
        data.winList = full;
        data.macList = full;
      }
      return reply;
    };
    const s = await open({ handlers: { tryon_load: keyed, api_request: apiRequest } });
    try {
      const { page } = s;
      await page.locator(".home-sec .tcard-open").first().click();
      await page.waitForSelector("#fit[data-ready]");
      const worn = (sel) =>
        page
          .locator(sel)
          .first()
          .evaluate((el) => getComputedStyle(el).cursor.match(/;k=(\w+);/)?.[1] ?? "none");
      // A view's scope is rebuilt after a platform switch: wait for the whole table to hold.
      const check = async (table) => {
        let got = [];
        const same = () => JSON.stringify(got) === JSON.stringify(table);
        await poll(async () => {
          got = [];
          for (const [sel] of table) got.push([sel, await worn(sel)]);
          return same();
        }, "the parts to wear their states").catch(() => {});
        assert.deepEqual(got, table);
      };
      // Every part of the mock window and what it wears; the Windows view first.
      const shared = [
        ["#fit", "arrow"],
        ["#fit .fit-win", "arrow"],
        ["#fit .fit-body", "arrow"],
        ["#fit .fit-status", "arrow"],
        ["#fit .fit-bar", "move"],
        ["#fit .fit-bar-title", "move"],
        ["#fit .fit-btn.primary", "hand"],
        ['#fit .fit-btn[aria-disabled="true"]', "no"],
        ["#fit .fit-btn.busy >> nth=-1", "wait"],
        ["#fit .fit-help", "help"],
        ["#fit .fit-text", "ibeam"],
        ["#fit .fit-link", "hand"],
        ["#fit .fit-pad >> nth=0", "crosshair"],
        ["#fit .fit-chip >> nth=3", "nwse"],
        ["#fit .fit-edge.e-r", "we"],
        ["#fit .fit-edge.e-b", "ns"],
        ["#fit .fit-edge.e-br", "nwse"],
        ["#fit .fit-edge.e-bl", "nesw"],
      ];
      await check([
        ...shared,
        ["#fit .fit-btn.busy >> nth=0", "appStarting"],
        ["#fit .fit-pad >> nth=1", "pen"],
        ["#fit .fit-chip >> nth=0", "up"],
        ["#fit .fit-chip >> nth=1", "pin"],
        ["#fit .fit-chip >> nth=2", "person"],
      ]);
      // The status pill names the state under the pointer.
      for (const [sel, name] of [
        ['#fit .fit-btn[aria-disabled="true"]', "Unavailable"],
        ["#fit .fit-link", "Link select"],
        ["#fit .fit-text", "Text select"],
        ["#fit .fit-btn.primary", "Link select"],
        ["#fit .fit-edge.e-bl", "Diagonal resize 2"],
      ]) {
        await page.locator(sel).hover();
        await poll(
          async () => (await page.locator(".fit-status").textContent()).includes(name),
          `the status to name ${name} over ${sel}`,
        );
      }
      // The macOS view: window lights, no background-busy button, its own pad and chips.
      await page.locator(".det-side .seg button", { hasText: "macOS" }).click();
      await page.waitForSelector("#fit .fit-lights");
      await page.waitForSelector("#fit[data-ready]");
      assert.equal(await page.locator("#fit .fit-btn.busy").count(), 1);
      await check([
        ...shared,
        ["#fit .fit-lights", "move"],
        ["#fit .fit-pad >> nth=1", "zoomIn"],
        ["#fit .fit-chip >> nth=0", "copy"],
        ["#fit .fit-chip >> nth=1", "alias"],
        ["#fit .fit-chip >> nth=2", "zoomOut"],
      ]);
      assert.deepEqual(s.problems, []);
    } finally {
      await s.context.close();
    }
  });

  it("apply shows the ring's stages and ends on the applied state", async () => {
    let release;
    const s = await open({
      loggedIn: true,
      handlers: {
        tryon_load: tryonRenderer(fake, []),
        cursor_apply: (args, shell) =>
          new Promise((resolve) => {
            release = () => {
              shell.status = {
                applied: { id: args.id, name: args.name, cover: args.cover, version: 3 },
                scale: 1,
              };
              resolve(shell.status);
            };
          }),
      },
    });
    try {
      const { page } = s;
      await page.waitForSelector(".acct-name");
      await page.locator(".home-sec .tcard-open").first().click();
      await page.locator(".det-apply .btn.primary").click();
      await page.waitForSelector(".ring-pop");
      assert.match(await page.locator(".ring-label").textContent(), /Preparing/);
      await s.emit("cursor:progress", "download");
      await s.emit("cursor:download", [524288, 1048576]);
      await poll(
        async () =>
          (await page
            .locator(".ring-pct")
            .textContent()
            .catch(() => "")) === "50%",
        "50 %",
      );
      assert.equal(await page.locator(".ring-sub").textContent(), "512 KB / 1.0 MB");
      await shot(page, "apply-ring-en");
      await s.emit("cursor:progress", "install");
      await poll(
        async () => /Installing/.test(await page.locator(".ring-label").textContent()),
        "install stage",
      );
      release();
      await poll(
        async () =>
          /Applied/.test(
            await page
              .locator(".ring-label")
              .textContent()
              .catch(() => ""),
          ),
        "the applied ring",
      );
      await page.waitForSelector(".det-apply .btn.on");
      assert.equal((await page.locator(".det-apply .btn.on").textContent()).trim(), "In use");
      await page.waitForSelector(".ring-pop", { state: "detached" });
    } finally {
      await s.context.close();
    }
  });

  it("a network failure shows the error panel and Retry recovers", async () => {
    await fake.fault({ path: "/home/data", mode: "drop", count: 1 });
    const s = await open();
    try {
      const { page } = s;
      await page.waitForSelector(".view-in .error-panel");
      await shot(page, "home-error-en");
      await page.locator(".error-panel .btn").click();
      await page.waitForSelector(".home-sec .tcard[data-card]");
    } finally {
      await fake.clearFaults();
      await s.context.close();
    }
  });

  it("sign-in by phone passes the slider and stores the token", async () => {
    const s = await open();
    try {
      const { page } = s;
      await page.locator(".acct-text .link").click();
      await page.getByRole("tab", { name: "Phone" }).click();
      await page.locator("#login-phone").fill("138-0013-8000");
      assert.equal(await page.locator("#login-phone").inputValue(), "13800138000");
      await page.getByRole("button", { name: "Get code" }).click();
      await page.waitForSelector(".captcha.ready");
      const handle = await page.locator(".captcha-handle").boundingBox();
      await page.mouse.move(handle.x + 10, handle.y + handle.height / 2);
      await page.mouse.down();
      for (let x = 0; x <= 180; x += 12)
        await page.mouse.move(handle.x + 10 + x, handle.y + handle.height / 2, { steps: 2 });
      await page.mouse.move(handle.x + 190, handle.y + handle.height / 2);
      await page.mouse.up();
      await page.waitForSelector(".captcha", { state: "detached" });
      assert.match(await page.locator(".send-btn").textContent(), /Resend in \d+s/);
      await page.locator("#login-code").fill("123456");
      await page.locator(".phone-form input[type=checkbox]").check();
      await shot(page, "signin-phone-en");
      await page.locator(".phone-form button[type=submit]").click();
      await page.waitForSelector(".modal", { state: "detached" });
      const set = s.calls.find((c) => c.cmd === "session_set");
      assert.ok(set && set.args.token, "the token was stored");
      await poll(
        async () =>
          (await page
            .locator(".acct-name")
            .textContent()
            .catch(() => "")) === "测试用户",
        "the signed-in user",
      );
    } finally {
      await s.context.close();
    }
  });

  it("a 405 opens the forced update dialog once and it cannot be dismissed", async () => {
    await fake.fault({
      path: "/*",
      mode: "status",
      status: 405,
      body: { success: false, msg: "too old" },
      count: -1,
    });
    const s = await open({
      handlers: {
        update_check: () => ({
          version: "2.1.0",
          currentVersion: "2.0.0",
          notes: "Fixes",
          date: "",
        }),
      },
    });
    try {
      const { page } = s;
      await page.waitForSelector(".modal");
      assert.equal(await page.locator(".modal-head h2").textContent(), "Update required");
      await page.keyboard.press("Escape");
      await page.mouse.click(5, 5);
      assert.equal(await page.locator(".modal").count(), 1);
      assert.equal(await page.locator(".modal .icon-btn.x").count(), 0);
      await poll(
        async () => (await fake.log("/*")).filter((e) => e.status === 405).length >= 3,
        "more refused requests",
      );
      assert.equal(s.calls.filter((c) => c.cmd === "update_check").length, 1);
      await shot(page, "update-forced-en");
    } finally {
      await fake.clearFaults();
      await s.context.close();
    }
  });

  for (const scheme of ["light", "dark"]) {
    for (const lang of LANGS) {
      it(`every screen in ${lang} (${scheme}, 1024 × 700) without overflow or missing glyphs`, async () => {
        const s = await open({
          settings: { lang, theme: scheme, seenNotices: [] },
          viewport: { width: 1024, height: 700 },
          handlers: { tryon_load: tryonRenderer(fake, []) },
        });
        try {
          const { page } = s;
          const check = async (name) => {
            await page.evaluate(() => document.fonts.ready);
            assert.deepEqual(await page.evaluate(overflowing), [], name);
            assert.deepEqual(await page.evaluate(misplacedText), [], name);
            assert.deepEqual(await page.evaluate(missingGlyphs), [], name);
            await shot(page, `${name}-${lang}-${scheme}`);
          };
          // The platform's notice opens once at start.
          await page.waitForSelector(".modal");
          await page.waitForSelector(".home-sec .tcard[data-card]");
          await check("dialog-notice");
          await page.keyboard.press("Escape");
          await page.waitForSelector(".modal", { state: "detached" });
          await check("home");
          await page.locator(".lang-btn").click();
          await page.waitForSelector(".menu");
          await check("language-menu");
          await page.locator(".lang-btn").click();
          await page.waitForSelector(".menu", { state: "detached" });
          await page.locator(".nav-item").nth(1).click();
          await page.waitForSelector(".discover .tcard[data-card]");
          await check("discover");
          await page.locator(".discover .tcard-open").first().click();
          await page.waitForSelector("#fit[data-ready]");
          await check("detail");
          for (const [modal, opener] of [
            ["login", ".acct-text .link"],
            ["support", ".top-btn"],
          ]) {
            await page.locator(opener).first().click();
            await page.waitForSelector(".modal");
            await check(`dialog-${modal}`);
            await page.keyboard.press("Escape");
            await page.waitForSelector(".modal", { state: "detached" });
          }
        } finally {
          await s.context.close();
        }
      });
    }
  }
});
