// The cover picker's image work in a real Chromium canvas: large stills scaled to fit
// 2000 x 1200 only when that makes them smaller, GIFs untouched, alpha kept, the edge colour.
/* global Cover, makeFile, size -- defined in the page by the bundle and the helpers below */
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { fileURLToPath } from "node:url";
import { build } from "vite";
import { launch } from "./harness.mjs";

const ROOT = fileURLToPath(new URL("../../", import.meta.url));
let browser;
let page;

before(async () => {
  const out = await build({
    configFile: false,
    root: ROOT,
    logLevel: "silent",
    build: {
      write: false,
      minify: false,
      lib: {
        entry: "src/screens/upload/coverImage.ts",
        formats: ["iife"],
        name: "Cover",
        fileName: "cover",
      },
    },
  });
  const code = (Array.isArray(out) ? out : [out])
    .flatMap((o) => o.output)
    .find((o) => o.type === "chunk").code;
  browser = await launch();
  page = await browser.newPage();
  await page.setContent("<!doctype html><html><body></body></html>");
  await page.addScriptTag({ content: code });
  // Helpers in the page: an image of a size, drawn as noise or one colour, encoded as a File.
  await page.evaluate(() => {
    window.makeFile = async (
      w,
      h,
      type,
      { noise = false, color = "#c03030", hole = null } = {},
    ) => {
      const c = document.createElement("canvas");
      c.width = w;
      c.height = h;
      const ctx = c.getContext("2d");
      ctx.fillStyle = color;
      ctx.fillRect(0, 0, w, h);
      if (noise) {
        const img = ctx.getImageData(0, 0, w, h);
        let s = 7;
        for (let i = 0; i < img.data.length; i += 4) {
          s = (s * 1103515245 + 12345) >>> 0;
          img.data[i] = s & 255;
          img.data[i + 1] = (s >> 8) & 255;
          img.data[i + 2] = (s >> 16) & 255;
        }
        ctx.putImageData(img, 0, 0);
      }
      if (hole) ctx.clearRect(hole[0], hole[1], 1, 1);
      const blob = await new Promise((r) => c.toBlob(r, type, 0.9));
      return new File([blob], "in." + type.split("/")[1], { type });
    };
    window.size = async (file) => {
      const b = await createImageBitmap(file);
      return [b.width, b.height];
    };
  });
});

after(async () => {
  await browser?.close();
});

describe("cover images in the page", () => {
  it("scales a 4000 x 1000 PNG to a smaller 2000 x 500 cover.png", async () => {
    const r = await page.evaluate(async () => {
      const f = await makeFile(4000, 1000, "image/png", { noise: true });
      const out = await Cover.fitCoverImage(f);
      return { name: out.name, type: out.type, size: await size(out), smaller: out.size < f.size };
    });
    assert.deepEqual(r, { name: "cover.png", type: "image/png", size: [2000, 500], smaller: true });
  });

  it("keeps a PNG as chosen when scaling would not make it smaller", async () => {
    const same = await page.evaluate(async () => {
      // A 4000 x 1000 one-colour PNG with a 1-bit palette, built by hand: a few hundred bytes,
      // which no RGBA re-encoding of half its size can beat.
      const crcTable = Array.from({ length: 256 }, (_, n) => {
        let c = n;
        for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
        return c >>> 0;
      });
      const crc = (bytes) => {
        let c = 0xffffffff;
        for (const b of bytes) c = crcTable[(c ^ b) & 255] ^ (c >>> 8);
        return (c ^ 0xffffffff) >>> 0;
      };
      const u32 = (v) => [(v >>> 24) & 255, (v >>> 16) & 255, (v >>> 8) & 255, v & 255];
      const chunk = (type, data) => {
        const body = [...new TextEncoder().encode(type), ...data];
        return [...u32(data.length), ...body, ...u32(crc(body))];
      };
      const w = 4000;
      const h = 1000;
      const raw = new Uint8Array(h * (1 + w / 8)); // filter byte 0 and all-zero rows
      const z = new Uint8Array(
        await new Response(
          new Blob([raw]).stream().pipeThrough(new CompressionStream("deflate")),
        ).arrayBuffer(),
      );
      const png = new Uint8Array([
        137,
        80,
        78,
        71,
        13,
        10,
        26,
        10,
        ...chunk("IHDR", [...u32(w), ...u32(h), 1, 3, 0, 0, 0]),
        ...chunk("PLTE", [40, 90, 200]),
        ...chunk("IDAT", [...z]),
        ...chunk("IEND", []),
      ]);
      const f = new File([png], "tiny.png", { type: "image/png" });
      return (await Cover.fitCoverImage(f)) === f;
    });
    assert.equal(same, true);
  });

  it("sends a 1500 x 900 JPEG and any GIF unchanged", async () => {
    const r = await page.evaluate(async () => {
      const jpeg = await makeFile(1500, 900, "image/jpeg", { noise: true });
      // A 1 x 1 GIF, written by hand.
      const gifBytes = Uint8Array.from(
        atob("R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw=="),
        (c) => c.charCodeAt(0),
      );
      const gif = new File([gifBytes], "a.gif", { type: "image/gif" });
      return [(await Cover.fitCoverImage(jpeg)) === jpeg, (await Cover.fitCoverImage(gif)) === gif];
    });
    assert.deepEqual(r, [true, true]);
  });

  it("keeps a transparent WebP lossless as PNG, and turns an opaque one into JPEG", async () => {
    const r = await page.evaluate(async () => {
      const clear = await makeFile(4000, 1000, "image/webp", { noise: true, hole: [10, 10] });
      const solid = await makeFile(4000, 1000, "image/webp", { noise: true });
      const a = await Cover.fitCoverImage(clear);
      const b = await Cover.fitCoverImage(solid);
      return [a.type, b.type];
    });
    assert.deepEqual(r, ["image/png", "image/jpeg"]);
  });

  it("fills with the edge colour, or nothing when the edge is not opaque", async () => {
    const r = await page.evaluate(async () => {
      const colour = async (f) => {
        const url = URL.createObjectURL(f);
        try {
          return await Cover.coverEdgeColor(url);
        } finally {
          URL.revokeObjectURL(url);
        }
      };
      return [
        await colour(await makeFile(900, 300, "image/png", { color: "#ff0000" })),
        await colour(await makeFile(300, 300, "image/png", { color: "#00ff00", hole: [150, 1] })),
        await colour(new File([new Uint8Array([1, 2, 3])], "x.png", { type: "image/png" })).catch(
          () => "error",
        ),
      ];
    });
    assert.deepEqual(r, ["rgb(255, 0, 0)", "transparent", "error"]);
  });
});
