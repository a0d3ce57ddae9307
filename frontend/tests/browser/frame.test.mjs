// The application frame in the built pages: themes, languages, layout and persistence.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { DIST, SHOTS, launch, openPage, serveDist, settingsText } from "./harness.mjs";
import { misplacedText } from "./layout.mjs";

const LANGS = ["zh-CN", "zh-TW", "en", "ja", "ru"];
let server;
let browser;

before(async () => {
  mkdirSync(SHOTS, { recursive: true });
  server = await serveDist();
  browser = await launch();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

/** Elements of the frame whose text is cut or that stick out of their box. */
function overflowing() {
  const bad = [];
  const sel = ".side, .side *, .top, .top *";
  for (const el of document.querySelectorAll(sel)) {
    const cs = getComputedStyle(el);
    if (cs.display === "none" || cs.visibility === "hidden") continue;
    if (el.closest(".menu") || el.matches(".visually-hidden")) continue;
    const r = el.getBoundingClientRect();
    if (r.width === 0 && r.height === 0) continue;
    // Text that is cut without an ellipsis.
    const clips = cs.overflow !== "visible" || cs.overflowX !== "visible";
    if (
      el.scrollWidth > el.clientWidth + 1 &&
      clips &&
      cs.textOverflow !== "ellipsis" &&
      !el.matches(".side")
    ) {
      bad.push(`${el.className || el.tagName} scroll ${el.scrollWidth} > ${el.clientWidth}`);
    }
    // Boxes that reach past the window or (inside the sidebar) past the sidebar.
    if (r.right > window.innerWidth + 0.5 || r.left < -0.5)
      bad.push(`${el.className || el.tagName} outside the window`);
    const side = el.closest(".side");
    if (side && el !== side) {
      const s = side.getBoundingClientRect();
      if (r.right > s.right + 0.5)
        bad.push(`${el.className || el.tagName} past the sidebar (${r.right} > ${s.right})`);
    }
  }
  return bad;
}

describe("application frame", () => {
  for (const scheme of ["light", "dark"]) {
    for (const lang of LANGS) {
      it(`renders in ${lang}, ${scheme}, without overflow`, async () => {
        const { context, page, problems } = await openPage(browser, server.url, {
          colorScheme: scheme,
          storage: settingsText({ lang, theme: "system" }),
        });
        try {
          await page.evaluate(() => document.fonts.ready);
          assert.equal(await page.getAttribute("html", "lang"), lang);
          const bg = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
          assert.equal(bg, scheme === "dark" ? "rgb(11, 13, 19)" : "rgb(242, 244, 249)");
          const labels = await page.locator(".nav-item .nav-label").allTextContents();
          assert.equal(labels.length, 5);
          const expectedHome = {
            "zh-CN": "首页",
            "zh-TW": "首頁",
            en: "Home",
            ja: "ホーム",
            ru: "Главная",
          }[lang];
          assert.equal(labels[0], expectedHome);
          assert.deepEqual(await page.evaluate(overflowing), []);
          // The frame contract the self-test walk relies on.
          assert.equal(await page.locator(".app > .side").count(), 1);
          assert.equal(await page.locator(".app > .main > .top").count(), 1);
          assert.equal(await page.locator("main.view#view > .view-in").count(), 1);
          await page.screenshot({ path: join(SHOTS, `frame-${lang}-${scheme}.png`) });
          assert.deepEqual(problems, []);
        } finally {
          await context.close();
        }
      });
    }
  }

  for (const lang of LANGS) {
    it(`fits the smallest window (1024 × 700) in ${lang}`, async () => {
      const { context, page } = await openPage(browser, server.url, {
        viewport: { width: 1024, height: 700 },
        storage: settingsText({ lang, theme: "light" }),
      });
      try {
        await page.evaluate(() => document.fonts.ready);
        assert.deepEqual(await page.evaluate(overflowing), []);
        assert.deepEqual(await page.evaluate(misplacedText), []);
        // The language menu opened: each language's own name whole, on one line.
        await page.locator(".lang-btn").click();
        await page.waitForSelector(".menu");
        assert.deepEqual(await page.evaluate(misplacedText), []);
        await page.screenshot({ path: join(SHOTS, `frame-${lang}-1024-menu.png`) });
        await page.locator(".lang-btn").click();
        const topRight = await page.locator(".top-right").boundingBox();
        const search = await page.locator(".search").boundingBox();
        assert.ok(
          search.x + search.width <= topRight.x,
          "search field and right-hand buttons do not overlap",
        );
        await page.screenshot({ path: join(SHOTS, `frame-${lang}-1024.png`) });
      } finally {
        await context.close();
      }
    });
  }

  it("embeds the three variable fonts under the families the self-test checks", async () => {
    const { context, page } = await openPage(browser, server.url, {
      storage: settingsText({ lang: "ru" }),
    });
    try {
      const fonts = await page.evaluate(async () => {
        await document.fonts.ready;
        const out = {};
        for (const f of ["Onest Variable", "Unbounded Variable", "JetBrains Mono Variable"]) {
          await document.fonts.load(`16px "${f}"`, "Aa Бб");
          out[f] = document.fonts.check(`16px "${f}"`, "Aa Бб");
        }
        return out;
      });
      assert.deepEqual(fonts, {
        "Onest Variable": true,
        "Unbounded Variable": true,
        "JetBrains Mono Variable": true,
      });
    } finally {
      await context.close();
    }
  });

  it("stops animations for reduced motion and in self-test mode, and picks Traditional fonts for zh-TW", async () => {
    const { context, page } = await openPage(browser, server.url, {
      storage: settingsText({ lang: "zh-TW" }),
    });
    try {
      const probe = () =>
        page.evaluate(() => {
          let el = document.querySelector(".probe-spin");
          if (!el) {
            el = document.createElement("span");
            el.className = "spin-i probe-spin";
            document.body.appendChild(el);
          }
          const cs = getComputedStyle(el);
          return { name: cs.animationName, duration: cs.animationDuration };
        });
      assert.deepEqual(await probe(), { name: "spin", duration: "0.9s" });
      await page.emulateMedia({ reducedMotion: "reduce" });
      await page.waitForFunction(() => matchMedia("(prefers-reduced-motion: reduce)").matches);
      assert.equal(parseFloat((await probe()).duration) < 0.001, true);
      await page.emulateMedia({ reducedMotion: "no-preference" });
      await page.evaluate(() => document.documentElement.setAttribute("data-selftest", "1"));
      assert.equal((await probe()).name, "none");
      const font = await page.evaluate(() => getComputedStyle(document.body).fontFamily);
      assert.match(font, /^"Onest Variable", "PingFang TC", "Microsoft JhengHei UI"/);
    } finally {
      await context.close();
    }
  });

  it("gives the shared classes the type sizes and motion timings of the visual design", async () => {
    const { context, page } = await openPage(browser, server.url);
    try {
      // The screens' style sheets load with their screens; every one is put in at once here.
      const sheets = readdirSync(join(DIST, "assets")).filter(
        (f) => f.endsWith(".css") && !f.startsWith("overlay"),
      );
      await page.evaluate(async (files) => {
        await Promise.all(
          files.map(
            (f) =>
              new Promise((resolve, reject) => {
                const link = document.createElement("link");
                link.rel = "stylesheet";
                link.href = `/assets/${f}`;
                link.onload = resolve;
                link.onerror = reject;
                document.head.appendChild(link);
              }),
          ),
        );
      }, sheets);
      const probe = (html, sel, props) =>
        page.evaluate(
          ([h, q, p]) => {
            const host = document.createElement("div");
            host.innerHTML = h;
            document.body.appendChild(host);
            const cs = getComputedStyle(host.querySelector(q));
            const out = Object.fromEntries(p.map((k) => [k, cs[k]]));
            host.remove();
            return out;
          },
          [html, sel, props],
        );
      const timing = ["animationName", "animationDuration"];
      assert.deepEqual(await probe('<div class="shimmer"></div>', "div", timing), {
        animationName: "shimmer",
        animationDuration: "1.3s",
      });
      assert.deepEqual(
        await probe('<div class="upd-bar shimmer-run"><span></span></div>', "span", timing),
        { animationName: "shimmer", animationDuration: "1.2s" },
      );
      const widths = ["transitionProperty", "transitionDuration"];
      for (const [html, sel] of [
        ['<div class="upd-bar"><span></span></div>', "span"],
        ['<div class="ai-bar"><span></span></div>', "span"],
        ['<div class="up-bar"><span></span></div>', "span"],
        ['<div class="up-bar"><div></div></div>', ".up-bar > div"],
      ])
        assert.deepEqual(
          await probe(html, sel, widths),
          { transitionProperty: "width", transitionDuration: "0.2s" },
          html,
        );
      assert.deepEqual(
        await probe(
          '<div class="ring"><svg><circle class="ring-bar"></circle></svg></div>',
          "circle",
          ["transitionProperty", "transitionDuration", "transitionTimingFunction"],
        ),
        {
          transitionProperty: "stroke-dashoffset",
          transitionDuration: "0.25s",
          transitionTimingFunction: "ease-out",
        },
      );
      const pct = await probe('<span class="ring-pct">42</span>', "span", [
        "fontSize",
        "fontFamily",
        "fontWeight",
      ]);
      assert.equal(pct.fontSize, "22px");
      assert.equal(pct.fontWeight, "700");
      assert.match(pct.fontFamily, /^"Unbounded Variable"/);
      const name = await probe('<div class="tcard-name">Neon</div>', "div", [
        "fontSize",
        "fontWeight",
      ]);
      assert.deepEqual(name, { fontSize: "14.5px", fontWeight: "600" });
      const title = await probe('<h1 class="hero-title">Neon</h1>', "h1", [
        "fontSize",
        "lineHeight",
      ]);
      assert.ok(
        Math.abs(parseFloat(title.lineHeight) / parseFloat(title.fontSize) - 1.14) < 0.002,
        JSON.stringify(title),
      );
    } finally {
      await context.close();
    }
  });

  it("keeps the chosen language and theme across a reload", async () => {
    const { context, page, problems } = await openPage(browser, server.url, {
      colorScheme: "light",
      storage: settingsText({ lang: "zh-CN", theme: "system" }),
    });
    try {
      // Language menu: five radio items in order, the current one checked.
      await page.click(".lang-btn");
      const items = page.locator('.menu [role="menuitemradio"]');
      assert.deepEqual(await items.locator(".menu-code").allTextContents(), [
        "zh-CN",
        "zh-TW",
        "en",
        "ja",
        "ru",
      ]);
      assert.equal(await items.nth(0).getAttribute("aria-checked"), "true");
      await items.nth(3).click();
      assert.equal(await page.locator(".menu").count(), 0, "choosing closes the menu");
      assert.equal(await page.locator(".nav-item .nav-label").first().textContent(), "ホーム");
      // Theme button: light page → dark.
      await page.click(".theme-btn");
      assert.equal(await page.getAttribute("html", "data-theme"), "dark");
      await page.reload();
      await page.waitForSelector(".app .side .nav-item");
      assert.equal(await page.getAttribute("html", "lang"), "ja");
      assert.equal(await page.getAttribute("html", "data-theme"), "dark");
      assert.equal(await page.locator(".nav-item .nav-label").first().textContent(), "ホーム");
      const stored = JSON.parse(await page.evaluate(() => localStorage.getItem("ql.settings")));
      assert.equal(stored.version, 3);
      assert.equal(stored.state.lang, "ja");
      assert.equal(stored.state.theme, "dark");
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  it("pins light in a dark system and follows the system live with theme system", async () => {
    const { context, page } = await openPage(browser, server.url, {
      colorScheme: "dark",
      storage: settingsText({ lang: "en", theme: "light" }),
    });
    try {
      const bg = () => page.evaluate(() => getComputedStyle(document.body).backgroundColor);
      assert.equal(await bg(), "rgb(242, 244, 249)");
      assert.equal(await page.getAttribute(".theme-btn", "aria-label"), "Switch to dark");
      await page.evaluate(() => {
        const s = JSON.parse(localStorage.getItem("ql.settings"));
        s.state.theme = "system";
        localStorage.setItem("ql.settings", JSON.stringify(s));
      });
      await page.reload();
      await page.waitForSelector(".app .side .nav-item");
      assert.equal(await bg(), "rgb(11, 13, 19)");
      await page.emulateMedia({ colorScheme: "light" });
      // The page follows the media change in its own time: wait for it, then check.
      await page.waitForFunction(
        () => document.querySelector(".theme-btn")?.getAttribute("aria-label") === "Switch to dark",
      );
      assert.equal(await bg(), "rgb(242, 244, 249)");
    } finally {
      await context.close();
    }
  });

  it("navigates from the sidebar, keeps history buttons in step and opens discover from search", async () => {
    const { context, page } = await openPage(browser, server.url, {
      storage: settingsText({ lang: "en" }),
    });
    try {
      const current = () => page.locator('.nav-item[aria-current="page"] .nav-label').textContent();
      assert.equal(await current(), "Home");
      assert.equal(await page.isDisabled('[aria-label="Back"]'), true);
      await page.locator(".nav-item", { hasText: "Effects" }).click();
      assert.equal(await current(), "Effects");
      assert.equal(await page.isDisabled('[aria-label="Back"]'), false);
      await page.click('[aria-label="Back"]');
      assert.equal(await current(), "Home");
      assert.equal(await page.isDisabled('[aria-label="Forward"]'), false);
      // Ctrl+K focuses the search field; typing opens discover, clearing does not navigate.
      await page.keyboard.press("Control+k");
      assert.equal(
        await page.evaluate(() => document.activeElement?.getAttribute("type")),
        "search",
      );
      await page.keyboard.type("cat");
      assert.equal(await current(), "Discover");
      await page.click('[aria-label="Back"]');
      await page.fill('input[type="search"]', "");
      assert.equal(await current(), "Home");
    } finally {
      await context.close();
    }
  });

  it("shows no window buttons on macOS and three flush right elsewhere", async () => {
    const { context, page } = await openPage(browser, server.url, {
      storage: settingsText({ lang: "en" }),
    });
    try {
      const box = await page.locator(".win-btns").boundingBox();
      assert.ok(box, "window buttons present");
      assert.equal(Math.round(box.x + box.width), 1240);
      assert.equal(await page.locator(".win-btn").count(), 3);
      const widths = await page
        .locator(".win-btn")
        .evaluateAll((els) => els.map((e) => e.getBoundingClientRect().width));
      assert.deepEqual(widths, [46, 46, 46]);
      assert.equal(
        await page.locator(".top").evaluate((e) => e.getBoundingClientRect().height),
        52,
      );
      assert.equal(
        await page.locator(".side").evaluate((e) => e.getBoundingClientRect().width),
        232,
      );
    } finally {
      await context.close();
    }
  });
});
