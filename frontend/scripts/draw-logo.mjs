// Draws the application logo (96 × 96 PNG: a blue rounded square with a white pointing hand)
// by rendering our own SVG in headless Chromium. Run: node scripts/draw-logo.mjs
import { chromium } from "playwright-core";
import { writeFileSync } from "node:fs";
import { fileURLToPath } from "node:url";

const out = fileURLToPath(new URL("../src/ui/assets/logo.png", import.meta.url));

// The hand follows the proportions of the standard link-select glyph on a 64 grid.
const hand = [
  '<rect x="22" y="3" width="11" height="32" rx="5.5"/>',
  '<rect x="32" y="20" width="9" height="17" rx="4.5"/>',
  '<rect x="40" y="23" width="9" height="16" rx="4.5"/>',
  '<rect x="14" y="27" width="36" height="31" rx="11"/>',
  '<rect x="5" y="32" width="17" height="10" rx="5" transform="rotate(28 13 37)"/>',
].join("");

const svg = `<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96">
  <defs>
    <linearGradient id="g" x1="0" y1="0" x2="1" y2="1">
      <stop offset="0" stop-color="#3b7bff"/><stop offset="1" stop-color="#0f5eff"/>
    </linearGradient>
  </defs>
  <rect width="96" height="96" rx="22" fill="url(#g)"/>
  <g transform="translate(20 17) scale(0.9)">
    <g fill="#0a3fb8" opacity="0.35" transform="translate(1.5 2.5)">${hand}</g>
    <g fill="#fff">${hand}</g>
  </g>
</svg>`;

const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: ["--disable-gpu"] });
try {
  const page = await browser.newPage({ viewport: { width: 96, height: 96 }, deviceScaleFactor: 1 });
  await page.setContent(`<html><body style="margin:0;background:transparent">${svg}</body></html>`);
  const png = await page.locator("svg").screenshot({ omitBackground: true });
  writeFileSync(out, png);
  console.log(`wrote ${out} (${png.length} bytes)`);
} finally {
  await browser.close();
}
