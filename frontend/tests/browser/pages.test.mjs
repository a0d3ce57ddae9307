// The AI studio, the library and the settings page against the fake platform (sample content
// and scripted AI tasks), in the stand-in desktop shell of the catalogue tests.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { SHOTS, launch, serveDist } from "./harness.mjs";
import { misplacedText, missingGlyphs, overflowing } from "./layout.mjs";
import { FAKE_BIN, openShell, startFake, tryonRenderer } from "./platform.mjs";

const LANGS = ["zh-CN", "zh-TW", "en", "ja", "ru"];
const POLL_MS = 2000;
const PIXEL =
  "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";
let server;
let browser;
let fake;

before(async () => {
  if (!FAKE_BIN) return;
  mkdirSync(SHOTS, { recursive: true });
  server = await serveDist();
  browser = await launch();
  fake = await startFake();
});
after(async () => {
  await browser?.close();
  await server?.close();
  fake?.close();
});

/** Cursor commands of the stand-in shell: `applied` is what the shell reports at start. */
function cursorHandlers(applied = null) {
  let status = { applied, scale: 1 };
  return {
    cursor_status: () => status,
    cursor_apply: (args) => (status = { ...status, applied: { ...args, appliedAt: Date.now() } }),
    cursor_restore: () => (status = { ...status, applied: null }),
    cursor_set_scale: (args) => (status = { ...status, scale: args.scale }),
  };
}

const open = (opts = {}) =>
  openShell(browser, server.url, fake, {
    ...opts,
    handlers: {
      tryon_load: tryonRenderer(fake, [PIXEL]),
      ...cursorHandlers(opts.applied),
      ...opts.handlers,
    },
    settings: { lang: "en", theme: "light", seenNotices: ["notice-1"], ...opts.settings },
  });
const shot = (page, name) => page.screenshot({ path: join(SHOTS, `pages-${name}.png`) });

async function poll(fn, what, ms = 20_000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out: ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

const nav = (page, name) =>
  page
    .locator(".nav-item", { hasText: name })
    .first()
    .click({ position: { x: 20, y: 10 } });

/** The library's AI tab, by its button in the tab row (shown to a signed-in user). */
async function showAiTab(page) {
  await page.waitForSelector(".lib-body");
  await page.locator("#lib-tab-ai").click();
  await page.waitForSelector('.lib-body[data-tab="ai"]');
}

async function openStudio(page) {
  await nav(page, "Library");
  await showAiTab(page);
  await page.locator(".lib-body .empty .btn", { hasText: "AI studio" }).click();
  await page.waitForSelector(".ai-idea");
}

const progressText = async (page) => (await page.locator(".ai-progress").textContent()) ?? "";
const percentShown = async (page) => Number((await progressText(page)).match(/(\d+)%/)?.[1] ?? -1);

describe(
  "AI studio, library and settings",
  { skip: FAKE_BIN ? false : "FAKE_PLATFORM_BIN is not set" },
  () => {
    it("a signed-in user finds the AI studio from the sidebar: library, its AI tab, the studio", async () => {
      await fake.admin("POST", "reset");
      const out = await open();
      try {
        await nav(out.page, "Library");
        await out.page.waitForSelector(".lib-tabs [role=tab]");
        assert.equal(await out.page.locator("#lib-tab-ai").count(), 0, "no AI tab signed out");
      } finally {
        await out.context.close();
      }
      const s = await open({ loggedIn: true });
      try {
        const { page } = s;
        await nav(page, "Library");
        const tabs = page.locator(".lib-tabs [role=tab]");
        await poll(async () => (await tabs.count()) === 6, "six tab buttons");
        assert.deepEqual(
          await tabs.allTextContents().then((t) => t.map((x) => x.replace(/\d+$/, ""))),
          ["Recent", "Favourites", "Downloads", "Uploads", "Effect mixes", "AI sets"],
        );
        await page.locator("#lib-tab-ai").click();
        await page.waitForSelector('.lib-body[data-tab="ai"][aria-labelledby="lib-tab-ai"]');
        assert.equal(await page.locator("#lib-tab-ai").getAttribute("aria-selected"), "true");
        await page.locator(".lib-body .btn", { hasText: "AI studio" }).click();
        await page.waitForSelector(".ai-idea");
        assert.deepEqual(s.problems, []);
      } finally {
        await s.context.close();
      }
    });

    it("the AI studio draws candidates, builds the chosen one and shows the new skin", async () => {
      await fake.admin("POST", "reset");
      await fake.admin("POST", "ai", { progress: [40, 100] });
      const s = await open({ loggedIn: true });
      try {
        const { page } = s;
        await openStudio(page);
        await shot(page, "ai-idea-en");
        const go = page.locator(".ai-go");
        assert.equal(await go.isDisabled(), true, "no idea and no image: nothing to send");
        await page.locator("#ai-idea").fill("   ");
        assert.equal(await go.isDisabled(), true, "blanks only");
        await page.locator("#ai-idea").fill("  a strawberry with a leaf ");
        await page.locator(".ai-styles .chip", { hasText: "Pixel" }).click();
        await fake.admin("POST", "log/clear");
        await go.click();
        await page.waitForSelector(".ai-bar-row");
        await page.waitForSelector(".ai-cand");
        assert.equal(await page.locator(".ai-cand").count(), 4);
        const [sent] = await fake.log("/ai/candidates");
        assert.deepEqual(sent.body_json, { idea: "a strawberry with a leaf", style: "pixel" });
        const polls = await fake.log("/ai/task");
        assert.equal(polls.length, 2, "40 % then done");
        assert.ok(polls[1].time_ms - polls[0].time_ms >= POLL_MS - 50, "polls 2 s apart");
        assert.equal(
          await page.locator('.ai-steps li[data-step="picking"]').getAttribute("aria-current"),
          "step",
        );
        await shot(page, "ai-pick-en");

        await page.locator(".ai-cand").nth(1).click();
        await page.waitForSelector(".ai-progress");
        await page.waitForSelector(".ai-result #fit[data-ready]");
        const [gen] = await fake.log("/ai/generate");
        assert.equal(gen.body_json.index, 1);
        assert.equal(gen.body_json.taskId, polls[0].query.taskId);
        assert.equal(
          await page.locator(".ai-result-head .sec-title").textContent(),
          "a strawberry with a leaf",
        );
        assert.equal(
          await page.locator(".ai-result .st").count(),
          9,
          "the sample skins have nine states",
        );
        assert.equal(await page.locator(".ai-steps li.done").count(), 3);
        // The works list below now holds the new skin.
        await page.waitForSelector(".ai-works .tcard");
        assert.equal(await page.locator(".ai-works .tcard").count(), 1);
        await shot(page, "ai-result-en");

        // Apply goes through the shell like any catalogue skin.
        await page.locator(".ai-actions .btn.primary").click();
        await poll(() => s.calls.some((c) => c.cmd === "cursor_apply"), "cursor_apply");
        assert.equal(s.calls.find((c) => c.cmd === "cursor_apply").args.id, "ai-1");
        await page.locator(".ai-actions .btn", { hasText: "Make another" }).click();
        await page.waitForSelector(".ai-idea");
        assert.equal(await page.locator("#ai-idea").inputValue(), "  a strawberry with a leaf ");
        assert.deepEqual(s.problems, []);
      } finally {
        await s.context.close();
      }
    });

    it("leaving the studio stops its poll; coming back resumes the platform's task", async () => {
      await fake.admin("POST", "reset");
      await fake.admin("POST", "ai", { progress: [100] });
      const s = await open({ loggedIn: true, settings: { aiIdea: "a neon arrow" } });
      try {
        const { page } = s;
        await openStudio(page);
        await page.locator(".ai-go").click();
        await page.waitForSelector(".ai-cand");
        await fake.admin("POST", "ai", { progress: [10, 20, 30, 40, 50, 60, 70, 80, 90, 100] });
        await page.locator(".ai-cand").first().click();
        await poll(async () => (await percentShown(page)) >= 20, "the build at 20 %");
        const before = await percentShown(page);

        // Leave for the home page: no poll may follow the one in flight.
        await nav(page, "Home");
        await page.waitForSelector(".home-sec .tcard[data-card]");
        const atLeave = (await fake.log("/ai/task")).length;
        const lastSeen = async () => {
          const all = await fake.log("/ai/task");
          return all.length ? all[all.length - 1].time_ms : 0;
        };
        // Two and a half intervals past the last poll: a running poll would have asked again.
        await poll(
          async () => Date.now() - (await lastSeen()) > 2.5 * POLL_MS,
          "two and a half poll intervals of quiet",
          30_000,
        );
        const afterQuiet = (await fake.log("/ai/task")).length;
        assert.ok(afterQuiet <= atLeave + 1, `polls after leaving: ${afterQuiet - atLeave}`);

        // Back to the studio: the quota names the running task, the page resumes it.
        await page.locator(".top button[aria-label='Back']").click();
        await page
          .locator(".toast", { hasText: "Picking up your unfinished task" })
          .first()
          .waitFor();
        await page.waitForSelector(".ai-progress");
        const resumed = await poll(async () => {
          const n = await percentShown(page);
          return n > 0 ? n : 0;
        }, "progress after resuming");
        assert.ok(resumed > before, `resumed at ${resumed} %, left at ${before} %`);
        await shot(page, "ai-resumed-en");
        await page.waitForSelector(".ai-result #fit[data-ready]", { timeout: 40_000 });
        assert.deepEqual(s.problems, []);
      } finally {
        await s.context.close();
      }
    });

    it("library tabs: recent with in-use and apply again, favourites, uploads, mixes renumbered", async () => {
      await fake.admin("POST", "reset");
      const recent = {
        "u-test": [
          { id: "1002", name: "Neon", cover: null, at: Date.UTC(2026, 11, 20) },
          { id: "1001", name: "樱花物语", cover: null, at: Date.UTC(2026, 11, 1) },
        ],
      };
      const mixes = [
        { trail: "stardust", click: "ripple", screen: null },
        { trail: "neon", click: null, screen: null },
        { trail: null, click: null, screen: "snowfall" },
      ];
      const applied = { id: "1002", name: "Neon", cover: null, appliedAt: Date.UTC(2026, 11, 20) };
      const s = await open({ loggedIn: true, settings: { recent, mixes }, applied });
      try {
        const { page } = s;
        // Favourite a skin on its page, then find it in the library.
        await page.locator(".home-sec .tcard-open").first().click();
        await page.waitForSelector(".det-actions");
        await page.locator(".det-actions .icon-btn").first().click();
        await page.waitForSelector(".toast");
        await nav(page, "Library");
        await page.waitForSelector(".lib-row");
        assert.equal(await page.locator(".lib-name").textContent(), "测试用户");
        const tab = (name) => page.locator('[role="tab"]', { hasText: name });
        assert.equal(await tab("Recent").locator(".lib-count").textContent(), "2");
        assert.equal(await tab("Effect mixes").locator(".lib-count").textContent(), "3");
        const rows = page.locator(".lib-row");
        assert.equal(await rows.count(), 2);
        await shot(page, "library-recent-en");

        await tab("Favourites").click();
        await page.waitForSelector('.lib-body[data-tab="favs"] .tcard');
        assert.equal(await page.locator(".lib-body .tcard").count(), 1);
        await tab("Downloads").click();
        await page
          .locator(".lib-body .empty", { hasText: "Nothing downloaded yet" })
          .first()
          .waitFor();

        await tab("Uploads").click();
        await page.waitForSelector(".up-mine .empty");
        await page.locator(".lib-up-actions .link").click();
        await page.waitForSelector(".doc");
        await page.locator(".top button[aria-label='Back']").click();

        await page.waitForSelector(".lib-row");
        await tab("Effect mixes").click();
        await page.waitForSelector(".lib-mix");
        await page.locator(".lib-mix").nth(1).locator(".icon-btn").click();
        assert.deepEqual(await page.locator(".lib-mix-name").allTextContents(), [
          "My mix 1",
          "My mix 2",
        ]);
        assert.match(await page.locator(".lib-mix").nth(1).textContent(), /Snowfall|snow/i);
        await page.locator(".lib-mix").nth(1).locator(".btn").click();
        await poll(
          () =>
            s.calls.some(
              (c) =>
                c.cmd === "fx_configure" &&
                c.args.config.enabled &&
                c.args.config.screen === "snowfall",
            ),
          "the mix pushed to the effects",
        );
        await shot(page, "library-mixes-en");

        // Recent: the applied skin is in use, the other one is applied again.
        await tab("Recent").click();
        await page.waitForSelector(".lib-row");
        assert.equal(await rows.nth(0).locator(".badge").textContent(), "In use");
        await page.locator('.lib-row[data-recent="1001"] .btn').click();
        await poll(
          () => s.calls.some((c) => c.cmd === "cursor_apply" && c.args.id === "1001"),
          "reapply",
        );
        assert.deepEqual(s.problems, []);
      } finally {
        await s.context.close();
      }
    });

    it("signed out, the library's own lists ask for sign-in and the mixes still show", async () => {
      const s = await open({
        settings: { mixes: [{ trail: "neon", click: null, screen: null }] },
      });
      try {
        const { page } = s;
        await nav(page, "Library");
        await page.waitForSelector(".lib-body .empty");
        for (const name of ["Recent", "Favourites", "Downloads", "Uploads"]) {
          await page.locator('[role="tab"]', { hasText: name }).click();
          await page
            .locator(".lib-body .empty", { hasText: "Sign in to see this" })
            .first()
            .waitFor();
        }
        await page.locator('[role="tab"]', { hasText: "Effect mixes" }).click();
        await page.waitForSelector(".lib-mix");
        assert.equal(await page.locator(".lib-name").textContent(), "Guest");
        await shot(page, "library-signed-out-en");
      } finally {
        await s.context.close();
      }
    });

    it("settings take effect: language, appearance, cursor size, restore, effects and their cap", async () => {
      const applied = {
        id: "1001",
        name: "樱花物语",
        cover: null,
        appliedAt: Date.UTC(2026, 11, 1),
      };
      const s = await open({ loggedIn: true, applied });
      try {
        const { page } = s;
        await page.locator(".acct-gear").click();
        await page.waitForSelector(".set-page");
        assert.equal(await page.locator(".set-version").textContent(), "2.0.0");
        assert.match(
          await page.locator(".set-page").textContent(),
          /Linux 6\.1\.0-18-amd64 · x86_64/,
        );
        await shot(page, "settings-en");

        const row = (title) => page.locator(".set-row", { hasText: title });
        await row("Appearance").locator("button", { hasText: "Dark" }).click();
        assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), "dark");

        await row("Cursor size").locator("button", { hasText: "64" }).click();
        await page.waitForSelector(".ring-pop");
        await poll(() => s.calls.some((c) => c.cmd === "cursor_set_scale"), "cursor_set_scale");
        assert.equal(s.calls.find((c) => c.cmd === "cursor_set_scale").args.scale, 2);
        await poll(
          async () =>
            (await row("Cursor size").locator("button[aria-pressed=true]").textContent()) === "64",
          "64 px shown as chosen",
        );

        await row("Effects").locator('[role="switch"]').first().click();
        await poll(
          () => s.calls.some((c) => c.cmd === "fx_configure" && c.args.config.enabled),
          "effects on",
        );
        await row("Frame rate").locator("button", { hasText: "30" }).click();
        await poll(
          () => s.calls.some((c) => c.cmd === "fx_configure" && c.args.config.fps === 30),
          "30 fps",
        );

        await row("Restore default").locator("button").click();
        await poll(() => s.calls.some((c) => c.cmd === "cursor_restore"), "cursor_restore");

        await row("Privacy Policy").locator("button").click();
        await page.waitForSelector(".doc.legal");
        assert.equal(await page.locator(".doc").getAttribute("lang"), "zh-CN");
        await page.locator(".top button[aria-label='Back']").click();

        await page.locator(".set-select").selectOption("ja");
        await poll(
          async () => (await page.locator(".set-page h1").textContent()) === "設定",
          "Japanese heading",
        );
        await shot(page, "settings-ja-dark");
        assert.deepEqual(s.problems, []);
      } finally {
        await s.context.close();
      }
    });

    it("settings without a tray show why and offer no closing to it", async () => {
      const reason =
        "no StatusNotifier watcher on the session bus; no system tray host on display :99";
      for (const lang of ["en", "ru"]) {
        const s = await open({
          settings: { lang, closeToTray: true },
          viewport: { width: 1024, height: 700 },
          handlers: { tray_state: () => ({ present: false, reason }) },
        });
        try {
          const { page } = s;
          await page.locator(".acct-gear").click();
          await page.waitForSelector(".set-row-note");
          const row = page.locator(".set-row", { has: page.locator(".set-row-note") });
          assert.deepEqual(
            {
              desc: await row.locator(".set-row-desc").textContent(),
              note: await row.locator(".set-row-note").textContent(),
            },
            {
              desc: {
                en: "This desktop has no tray, so closing the window quits the app",
                ru: "На этом рабочем столе нет трея, поэтому закрытие окна завершает приложение",
              }[lang],
              note: reason,
            },
          );
          // Both choices are shown, "quit" chosen, and neither can be changed.
          assert.deepEqual(
            await row
              .locator(".seg button")
              .evaluateAll((bs) => bs.map((b) => [b.getAttribute("aria-pressed"), b.disabled])),
            [
              ["false", true],
              ["true", true],
            ],
          );
          assert.deepEqual(await page.evaluate(overflowing), []);
          await shot(page, `settings-no-tray-${lang}`);
          assert.deepEqual(s.problems, []);
        } finally {
          await s.context.close();
        }
      }
    });

    for (const lang of LANGS) {
      for (const scheme of ["light", "dark"]) {
        it(`studio, library and settings in ${lang} (${scheme}, 1024 × 700) fit and have every glyph`, async () => {
          // A fresh platform: no AI works yet, so the AI tab offers the studio.
          await fake.admin("POST", "reset");
          const s = await open({
            loggedIn: true,
            settings: {
              lang,
              theme: scheme,
              recent: {
                "u-test": [
                  { id: "1001", name: "樱花物语", cover: null, at: Date.UTC(2026, 11, 1) },
                ],
              },
              mixes: [{ trail: "stardust", click: "ripple", screen: "starfield" }],
            },
            viewport: { width: 1024, height: 700 },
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
            await page.locator(".nav-item").last().click();
            await page.waitForSelector(".lib-row");
            await check("library");
            await page.locator("#lib-tab-mixes").click();
            await page.waitForSelector(".lib-mix");
            await check("library-mixes");
            await showAiTab(page);
            await page.locator(".lib-body .empty .btn").click();
            await page.waitForSelector(".ai-idea");
            await check("ai");
            // Both tasks finish at their first poll here, so every step is seen quickly.
            await fake.admin("POST", "ai", { progress: [100] });
            await page.locator(".ai-examples .chip").first().click();
            await page.locator(".ai-go").click();
            await page.waitForSelector(".ai-cand img");
            await check("ai-pick");
            await page.locator(".ai-cand").first().click();
            await page.waitForSelector(".ai-result #fit[data-ready]");
            await check("ai-result");
            await page.locator(".acct-gear").click();
            await page.waitForSelector(".set-page");
            await check("settings");
          } finally {
            await s.context.close();
          }
        });
      }
    }
  },
);
