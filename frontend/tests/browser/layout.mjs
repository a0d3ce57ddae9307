// Checks run inside a page (through page.evaluate): text cut or pushed out of its box, and
// characters the fonts cannot draw.

/** Elements inside the view or a dialog whose text is cut or that reach past the window. */
export function overflowing() {
  const bad = [];
  for (const el of document.querySelectorAll(".view-in *, .modal *, .ring-pop *")) {
    const cs = getComputedStyle(el);
    if (cs.display === "none" || cs.visibility === "hidden") continue;
    const r = el.getBoundingClientRect();
    if (r.width === 0 && r.height === 0) continue;
    if (el.closest(".hero-stage, .tcard-pre, .det-cover, .fit-edge, .upd-bar, .ring svg, .captcha"))
      continue;
    const clips = cs.overflow !== "visible" || cs.overflowX !== "visible";
    if (
      clips &&
      el.scrollWidth > el.clientWidth + 1 &&
      cs.textOverflow !== "ellipsis" &&
      cs.overflowX !== "auto"
    ) {
      bad.push(`${el.className || el.tagName} cut (${el.scrollWidth} > ${el.clientWidth})`);
    }
    if (
      !el.closest(".modal-body, .hero-copy") &&
      (r.right > window.innerWidth + 0.5 || r.left < -0.5)
    ) {
      bad.push(`${el.className || el.tagName} outside the window`);
    }
    if (el.children.length === 0 && el.textContent.trim() !== "") {
      const parent = el.closest(".btn, .chip, .tile, .tcard-name, .st, .det-counts > div");
      if (parent && r.right > parent.getBoundingClientRect().right + 1)
        bad.push(`${el.className || el.tagName} past its box`);
    }
  }
  return bad;
}

/** Characters of the visible text drawn as the font's "missing" box. */
export function missingGlyphs() {
  const canvas = document.createElement("canvas");
  canvas.width = canvas.height = 40;
  const ctx = canvas.getContext("2d", { willReadFrequently: true });
  const font = getComputedStyle(document.body).fontFamily;
  const draw = (ch) => {
    ctx.clearRect(0, 0, 40, 40);
    ctx.font = `28px ${font}`;
    ctx.fillText(ch, 4, 30);
    return ctx.getImageData(0, 0, 40, 40).data.join(",");
  };
  const tofu = draw("\u{10FFFD}");
  const text = [...document.querySelectorAll(".view-in, .modal, .side, .top")]
    .map((e) => e.innerText)
    .join("");
  const seen = new Set();
  const missing = [];
  for (const ch of text) {
    if (seen.has(ch) || /\s/.test(ch)) continue;
    seen.add(ch);
    if (draw(ch) === tofu) missing.push(ch);
  }
  return missing;
}
