// The overlay page in a stand-in desktop shell: configuration and pointer events from the back
// end, and the report it answers the self-test probe with.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { installBridge, launch, routeCommands, sendEvent, serveDist, waitFor } from "./harness.mjs";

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

const CONFIG = {
  enabled: true,
  trail: "stardust",
  click: "ripple",
  screen: null,
  k: 1,
  tint: null,
  fps: 60,
};

async function openOverlay(current) {
  const context = await browser.newContext({
    viewport: { width: 800, height: 500 },
    colorScheme: "dark",
  });
  await installBridge(context, { label: "fx-overlay" });
  const page = await context.newPage();
  const calls = [];
  const problems = [];
  page.on("pageerror", (e) => problems.push(e.message));
  page.on("console", (m) => {
    if (/Content Security Policy|Refused to/i.test(m.text())) problems.push(m.text());
  });
  await routeCommands(page, calls, (cmd) => (cmd === "fx_current" ? current : null));
  await page.goto(server.url + "overlay.html");
  // Started once it has asked for the stored configuration and applied the answer.
  await page.waitForFunction(() => document.getElementById("fx")?.width > 0);
  await waitFor(() => calls.some((c) => c.cmd === "fx_current"));
  const send = (event, payload) => sendEvent(page, event, payload);
  let probes = 0;
  // The report names the probe it answers.
  const probe = async () => {
    const seen = calls.length;
    const id = ++probes;
    await send("fx:probe", id);
    await waitFor(() => calls.slice(seen).some((c) => c.cmd === "selftest_overlay"));
    const { probe: answered, ...report } = calls
      .slice(seen)
      .find((c) => c.cmd === "selftest_overlay").args.report;
    assert.equal(answered, id);
    return report;
  };
  return { context, page, calls, problems, send, probe };
}

describe("overlay page", () => {
  it("starts from the stored configuration and reports its counters, layers and size", async () => {
    const o = await openOverlay(CONFIG);
    try {
      const first = await o.probe();
      assert.deepEqual(
        { ...first, frames: undefined },
        {
          pointerEvents: 0,
          clicks: 0,
          frames: undefined,
          emitted: 0,
          particles: 0,
          width: 800,
          height: 500,
          layers: { trail: "stardust", click: "ripple", screen: null },
        },
      );
      assert.deepEqual(Object.keys(first), [
        "pointerEvents",
        "clicks",
        "frames",
        "emitted",
        "particles",
        "width",
        "height",
        "layers",
      ]);

      for (let i = 0; i <= 10; i++)
        await o.send("fx:ptr", { x: 100 + 20 * i, y: 200, down: i === 5, leave: false });
      await o.send("fx:ptr", { x: 0, y: 0, down: false, leave: true });
      const after = await o.probe();
      assert.equal(after.pointerEvents, 12);
      assert.equal(after.clicks, 1);
      // 200 px of stardust at 7 px spacing, and the three rings of one ripple.
      assert.equal(after.emitted, 28 + 3);
      await waitFor(async () => (await o.probe()).frames > 0);

      // The page is a transparent canvas over the whole window, styled from its own sheet.
      const look = await o.page.evaluate(() => ({
        body: getComputedStyle(document.body).backgroundColor,
        canvas: [
          document.getElementById("fx").clientWidth,
          document.getElementById("fx").clientHeight,
        ],
        title: document.title,
      }));
      assert.deepEqual(look, { body: "rgba(0, 0, 0, 0)", canvas: [800, 500], title: "fx-overlay" });
      assert.deepEqual(o.problems, []);
    } finally {
      await o.context.close();
    }
  });

  it("draws nothing until configured, and empties all layers for a configuration with effects off", async () => {
    const o = await openOverlay(null);
    try {
      assert.deepEqual((await o.probe()).layers, { trail: null, click: null, screen: null });
      await o.send("fx:ptr", { x: 10, y: 10, down: true, leave: false });
      assert.equal((await o.probe()).emitted, 0);

      await o.send("fx:config", { ...CONFIG, screen: "rain" });
      assert.deepEqual((await o.probe()).layers, {
        trail: "stardust",
        click: "ripple",
        screen: "rain",
      });
      await o.send("fx:config", { ...CONFIG, enabled: false });
      assert.deepEqual((await o.probe()).layers, { trail: null, click: null, screen: null });

      // A resize of the window (a move to another monitor) gives the engine the new size.
      await o.page.setViewportSize({ width: 640, height: 360 });
      await waitFor(async () => (await o.probe()).width === 640);
      assert.equal((await o.probe()).height, 360);
    } finally {
      await o.context.close();
    }
  });
});
