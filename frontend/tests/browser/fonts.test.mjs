// Every interface language has glyphs: each character of a language's dictionary, drawn in the
// page's own font stack, must not come out as the missing-glyph box.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { launch, openPage, serveDist, settingsText } from "./harness.mjs";

const LANGS = ["zh-CN", "zh-TW", "en", "ja", "ru"];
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

/** The distinct visible characters of the string literals in a language's dictionary. */
function dictionaryChars(lang) {
  const text = readFileSync(new URL(`../../src/i18n/dict/${lang}.ts`, import.meta.url), "utf8");
  const chars = new Set();
  for (const m of text.matchAll(/"((?:[^"\\]|\\.)*)"/g)) {
    for (const ch of JSON.parse(`"${m[1]}"`)) {
      if (!/[\s\p{Cc}\p{Cf}]/u.test(ch)) chars.add(ch);
    }
  }
  return [...chars];
}

/**
 * In the page: the characters that render exactly like a private-use code point, which no
 * font has, that is as the missing-glyph box. The body's computed font stack is used, so the
 * stack of the page's language is what is checked.
 */
function boxes(chars) {
  const family = getComputedStyle(document.body).fontFamily;
  const size = 40;
  const canvas = document.createElement("canvas");
  canvas.width = canvas.height = size;
  const g = canvas.getContext("2d", { willReadFrequently: true });
  const draw = (ch) => {
    g.clearRect(0, 0, size, size);
    g.font = `28px ${family}`;
    g.textBaseline = "top";
    g.fillStyle = "#000";
    g.fillText(ch, 4, 4);
    return g.getImageData(0, 0, size, size).data.join(",");
  };
  const box = new Set([draw("\uE000"), draw("\u{10FFFD}")]);
  return { family, missing: chars.filter((ch) => box.has(draw(ch))) };
}

describe("fonts", () => {
  it("the box check sees a box and a glyph", async () => {
    const { context, page } = await openPage(browser, server.url, {
      storage: settingsText({ lang: "en" }),
    });
    try {
      await page.evaluate(() => document.fonts.ready);
      const { missing } = await page.evaluate(boxes, ["A", "\uE123", "\u{10FFF0}"]);
      assert.deepEqual(missing, ["\uE123", "\u{10FFF0}"]);
    } finally {
      await context.close();
    }
  });

  for (const lang of LANGS) {
    it(`every character of ${lang} has a glyph`, async () => {
      const chars = dictionaryChars(lang);
      assert.ok(
        chars.length > 20,
        `only ${chars.length} characters read from the ${lang} dictionary`,
      );
      const { context, page } = await openPage(browser, server.url, {
        storage: settingsText({ lang }),
      });
      try {
        assert.equal(await page.getAttribute("html", "lang"), lang);
        await page.evaluate(() => document.fonts.ready);
        // The frame's own text too, as the page shows it.
        const shown = await page.evaluate(() => document.body.innerText);
        const all = [
          ...new Set([...chars, ...[...shown].filter((ch) => !/[\s\p{Cc}\p{Cf}]/u.test(ch))]),
        ];
        const { family, missing } = await page.evaluate(boxes, all);
        assert.deepEqual(missing, [], `no glyph in "${family}" for: ${missing.join(" ")}`);
      } finally {
        await context.close();
      }
    });
  }
});
