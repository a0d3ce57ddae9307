// Draws the support dialog's two contact codes (PNG QR codes of the support pages on the
// maker's web site). Run: node scripts/draw-support-codes.mjs
// Replace the addresses with the support team's own contacts when they are known.
import QRCode from "qrcode";
import { fileURLToPath } from "node:url";

const CODES = {
  "support-wechat.png": "https://www.lumetto.com/support/wechat",
  "support-qq.png": "https://www.lumetto.com/support/qq",
};

for (const [name, text] of Object.entries(CODES)) {
  const out = fileURLToPath(new URL(`../src/ui/assets/${name}`, import.meta.url));
  await QRCode.toFile(out, text, { width: 336, margin: 2, errorCorrectionLevel: "M" });
  console.log(`wrote ${out}`);
}
