// The upload editor in headless Chromium on the real creation studio (the test build's
// studio-host) with a full draft of 21 states (cursor files made by the project's fixture
// script, animated and still):
//   - editor ready: the press on the sidebar entry to all 21 tiles drawn with their first frame
//     loaded, fresh context (so the page's chunk is fetched too) each run;
//   - a hotspot drag at 60 Hz over the selected state for 2 s: the page's frame intervals while
//     every move is a draft command that changes the revision (and so every tile's frames).
// Needs frontend/dist and FAKE_PLATFORM_BIN (studio-host is found beside it, or STUDIO_HOST_BIN).
// Run: node bench/editor.mjs [runs]
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launch, serveDist } from "../tests/browser/harness.mjs";
import { line, median } from "./stats.mjs";
import { openShell, startFake } from "../tests/browser/platform.mjs";
import {
  FIXTURE_SCRIPT,
  hasStudioHost,
  startStudioHost,
  wireStudio,
} from "../tests/browser/studio.mjs";

if (!hasStudioHost()) {
  console.error("bench/editor.mjs: set FAKE_PLATFORM_BIN (or STUDIO_HOST_BIN) to a test build");
  process.exit(1);
}
const runs = Number(process.argv[2] ?? 9);

const KEYS = [
  "arrow",
  "hand",
  "ibeam",
  "wait",
  "appStarting",
  "help",
  "crosshair",
  "no",
  "move",
  "ns",
  "we",
  "nwse",
  "nesw",
  "pen",
  "up",
  "pin",
  "person",
  "copy",
  "alias",
  "zoomIn",
  "zoomOut",
];
const FILES = ["正常.ani", "求助.cur", "后台.ani", "hand.cur", "忙.ani"];

const dir = mkdtempSync(join(tmpdir(), "lumetto-editor-bench-"));
execFileSync("/usr/bin/python3", [FIXTURE_SCRIPT, dir], { stdio: "ignore" });
const server = await serveDist();
const browser = await launch();
const fake = await startFake();
const host = startStudioHost(fake, "tok-preset");
const settings = { lang: "en", theme: "light", seenNotices: ["notice-1"] };
try {
  for (const [i, key] of KEYS.entries()) {
    const file = FILES[i % FILES.length];
    await host.raw("draft_import", readFileSync(join(dir, "winpack_utf16", file)), {
      "x-state": key,
      "x-ext": file.split(".").pop(),
    });
  }
  const draft = await host.call("draft_view");
  if (draft.states.length !== 21) throw new Error(`${draft.states.length} states`);
  const frames = draft.states.reduce((n, s) => n + s.frames, 0);

  const ready = [];
  for (let i = 0; i < runs; i++) {
    const s = await openShell(browser, server.url, fake, { settings, loggedIn: true });
    await wireStudio(s.page, host);
    ready.push(
      await s.page.evaluate(
        () =>
          new Promise((resolve) => {
            const t0 = performance.now();
            [...document.querySelectorAll(".nav-item")][3].click();
            const check = () => {
              const imgs = document.querySelectorAll(".up-tiles .tile:not(.empty) img");
              const done =
                imgs.length === 21 && [...imgs].every((im) => im.complete && im.naturalWidth > 0);
              if (done) requestAnimationFrame(() => resolve(performance.now() - t0));
              else requestAnimationFrame(check);
            };
            check();
          }),
      ),
    );
    await s.context.close();
  }

  // The drag: 120 moves one frame apart across the 32 px arrow, one new pixel each.
  const drags = [];
  const s = await openShell(browser, server.url, fake, { settings, loggedIn: true });
  const calls = await wireStudio(s.page, host);
  await s.page.locator(".nav-item").nth(3).click();
  await s.page.waitForSelector('.tile[data-k="arrow"]:not(.empty) img');
  for (let run = 0; run < 3; run++) {
    const box = await s.page.locator("[data-hotspot-box]").boundingBox();
    await s.page.evaluate(() => {
      window.__gaps = [];
      let last = performance.now();
      const tick = (now) => {
        window.__gaps.push(now - last);
        last = now;
        if (!window.__stop) requestAnimationFrame(tick);
      };
      window.__stop = false;
      requestAnimationFrame(tick);
    });
    const at = (i) => [
      box.x + ((i % 30) + 0.5) * (box.width / 32),
      box.y + (Math.floor(i / 30) * 6 + 1.5) * (box.height / 32),
    ];
    const before = calls.length;
    await s.page.mouse.move(...at(0));
    await s.page.mouse.down();
    const t0 = Date.now();
    for (let i = 1; i <= 120; i++) {
      await s.page.mouse.move(...at(i));
      const wait = t0 + i * (1000 / 60) - Date.now();
      if (wait > 0) await new Promise((r) => setTimeout(r, wait));
    }
    await s.page.mouse.up();
    const gaps = await s.page.evaluate(() => {
      window.__stop = true;
      return window.__gaps.slice(1);
    });
    const [lx, ly] = [120 % 30, Math.floor(120 / 30) * 6 + 1];
    await s.page.waitForFunction(
      (want) => document.querySelector("[data-hotspot]")?.textContent === want,
      `(${lx}, ${ly})`,
    );
    const sent = calls.slice(before).filter((c) => c.cmd === "draft_set_hotspot").length;
    const dropped = gaps.filter((g) => g > 1.5 * (1000 / 60)).length;
    drags.push({ sent, frames: gaps.length, dropped, worst: Math.max(...gaps), p50: median(gaps) });
  }
  await s.context.close();

  console.log(`upload editor, 21 states (${frames} frames, 32 px), ${runs} runs:`);
  line("  editor ready (sidebar press to 21 tiles drawn)", ready, 500);
  for (const d of drags)
    console.log(
      `  hotspot drag at 60 Hz, 2 s: ${d.sent} hotspot commands, ${d.frames} frames, ${d.dropped} over 25 ms, frame median ${d.p50.toFixed(1)} ms, worst ${d.worst.toFixed(1)} ms`,
    );
} finally {
  host.close();
  await browser.close();
  await server.close();
  fake.close();
  rmSync(dir, { recursive: true, force: true });
}
