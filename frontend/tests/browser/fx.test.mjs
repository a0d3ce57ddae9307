/* global Fx, canvas, __seed -- defined in the page by fxpage.mjs */
// The effects engine on a real canvas: spacing along the path, layer changes, what one press or
// one screen adds, and the engine's limits.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { launch } from "./harness.mjs";
import { openFxPage } from "./fxpage.mjs";

let browser;
let page;
let problems;

before(async () => {
  browser = await launch();
  ({ page, problems } = await openFxPage(browser));
});
after(async () => {
  await browser?.close();
  assert.deepEqual(problems, []);
});

const run = (fn, arg) => page.evaluate(fn, arg);

describe("trail spacing", () => {
  it("carries the distance left over into the next segment and spreads a segment's points evenly", async () => {
    const out = await run(() => {
      const e = new Fx.FxEngine(canvas(200, 100));
      const pts = [];
      const rec = (x, y) => pts.push([x, y]);
      e.along(0, 0, 10, 0, 10, 7, rec);
      const acc1 = e.acc;
      e.along(10, 0, 14, 0, 4, 7, rec);
      const acc2 = e.acc;
      e.along(0, 0, 30, 0, 30, 7, rec);
      e.set({ k: 0.2 });
      const low = [];
      e.acc = 0;
      e.along(0, 0, 41, 0, 41, 7, (x) => low.push(x));
      return { pts, acc1, acc2, low };
    });
    assert.deepEqual(out.pts.slice(0, 2), [
      [10, 0],
      [14, 0],
    ]);
    assert.ok(Math.abs(out.acc1 - 3) < 1e-9 && Math.abs(out.acc2) < 1e-9);
    // 30 px at spacing 7: four points at quarters of the segment, 2 px carried.
    assert.deepEqual(
      out.pts.slice(2).map(([x]) => x),
      [7.5, 15, 22.5, 30],
    );
    // Intensity 0.2 divides the spacing by 0.35: 41 px hold two points of 20 px.
    assert.deepEqual(out.low, [20.5, 41]);
  });

  it("prints paws every 30 px at intensity 1 and every 18.75 px at 1.6, alternating sides", async () => {
    const out = await run(() =>
      [1, 1.6].map((k) => {
        const e = new Fx.FxEngine(canvas(400, 100));
        e.set({ trail: "paws", k });
        for (let x = 0; x <= 300; x += 5) e.move(x, 50);
        return e.parts.map((p) => [p.x, Math.sign(p.y - 50)]);
      }),
    );
    assert.equal(out[0].length, 10);
    assert.equal(out[1].length, 16);
    for (const prints of out) {
      prints.forEach(([, side], i) => assert.equal(side, i % 2 === 0 ? 1 : -1));
    }
    // Points fall at the end of the 5 px move in which the spacing is reached.
    assert.deepEqual(
      out[0].slice(0, 3).map(([x]) => x),
      [30, 60, 90],
    );
    assert.deepEqual(
      out[1].slice(0, 3).map(([x]) => x),
      [20, 40, 60],
    );
  });

  it("starts a new segment after a leave, so the first move emits nothing", async () => {
    const n = await run(() => {
      const e = new Fx.FxEngine(canvas(200, 100));
      e.set({ trail: "stardust" });
      e.move(10, 10);
      e.move(60, 10);
      const before = e.emitted;
      e.leave();
      e.move(150, 90);
      return [before, e.emitted, e.inside, e.lx];
    });
    assert.deepEqual(n, [7, 7, true, 150]);
  });
});

describe("set", () => {
  it("changes only what it is given and lays the screen out again only when screen or k change", async () => {
    const out = await run(() => {
      const e = new Fx.FxEngine(canvas(300, 200));
      e.set({ trail: "neon", click: "ripple", screen: "snowfall" });
      e.move(5, 5);
      e.move(50, 50);
      const first = e.scr;
      const r = {};
      e.set({ k: 1 });
      r.sameAtK1 = e.scr === first;
      e.set({ k: 1.2 });
      r.afterK = { cfg: { ...e.cfg }, sz: e.sz, newScreen: e.scr !== first, rib: e.rib.length };
      const second = e.scr;
      e.set({});
      r.empty = { cfg: { ...e.cfg }, same: e.scr === second, rib: e.rib.length };
      e.set({ trail: null });
      r.cleared = { trail: e.cfg.trail, rib: e.rib.length, click: e.cfg.click };
      e.set({ screen: "nope" });
      r.unknown = { scr: e.scr, idle: e.idle() };
      return r;
    });
    assert.equal(out.sameAtK1, true);
    assert.deepEqual(out.afterK.cfg, { trail: "neon", click: "ripple", screen: "snowfall" });
    assert.ok(Math.abs(out.afterK.sz - 1.17) < 1e-9);
    assert.equal(out.afterK.newScreen, true);
    assert.equal(out.afterK.rib, 2);
    assert.deepEqual(out.empty, { cfg: out.afterK.cfg, same: true, rib: 2 });
    assert.deepEqual(out.cleared, { trail: null, rib: 0, click: "ripple" });
    assert.deepEqual(out.unknown, { scr: null, idle: true });
  });

  it("uses the tint for every picked colour but keeps the fixed ones", async () => {
    const out = await run(() => {
      const e = new Fx.FxEngine(canvas(300, 200));
      e.set({ trail: "stardust", click: "burst", tint: ["#123456"] });
      e.move(0, 0);
      e.move(100, 0);
      e.click(50, 50);
      const colours = new Set(e.parts.map((p) => `${p.k}:${p.c}`));
      e.set({ trail: "fire", click: "combo" });
      e.move(200, 0);
      e.click(10, 10);
      const fixed = e.parts
        .filter((p) => p.k === "flame" || p.k === "text")
        .map((p) => p.c ?? "none");
      e.set({ tint: [] });
      e.set({ trail: "stardust" });
      e.move(0, 100);
      e.move(100, 100);
      const own = e.parts.filter((p) => p.k === "spark" && p.c !== "#123456").length;
      return { colours: [...colours].sort(), fixed: [...new Set(fixed)].sort(), own };
    });
    assert.deepEqual(out.colours, ["ring:#FFE8A0", "spark:#123456", "streak:#123456"]);
    assert.deepEqual(out.fixed, ["#FFD166", "none"]);
    assert.ok(out.own > 10, "an empty tint list keeps the effect's own colours");
  });
});

describe("clicks", () => {
  it("throws 26 × k streaks and a flash ring for fireworks", async () => {
    const counts = await run(() =>
      [0.4, 1, 1.6].map((k) => {
        const e = new Fx.FxEngine(canvas(200, 200));
        e.set({ click: "burst", k });
        e.click(100, 100);
        return [
          e.parts.filter((p) => p.k === "streak").length,
          e.parts.filter((p) => p.k === "ring").length,
        ];
      }),
    );
    assert.deepEqual(counts, [
      [10, 1],
      [26, 1],
      [42, 1],
    ]);
  });

  it("counts a combo on presses under 0.7 s apart, turns pink from the fifth and stops growing after the tenth", async () => {
    const texts = await run(() => {
      const e = new Fx.FxEngine(canvas(200, 200));
      e.set({ click: "combo" });
      const out = [];
      const press = () => {
        e.click(50, 50);
        const t = e.parts.filter((p) => p.k === "text").at(-1);
        out.push([t.txt, t.c, Math.round(t.size * 100) / 100]);
      };
      for (let i = 0; i < 12; i++) {
        press();
        e.step(0.25);
        e.step(0.25);
      }
      e.step(0.7);
      press();
      return out;
    });
    assert.deepEqual(
      texts.map((t) => t[0]),
      ["×1", "×2", "×3", "×4", "×5", "×6", "×7", "×8", "×9", "×10", "×11", "×12", "×1"],
    );
    assert.deepEqual(texts.map((t) => t[1]).slice(3, 6), ["#FFD166", "#FF5C8A", "#FF5C8A"]);
    assert.equal(texts[9][2], 31);
    assert.equal(texts[11][2], 31);
    assert.equal(texts[0][2], 16.6);
  });

  it("shows the ripple's later rings 0.08 s and 0.16 s after the press", async () => {
    const lit = await run(() => {
      const e = new Fx.FxEngine(canvas(120, 120));
      e.set({ click: "ripple" });
      e.click(60, 60);
      const seen = [];
      for (let i = 0; i < 12; i++) {
        e.step(0.02);
        e.draw();
        seen.push(e.parts.filter((p) => p.age >= p.del).length);
      }
      return seen;
    });
    // Steps of 20 ms: ring 2 from the 4th step (80 ms), ring 3 from the 8th (160 ms).
    assert.deepEqual(lit, [1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 3]);
  });
});

describe("screens and lifetimes", () => {
  it("sizes screen effects by area and intensity", async () => {
    const n = await run(() => {
      const at = (w, h, screen, k = 1) => {
        const e = new Fx.FxEngine(canvas(w, h));
        e.set({ screen, k });
        const s = e.scr;
        return Array.isArray(s) ? s.length : s.stars.length;
      };
      return [
        at(100, 45, "starfield"),
        at(10, 10, "sakura"),
        at(1920, 1080, "snowfall"),
        at(1920, 1080, "starfield"),
        at(1920, 1080, "rain"),
        at(1920, 1080, "sakura"),
        at(1920, 1080, "snowfall", 1e30),
      ];
    });
    // The last: an absurd intensity is held at 10 times, not allocated as given.
    assert.deepEqual(n, [1, 3, 230, 461, 346, 107, 2304]);
  });

  it("pops a bubble into one ring of 0.25 s at its last position", async () => {
    const out = await run(() => {
      const e = new Fx.FxEngine(canvas(200, 200));
      e.set({ trail: "bubbles" });
      e.move(100, 100);
      e.move(121, 100);
      const b = e.parts[0];
      b.life = 0.01;
      e.step(0.02);
      const ring = e.parts.find((p) => p.k === "ring");
      return {
        kinds: e.parts.map((p) => p.k),
        ring: ring && [ring.x === b.x, ring.y === b.y, ring.max, ring.r1 / ring.r0, ring.c === b.c],
      };
    });
    assert.deepEqual(out.kinds, ["ring"]);
    assert.deepEqual(out.ring, [true, true, 0.25, 2.2, true]);
  });

  it("keeps the atom in the middle and invisible until the pointer enters", async () => {
    const out = await run(() => {
      const cv = canvas(200, 100);
      const e = new Fx.FxEngine(cv);
      e.set({ trail: "atom" });
      e.step(0.016);
      e.draw();
      const lit = () =>
        cv
          .getContext("2d")
          .getImageData(0, 0, 200, 100)
          .data.some((v, i) => i % 4 === 3 && v > 0);
      const before = { x: e.att.x, y: e.att.y, lit: lit(), idle: e.idle() };
      e.move(150, 20);
      e.step(0.016);
      e.draw();
      return { before, after: lit() };
    });
    assert.deepEqual(out, { before: { x: 100, y: 50, lit: false, idle: false }, after: true });
  });

  it("drops particles at the cap and never loops past it on a huge jump", async () => {
    const out = await run(() => {
      const e = new Fx.FxEngine(canvas(200, 200), { max: 50 });
      e.set({ trail: "fire", k: 1e9 });
      e.move(0, 0);
      // Each flame draws five random numbers; count them to see how many points were made.
      const random = Math.random;
      let draws = 0;
      Math.random = () => (draws++, random());
      e.move(1e7, 0);
      Math.random = random;
      return { parts: e.parts.length, emitted: e.emitted, k: e.k, draws };
    });
    assert.deepEqual([out.parts, out.emitted, out.k], [50, 50, 10]);
    assert.ok(out.draws <= 50 * 5, `${out.draws} random draws for one jump`);
  });
});

describe("clearing between frames", () => {
  // The engine clears only what its last frame drew. Each effect (trails with the combo's texts,
  // screens with a burst) is drawn frame by frame twice with the same seed: as it is, and with the
  // whole canvas cleared before each frame. A pixel left over from a frame shows as a difference.
  it("leaves the same pixels as clearing the whole canvas, for every effect", async () => {
    const out = await run(() => {
      const hash = (cv) => {
        const d = new Uint32Array(
          cv.getContext("2d").getImageData(0, 0, cv.width, cv.height).data.buffer,
        );
        let h = 2166136261;
        for (let i = 0; i < d.length; i++) h = Math.imul(h ^ d[i], 16777619);
        return h >>> 0;
      };
      const script = (layers, dark, wipe, opts = {}) => {
        __seed(11);
        const cv = canvas(360, 220);
        const e = new Fx.FxEngine(cv, { dark, max: 900, ...opts });
        e.set(layers);
        const frames = [];
        for (let i = 0; i < 110; i++) {
          if (i === 60) {
            // A resize half-way: the canvas is new, the particles stay.
            cv.style.width = "300px";
            e.resize();
          }
          if (i === 40) e.leave();
          else if (i < 40 || i > 45) {
            // Fast, wide strokes, so trails spread over the canvas and leave it.
            const f = i / 109;
            e.move(-20 + 400 * ((7 * f) % 1), 110 + 100 * Math.sin(9 * f));
          }
          // Quick presses build a combo (its texts), slower ones after.
          if (i % (i < 50 ? 8 : 17) === 3) e.click(60 + ((i * 37) % 240), 40 + ((i * 53) % 140));
          e.step(1 / 60);
          if (wipe) e.ctx.clearRect(0, 0, e.w, e.h);
          e.draw();
          // Left-over pixels stay until something covers them, so every few frames will do.
          if (i % 6 === 5) frames.push(hash(cv));
        }
        cv.remove();
        return frames;
      };
      const ids = (slot) => Fx.FxCatalog[slot].map((d) => d.id);
      const cases = [
        ...ids("trail").map((id) => ({ trail: id, click: "combo" })),
        ...ids("click").map((id) => ({ click: id })),
        ...ids("screen").map((id) => ({ screen: id, click: "burst" })),
      ];
      const bad = [];
      for (const dark of [true, false])
        for (const layers of cases) {
          const want = script(layers, dark, true);
          const got = script(layers, dark, false);
          const frame = got.findIndex((h, i) => h !== want[i]);
          if (frame >= 0) bad.push(`${JSON.stringify(layers)} dark=${dark}: frame ${frame}`);
        }
      // A preview moving on its own draws its arrow pointer: every ribbon and every trail that
      // draws itself, with it.
      const drawn = ["comet", "neon", "rainbow", "atom", "fireflies"];
      for (const trail of drawn) {
        const opts = { auto: true, pointer: true };
        const want = script({ trail, click: "ripple" }, true, true, opts);
        const got = script({ trail, click: "ripple" }, true, false, opts);
        const frame = got.findIndex((h, i) => h !== want[i]);
        if (frame >= 0) bad.push(`${trail} moving on its own: frame ${frame}`);
      }
      return { cases: cases.length, bad };
    });
    assert.equal(out.cases, 12 + 6 + 5);
    assert.deepEqual(out.bad, []);
  });
});
