// Catalogue screens in headless Chromium against the loopback fake platform (sample content
// made by the project's scripts), inside the stand-in shell of the browser tests:
//   - home first render with data: navigation start to eight cards drawn, fresh context each run;
//   - detail page to try-on ready for a skin of 17 states: the press on a card to the fitting
//     room wearing every state, cold (first visit) and from the caches (second visit). The
//     back end's renderer is stood in for by frames made here, so this is the page's own cost.
// Needs frontend/dist and FAKE_PLATFORM_BIN. Run: node bench/screens.mjs [runs]
import { createBridge } from "../dev-bridge/bridge.mjs";
import { launch, serveDist } from "../tests/browser/harness.mjs";
import { line } from "./stats.mjs";
import { FAKE_BIN, openShell, startFake } from "../tests/browser/platform.mjs";

if (!FAKE_BIN) {
  console.error("bench/screens.mjs: set FAKE_PLATFORM_BIN to the built fake-platform");
  process.exit(1);
}
const runs = Number(process.argv[2] ?? 9);

// The Windows states of a full skin: 17 names, each drawn from the sample's own images.
const WIN_17 = ["正常选择", "帮助选择", "后台运行", "忙", "精确选择", "文本选择", "手写", "不可用",
  "垂直调整大小", "水平调整大小", "沿对角线调整大小1", "沿对角线调整大小2", "移动", "候选",
  "链接选择", "位置选择", "个人选择"];
const FRAME = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

const server = await serveDist();
const browser = await launch();
const fake = await startFake();
const settings = { lang: "en", theme: "light", seenNotices: ["notice-1"] };
try {
  const home = [];
  for (let i = 0; i < runs; i++) {
    const s = await openShell(browser, server.url, fake, { settings });
    const ms = await s.page.evaluate(
      () =>
        new Promise((resolve) => {
          const check = () =>
            document.querySelectorAll(".home-sec .tcard[data-card]").length >= 8
              ? requestAnimationFrame(() => resolve(performance.now()))
              : requestAnimationFrame(check);
          check();
        }),
    );
    home.push(ms);
    await s.context.close();
  }

  const bridge = createBridge(fake.bridgeOptions());
  const handlers = {
    api_request: async (args) => {
      const reply = await bridge.apiRequest(args);
      if (args.path === "/cursors/detailData" && reply.body?.data?.winList) {
        const first = reply.body.data.winList[0];
        reply.body.data.winList = WIN_17.map((name, i) => ({ ...first, name, url: `${first.url}?state=${i}` }));
      }
      return reply;
    },
    tryon_load: ({ items }) => items.map((it) => ({ key: it.key, frames: [FRAME], delay: 100, hot: [0.1, 0.1] })),
  };
  const cold = [];
  const cached = [];
  for (let i = 0; i < runs; i++) {
    const s = await openShell(browser, server.url, fake, { settings, handlers });
    await s.page.waitForSelector(".home-sec .tcard-open");
    const open = () =>
      s.page.evaluate(
        () =>
          new Promise((resolve) => {
            const t0 = performance.now();
            document.querySelector(".home-sec .tcard-open").click();
            const check = () =>
              document.querySelector("#fit[data-ready]")
                ? requestAnimationFrame(() => resolve(performance.now() - t0))
                : requestAnimationFrame(check);
            check();
          }),
      );
    cold.push(await open());
    const states = await s.page.locator(".st").count();
    if (states !== 17) throw new Error(`${states} states shown`);
    await s.page.locator(".top-hist .icon-btn").first().click();
    await s.page.waitForSelector(".home-sec .tcard-open");
    cached.push(await open());
    await s.context.close();
  }
  console.log(`catalogue screens, ${runs} runs each:`);
  line("  home first render with data (navigation start to 8 cards)", home, 1000);
  line("  detail to try-on ready, 17 states, cold", cold, 500);
  line("  detail to try-on ready, 17 states, cached", cached, 100);
} finally {
  await browser.close();
  await server.close();
  fake.close();
}
