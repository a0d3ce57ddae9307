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

/**
 * Text placed badly, as a reader sees it, measured on the text's own line boxes (not on its
 * element's box): a line that runs past the box that holds it (a button, chip, tile, card,
 * menu item, panel) or into a neighbour inside that box (an icon, an image, another text), a
 * control's label that wraps onto a second line, a line that starts with a separator, and text
 * cut with an ellipsis that gives no way to read it whole (a title to hover).
 */
export function misplacedText() {
  const BOX =
    "button, a, label, select, input, .chip, .tile, .tcard, .badge, .menu-item, .menu, .panel, .modal, .nav-item, .st, .toast";
  const ROOTS = ".view-in, .modal, .side, .top, .ring-pop, .menu, .toast-stack";
  const NEIGHBOUR = "svg.ic, img, .badge, input, select, button";
  const CONTROL = ".btn, .seg button, .chip, .nav-item, .menu-item, .tab, .win-btn";
  const SEPARATOR = /^[·•|/,、，]/;
  const bad = [];
  const name = (el) => `${el.className?.baseVal ?? el.className ?? ""}`.trim() || el.tagName;
  const visible = (el) => {
    for (let e = el; e; e = e.parentElement) {
      const cs = getComputedStyle(e);
      if (cs.display === "none" || cs.visibility === "hidden" || cs.opacity === "0") return false;
    }
    return true;
  };
  const lines = (node) => {
    const range = document.createRange();
    range.selectNodeContents(node);
    return [...range.getClientRects()].filter((r) => r.width > 0.5 && r.height > 0.5);
  };
  const overlap = (a, b) =>
    Math.min(a.right, b.right) - Math.max(a.left, b.left) > 1.5 &&
    Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) > 1.5;
  const seen = new Set();
  for (const root of document.querySelectorAll(ROOTS)) {
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const el = node.parentElement;
      if (!el || seen.has(node) || node.textContent.trim() === "") continue;
      seen.add(node);
      if (el.closest(".visually-hidden, option, .hero-stage, .tcard-pre, script, style")) continue;
      if (!visible(el)) continue;
      const rects = lines(node);
      if (rects.length === 0) continue;
      const text = node.textContent.trim().slice(0, 40);
      const box = el.closest(BOX);
      // Text cut on purpose: its clipping element must offer the whole text.
      const clip = el;
      const cs = getComputedStyle(clip);
      const cut = cs.textOverflow === "ellipsis" && clip.scrollWidth > clip.clientWidth + 1;
      if (cut && !clip.closest("[title]")) bad.push(`"${text}" cut with no title (${name(clip)})`);
      if (box) {
        const b = box.getBoundingClientRect();
        for (const r of rects) {
          if (cut) break;
          if (
            r.left < b.left - 1 ||
            r.right > b.right + 1 ||
            r.top < b.top - 1 ||
            r.bottom > b.bottom + 1
          ) {
            bad.push(`"${text}" runs past its box (${name(box)})`);
            break;
          }
        }
        // What an ellipsis cuts off is not drawn, so a cut text reaches only as far as its clip.
        const c = clip.getBoundingClientRect();
        const drawn = cut
          ? rects.map(
              (r) =>
                new DOMRect(
                  r.left,
                  r.top,
                  Math.max(0, Math.min(r.right, c.right) - r.left),
                  r.height,
                ),
            )
          : rects;
        for (const other of box.querySelectorAll(NEIGHBOUR)) {
          if (other === box || other.contains(el) || !visible(other)) continue;
          const o = other.getBoundingClientRect();
          if (o.width === 0 || o.height === 0) continue;
          if (drawn.some((r) => overlap(r, o))) {
            bad.push(`"${text}" runs into ${name(other)} (in ${name(box)})`);
            break;
          }
        }
      }
      // A control's label on one line only.
      const control = el.closest(CONTROL);
      if (control && new Set(rects.map((r) => Math.round(r.top))).size > 1)
        bad.push(`"${text}" wraps in ${name(control)}`);
      // A line of the text that begins with a separator: the separator belongs to the line
      // before (each line box of an element's text, its first characters).
      const tops = [...new Set(rects.map((r) => Math.round(r.top)))];
      if (tops.length > 1) {
        const range = document.createRange();
        const t = node.textContent;
        let lastTop = null;
        for (let i = 0; i < t.length; i++) {
          if (/\s/.test(t[i])) continue;
          range.setStart(node, i);
          range.setEnd(node, i + 1);
          const r = range.getClientRects()[0];
          if (!r) continue;
          const top = Math.round(r.top);
          if (lastTop !== null && top > lastTop + 2 && SEPARATOR.test(t[i]))
            bad.push(`a line of "${text}" starts with "${t[i]}"`);
          lastTop = top;
        }
      }
    }
  }
  // Separators drawn by the style sheet: one before a part that starts a new line.
  for (const el of document.querySelectorAll(".view-in *, .modal *")) {
    const before = getComputedStyle(el, "::before").content.replace(/^"|"$/g, "");
    const prev = el.previousElementSibling;
    if (!prev || !SEPARATOR.test(before) || !visible(el)) continue;
    if (el.getBoundingClientRect().top >= prev.getBoundingClientRect().bottom - 1)
      bad.push(`"${el.textContent.trim().slice(0, 40)}" starts a line with "${before}"`);
  }
  // Rows of buttons meant to be one row.
  for (const row of document.querySelectorAll(".hero-actions")) {
    const tops = [...row.children]
      .filter((c) => visible(c) && c.getBoundingClientRect().height > 0)
      .map((c) => c.getBoundingClientRect().top);
    if (tops.length > 1 && Math.max(...tops) - Math.min(...tops) > 4)
      bad.push(`the row ${name(row)} wraps`);
  }
  return [...new Set(bad)];
}
