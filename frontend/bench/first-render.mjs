// First render of the main page from the local build in headless Chromium, with the embedded
// fonts ready, and the size of the main script bundle. Needs frontend/dist (npm run build).
// Run: node bench/first-render.mjs [runs]
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { brotliCompressSync, constants, gzipSync } from "node:zlib";
import { DIST, launch, serveDist } from "../tests/browser/harness.mjs";

const runs = Number(process.argv[2] ?? 15);

function bundleSizes() {
  const assets = join(DIST, "assets");
  const main = readdirSync(assets).filter((f) => /^main-.*\.js$/.test(f));
  return main.map((f) => {
    const raw = readFileSync(join(assets, f));
    return {
      file: f,
      raw: raw.length,
      gzip: gzipSync(raw, { level: 9 }).length,
      brotli: brotliCompressSync(raw, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length,
    };
  });
}

const kb = (n) => `${(n / 1024).toFixed(1)} KiB`;
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const server = await serveDist();
const browser = await launch();
const times = [];
try {
  for (let i = 0; i < runs; i++) {
    // A fresh context each run: no cache, no stored settings.
    const context = await browser.newContext({ viewport: { width: 1240, height: 820 } });
    const page = await context.newPage();
    await page.goto(server.url, { waitUntil: "commit" });
    const ms = await page.evaluate(
      () =>
        new Promise((resolve) => {
          const done = () => document.fonts.ready.then(() => requestAnimationFrame(() => resolve(performance.now())));
          const check = () => (document.querySelector(".app .side .nav-item") ? done() : requestAnimationFrame(check));
          check();
        }),
    );
    times.push(ms);
    await context.close();
  }
} finally {
  await browser.close();
  await server.close();
}

console.log(`first render with fonts ready, ${runs} cold loads (ms from navigation start):`);
console.log(
  `  median ${median(times).toFixed(1)}  min ${Math.min(...times).toFixed(1)}  max ${Math.max(...times).toFixed(1)}  (target < 1000)`,
);
for (const b of bundleSizes()) {
  console.log(`main script ${b.file}: raw ${kb(b.raw)}, gzip ${kb(b.gzip)}, brotli ${kb(b.brotli)}`);
}
