// The frame inside a stand-in desktop shell: the page's bridge is present and every command
// it sends is answered (and recorded) here, so the desktop-only parts of the frame show.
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

const INFO = { version: "2.0.0", os: "win", osVersion: "10.0.19045", arch: "x86_64", selftest: false, selftestMode: "" };

/** Opens the main page with a fake shell; `answer` may override any command's reply. */
async function openInShell(answer = () => undefined) {
  const context = await browser.newContext({ viewport: { width: 1240, height: 820 } });
  await context.addInitScript((settings) => {
    localStorage.setItem("ql.settings", settings);
    const listeners = new Map();
    window.__LUMETTO__ = {
      ipc: location.origin + "/__ipc/",
      skin: location.origin + "/__skin/",
      label: "main",
      listeners,
      dispatch: (event, payload) => listeners.get(event)?.forEach((fn) => fn(payload)),
    };
  }, settingsText({ lang: "en", theme: "light" }));
  const page = await context.newPage();
  const calls = [];
  const problems = [];
  page.on("pageerror", (e) => problems.push(e.message));
  await page.route("**/__ipc/**", async (route) => {
    const req = route.request();
    const cmd = decodeURIComponent(new URL(req.url()).pathname.replace("/__ipc/", ""));
    const args = req.postData() ? JSON.parse(req.postData()) : {};
    calls.push({ cmd, args });
    let reply = answer(cmd, args);
    if (reply === undefined) {
      reply =
        cmd === "app_info"
          ? INFO
          : cmd === "cursor_status"
            ? { applied: null, scale: 1 }
            : cmd === "session_get"
              ? { loggedIn: true, migrated: false }
              : cmd === "api_request"
                ? { status: 200, body: { success: true, data: {} } }
                : cmd === "cursor_set_scale"
                  ? { applied: null, scale: args.scale }
                  : null;
    }
    await route.fulfill({
      status: 200,
      headers: { "Content-Type": "application/json", "Access-Control-Allow-Origin": "*" },
      body: JSON.stringify(reply),
    });
  });
  await page.goto(server.url);
  await page.waitForSelector(".app .side .nav-item");
  await page.waitForFunction(() => document.documentElement.getAttribute("data-os") === "win");
  return { context, page, calls, problems };
}

const count = (calls, cmd) => calls.filter((c) => c.cmd === cmd).length;

describe("frame in the desktop shell", () => {
  it("an outdated 405 starts the forced update once, however many 405 replies follow", async () => {
    const { context, calls, problems } = await openInShell((cmd) =>
      cmd === "api_request" ? { status: 405, body: { success: false, msg: "client too old" } } : undefined,
    );
    try {
      // The user fetch and the notice fetch both meet 405; only the first forces an update check.
      await new Promise((r) => setTimeout(r, 1200));
      const apiPaths = calls.filter((c) => c.cmd === "api_request").map((c) => c.args.path);
      assert.ok(apiPaths.includes("/user/getUserInfo"), `api calls: ${apiPaths}`);
      assert.ok(apiPaths.length >= 2, `api calls: ${apiPaths}`);
      assert.equal(count(calls, "update_check"), 1);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  it("shows the size row and sends the chosen size as a scale", async () => {
    const { context, page, calls } = await openInShell();
    try {
      const seg = page.locator('.size-row .seg[aria-label="Cursor size"] button');
      assert.deepEqual(await seg.allTextContents(), ["Default", "48", "64", "96", "128"]);
      await page.waitForFunction(() =>
        document.querySelector('.size-row .seg button[aria-pressed="true"]')?.textContent === "Default",
      );
      await seg.nth(2).click();
      await page.waitForFunction(() =>
        document.querySelector('.size-row .seg button[aria-pressed="true"]')?.textContent === "64",
      );
      assert.deepEqual(calls.find((c) => c.cmd === "cursor_set_scale")?.args, { scale: 2 });
    } finally {
      await context.close();
    }
  });

  it("window buttons reach the window, and a press on the bar's empty space moves it", async () => {
    const { context, page, calls } = await openInShell();
    try {
      await page.click('.win-btn[aria-label="Minimize"]');
      await page.click('.win-btn[aria-label="Maximize"]');
      await page.click('.win-btn[aria-label="Close"]');
      await new Promise((r) => setTimeout(r, 300));
      for (const cmd of ["window_minimize", "window_toggle_maximize", "window_close"]) {
        assert.equal(count(calls, cmd), 1, cmd);
      }
      assert.equal(count(calls, "window_start_dragging"), 0, "buttons never start a move");
      const top = await page.locator(".top").boundingBox();
      await page.mouse.click(top.x + 560, top.y + 26);
      const side = await page.locator(".side-fill").boundingBox();
      await page.mouse.click(side.x + 20, side.y + side.height / 2);
      await page.locator(".nav-item").first().click();
      await new Promise((r) => setTimeout(r, 300));
      assert.equal(count(calls, "window_start_dragging"), 2);
    } finally {
      await context.close();
    }
  });
  it("switching the language from English to Japanese re-sends the tray labels in Japanese", async () => {
    const { context, page, calls } = await openInShell();
    try {
      const syncs = () => calls.filter((c) => c.cmd === "tray_sync").map((c) => c.args.sync);
      for (let i = 0; i < 50 && syncs().length === 0; i++) await new Promise((r) => setTimeout(r, 50));
      assert.equal(syncs().at(-1).show, "Open Quillon");
      await page.click(".lang-btn");
      await page.locator('.menu [role="menuitemradio"]', { hasText: "日本語" }).click();
      await page.waitForFunction(() => document.querySelector(".nav-item .nav-label")?.textContent === "ホーム");
      for (let i = 0; i < 50 && syncs().at(-1).show !== "Quillon を開く"; i++) await new Promise((r) => setTimeout(r, 50));
      assert.deepEqual(
        { show: syncs().at(-1).show, quit: syncs().at(-1).quit, fx: syncs().at(-1).fx },
        { show: "Quillon を開く", quit: "終了", fx: "エフェクト" },
      );
    } finally {
      await context.close();
    }
  });
});
