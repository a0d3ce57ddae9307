// The frame inside a stand-in desktop shell: the page's bridge is present and every command
// it sends is answered (and recorded) here, so the desktop-only parts of the frame show.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { launch, openShellPage, serveDist, waitFor } from "./harness.mjs";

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

/** Opens the main page with a fake shell; `answer` may override any command's reply. */
const openInShell = (answer) => openShellPage(browser, server.url, { answer });

const count = (calls, cmd) => calls.filter((c) => c.cmd === cmd).length;

describe("frame in the desktop shell", () => {
  it("an outdated 405 starts the forced update once, however many 405 replies follow", async () => {
    const { context, calls, problems } = await openInShell((cmd) =>
      cmd === "api_request"
        ? { status: 405, body: { success: false, msg: "client too old" } }
        : undefined,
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
      await page.waitForFunction(
        () =>
          document.querySelector('.size-row .seg button[aria-pressed="true"]')?.textContent ===
          "Default",
      );
      await seg.nth(2).click();
      await page.waitForFunction(
        () =>
          document.querySelector('.size-row .seg button[aria-pressed="true"]')?.textContent ===
          "64",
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

  it("a double click on the bar's empty space maximizes and restores, as a title bar does", async () => {
    const { context, page, calls } = await openInShell();
    try {
      const top = await page.locator(".top").boundingBox();
      await page.mouse.dblclick(top.x + 560, top.y + 26);
      await waitFor(() => count(calls, "window_toggle_maximize") === 1);
      // The first press starts a move as always; the second one is the double click's.
      assert.equal(count(calls, "window_start_dragging"), 1);
      const side = await page.locator(".side-fill").boundingBox();
      await page.mouse.dblclick(side.x + 20, side.y + side.height / 2);
      await waitFor(() => count(calls, "window_toggle_maximize") === 2);
      assert.equal(count(calls, "window_start_dragging"), 2);
      // Two presses far apart are two moves.
      await page.mouse.click(side.x + 20, side.y + 10);
      await page.mouse.click(side.x + 20, side.y + side.height - 10);
      await waitFor(() => count(calls, "window_start_dragging") === 4);
      assert.equal(count(calls, "window_toggle_maximize"), 2);
    } finally {
      await context.close();
    }
  });
  it("switching the language from English to Japanese re-sends the tray labels in Japanese", async () => {
    const { context, page, calls } = await openInShell();
    try {
      const syncs = () => calls.filter((c) => c.cmd === "tray_sync").map((c) => c.args.sync);
      for (let i = 0; i < 50 && syncs().length === 0; i++)
        await new Promise((r) => setTimeout(r, 50));
      assert.equal(syncs().at(-1).show, "Open Quillon");
      await page.click(".lang-btn");
      await page.locator('.menu [role="menuitemradio"]', { hasText: "日本語" }).click();
      await page.waitForFunction(
        () => document.querySelector(".nav-item .nav-label")?.textContent === "ホーム",
      );
      for (let i = 0; i < 50 && syncs().at(-1).show !== "Quillon を開く"; i++)
        await new Promise((r) => setTimeout(r, 50));
      assert.deepEqual(
        { show: syncs().at(-1).show, quit: syncs().at(-1).quit, fx: syncs().at(-1).fx },
        { show: "Quillon を開く", quit: "終了", fx: "エフェクト" },
      );
    } finally {
      await context.close();
    }
  });
});
