// The canvas effects engine: one trail, one click effect and one screen effect on a 2-D canvas,
// drawn from pointer moves and clicks (or an automatic path in previews).
import {
  ADDITIVE,
  type ClickDef,
  type LiveParticle,
  type Particle,
  type Ribbon,
  type ScreenDef,
  type TrailDef,
} from "./core";
import { KIND_DRAW, KIND_REACH, around, type Box } from "./kinds";
import { CLICKS, SCREENS, TRAILS } from "./catalog";

export type AutoBox = readonly [number, number, number, number];

export interface FxEngineOptions {
  auto?: boolean;
  autoBox?: AutoBox | ((w: number, h: number) => AutoBox);
  pointer?: boolean;
  tile?: boolean;
  dark?: boolean;
  max?: number;
  maxDpr?: number;
}

export interface FxLayers {
  trail?: string | null;
  click?: string | null;
  screen?: string | null;
  k?: number | null;
  tint?: readonly string[] | null;
}

export interface FxChoice {
  trail: string | null;
  click: string | null;
  screen: string | null;
}

// Intensity beyond this only multiplies work (screen element counts, particle packing, sizes)
// without a visible purpose; the pages offer 0.4 to 1.6.
export const K_MAX = 10;

/** The intensity the engine uses for a given value: 1 when not a finite number, else within [0, K_MAX]. */
export function engineK(k: unknown): number {
  if (typeof k !== "number" || !Number.isFinite(k)) return 1;
  return Math.min(K_MAX, Math.max(0, k));
}

interface RibbonPoint {
  x: number;
  y: number;
  t: number;
}

const ARROW: readonly [number, number][] = [
  [0, 0],
  [0, 16],
  [4, 12.2],
  [6.8, 18.4],
  [9.6, 17.2],
  [6.9, 11.2],
  [12, 11.2],
];

export class FxEngine {
  readonly cv: HTMLCanvasElement;
  readonly ctx: CanvasRenderingContext2D;
  auto: boolean;
  readonly autoDefault: boolean;
  autoBox: AutoBox | ((w: number, h: number) => AutoBox);
  pointer: boolean;
  tile: boolean;
  /** Set by a preview whose canvas is scrolled out of view (the scheduler skips it). */
  offscreen = false;
  dark: boolean;
  max: number;
  maxDpr: number;
  parts: LiveParticle[] = [];
  rib: RibbonPoint[] = [];
  att: unknown = null;
  scr: unknown = null;
  cfg: FxChoice = { trail: null, click: null, screen: null };
  k = 1;
  sz = 1;
  tint: string[] | null = null;
  inside = false;
  t = 0;
  acc = 0;
  ct = 0;
  combo = 0;
  lastClick = -9;
  px: number | null = null;
  py: number | null = null;
  lx = 0;
  ly = 0;
  side = false;
  w = 1;
  h = 1;
  /** Canvas pixels per logical pixel. */
  ratio = 1;
  frames = 0;
  emitted = 0;
  // Particles removed so far in the running step pass; they still occupy slots of `parts`.
  private holes = 0;
  // What the last frame drew: the whole canvas, a box, or nothing. Only that is cleared before
  // the next frame, so on a canvas the size of a monitor the area that changes stays where the
  // effects are (the page's renderer then copies and composites much less).
  private drawn: Box | "all" | null = "all";

  constructor(cv: HTMLCanvasElement, opts: FxEngineOptions = {}) {
    this.cv = cv;
    const ctx = cv.getContext("2d");
    if (!ctx) throw new Error("canvas 2d context unavailable");
    this.ctx = ctx;
    this.auto = opts.auto ?? false;
    this.autoDefault = this.auto;
    this.autoBox = opts.autoBox ?? [0.5, 0.5, 0.33, 0.27];
    this.pointer = opts.pointer ?? false;
    this.tile = opts.tile ?? false;
    this.dark = opts.dark !== false;
    this.max = opts.max ?? 700;
    this.maxDpr = opts.maxDpr ?? 2;
    this.resize();
  }

  get trailDef(): TrailDef | undefined {
    return this.cfg.trail ? TRAILS.get(this.cfg.trail) : undefined;
  }

  get clickDef(): ClickDef | undefined {
    return this.cfg.click ? CLICKS.get(this.cfg.click) : undefined;
  }

  get screenDef(): ScreenDef | undefined {
    return this.cfg.screen ? SCREENS.get(this.cfg.screen) : undefined;
  }

  resize(): void {
    const dpr = typeof devicePixelRatio === "number" && devicePixelRatio > 0 ? devicePixelRatio : 1;
    const ratio = (this.ratio = Math.min(this.maxDpr, dpr));
    this.w = Math.max(1, this.cv.clientWidth);
    this.h = Math.max(1, this.cv.clientHeight);
    this.cv.width = Math.round(this.w * ratio);
    this.cv.height = Math.round(this.h * ratio);
    this.ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    this.drawn = "all";
    if (this.cfg.screen) this.initScreen();
  }

  set(partial: FxLayers): void {
    const { screen: oldScreen, trail: oldTrail } = this.cfg;
    const oldK = this.k;
    if (partial.trail !== undefined) this.cfg.trail = partial.trail;
    if (partial.click !== undefined) this.cfg.click = partial.click;
    if (partial.screen !== undefined) this.cfg.screen = partial.screen;
    if (partial.k !== undefined) {
      this.k = engineK(partial.k);
      this.sz = 0.75 + 0.35 * this.k;
    }
    if (partial.tint !== undefined) {
      // An empty list has no colour to pick; the effects keep their own then.
      this.tint = partial.tint && partial.tint.length > 0 ? [...partial.tint] : null;
    }
    if (this.cfg.screen !== oldScreen || this.k !== oldK) this.initScreen();
    if (this.cfg.trail !== oldTrail) {
      this.rib = [];
      this.att = null;
    }
  }

  initScreen(): void {
    const def = this.screenDef;
    this.scr = def ? def.init(this) : null;
  }

  /** The colour list a definition draws from: the tint, else its own colours. */
  colors(def: { colors?: (engine: FxEngine) => readonly string[] } | undefined): readonly string[] {
    return this.tint ?? def?.colors?.(this) ?? ["#FFFFFF"];
  }

  col(def: { colors?: (engine: FxEngine) => readonly string[] } | undefined): string {
    const list = this.colors(def);
    return list[Math.floor(Math.random() * list.length)] ?? "#FFFFFF";
  }

  move(x: number, y: number): void {
    if (!this.inside) {
      this.inside = true;
      this.lx = x;
      this.ly = y;
      this.acc = 0;
    }
    const d = Math.hypot(x - this.lx, y - this.ly);
    const trail = this.trailDef;
    if (trail) {
      if (trail.ribbon) this.rib.push({ x, y, t: this.t });
      if (trail.emit && d > 0) trail.emit(this, this.lx, this.ly, x, y, d);
    }
    this.lx = x;
    this.ly = y;
    this.px = x;
    this.py = y;
  }

  leave(): void {
    this.inside = false;
  }

  click(x: number, y: number): void {
    this.clickDef?.fire(this, x, y);
  }

  along(
    x0: number,
    y0: number,
    x1: number,
    y1: number,
    d: number,
    spacing: number,
    emitOne: (x: number, y: number) => void,
  ): void {
    const gap = spacing / Math.max(0.35, this.k);
    const s = this.acc + d;
    const n = Math.floor(s / gap);
    this.acc = s - n * gap;
    // Points past the particle cap could never be added; a huge jump must not loop for them.
    const count = Math.min(n, this.max);
    for (let i = 1; i <= count; i++) emitOne(x0 + ((x1 - x0) * i) / n, y0 + ((y1 - y0) * i) / n);
  }

  add(p: Particle): void {
    if (this.parts.length - this.holes >= this.max) return;
    const live = p as LiveParticle;
    live.age = 0;
    live.max = p.life;
    this.parts.push(live);
    this.emitted += 1;
  }

  step(dt: number): void {
    this.t += dt;
    if (this.auto) {
      const box = typeof this.autoBox === "function" ? this.autoBox(this.w, this.h) : this.autoBox;
      const [bx, by, ax, ay] = box;
      const x = this.w * (bx + ax * Math.sin(1.1 * this.t));
      const y = this.h * (by + ay * Math.sin(1.9 * this.t + 0.6));
      this.move(x, y);
      this.ct += dt;
      if (this.ct > 1.15) {
        this.ct = 0;
        this.click(x, y);
      }
    }
    this.stepParticles(dt);
    const trail = this.trailDef;
    if (trail?.ribbon) {
      const len = trail.ribbon.len;
      let drop = 0;
      while (drop < this.rib.length && this.t - this.rib[drop]!.t > len) drop++;
      if (drop > 0) this.rib.splice(0, drop);
    }
    trail?.update?.(this, dt);
    const screen = this.screenDef;
    if (screen && this.scr) screen.step(this, dt);
  }

  private stepParticles(dt: number): void {
    const parts = this.parts;
    let j = 0;
    this.holes = 0;
    // Compacts in place; particles that an onDie adds land at the end and are stepped too.
    for (let i = 0; i < parts.length; i++) {
      const p = parts[i]!;
      p.life -= dt;
      p.age += dt;
      if (p.life <= 0) {
        this.holes = i + 1 - j;
        p.onDie?.(this, p);
        continue;
      }
      if (p.ay) p.vy = (p.vy ?? 0) + p.ay * dt;
      if (p.drag) {
        const damp = Math.max(0, 1 - p.drag * dt);
        p.vx = (p.vx ?? 0) * damp;
        p.vy = (p.vy ?? 0) * damp;
      }
      p.x += (p.vx ?? 0) * dt;
      p.y += (p.vy ?? 0) * dt;
      if (p.sway) p.x += Math.sin(p.age * (p.sf ?? 0) + (p.ph ?? 0)) * p.sway * dt;
      if (p.vr) p.rot = (p.rot ?? 0) + p.vr * dt;
      parts[j++] = p;
      this.holes = i + 1 - j;
    }
    parts.length = j;
    this.holes = 0;
  }

  draw(): void {
    const ctx = this.ctx;
    const last = this.drawn;
    if (last === "all") ctx.clearRect(0, 0, this.w, this.h);
    // Two units more on each side for anti-aliased edges.
    else if (last)
      ctx.clearRect(last.x0 - 2, last.y0 - 2, last.x1 - last.x0 + 4, last.y1 - last.y0 + 4);
    this.frames += 1;
    const m: GlobalCompositeOperation = this.dark ? "lighter" : "source-over";
    const screen = this.screenDef;
    const trail = this.trailDef;
    const arrow = this.pointer && this.auto && this.px !== null && this.py !== null;
    // Screens and a trail's drawing without a reach are not bounded: they clear all. Everything
    // else is, so a preview whose effect stays in a corner of a large stage (the hero's) has the
    // page repaint that corner only, not the stage's cover under it, frame after frame.
    const whole = !!(screen && this.scr) || (!!trail?.draw && !trail.reach);
    const box: Box = { x0: Infinity, y0: Infinity, x1: -Infinity, y1: -Infinity };
    if (screen && this.scr) {
      ctx.save();
      ctx.globalCompositeOperation = screen.id === "aurora" ? m : "source-over";
      screen.draw(this, ctx);
      ctx.restore();
    }
    if (trail?.ribbon) {
      ctx.save();
      ctx.globalCompositeOperation = m;
      this.drawRibbon(trail);
      ctx.restore();
    }
    // Particles are many: instead of a save and restore each, the blend mode is set when it
    // changes and the transform reset after each one (kinds set the rest themselves).
    ctx.save();
    let blend: GlobalCompositeOperation | null = null;
    for (const p of this.parts) {
      const want = ADDITIVE.has(p.k) ? m : "source-over";
      if (want !== blend) ctx.globalCompositeOperation = blend = want;
      KIND_DRAW[p.k](ctx, p, Math.max(0, p.life / p.max));
      ctx.setTransform(this.ratio, 0, 0, this.ratio, 0, 0);
      if (!whole) KIND_REACH[p.k](p, box);
    }
    ctx.restore();
    if (trail?.draw) {
      ctx.save();
      ctx.globalCompositeOperation = m;
      trail.draw(this, ctx);
      ctx.restore();
    }
    if (arrow) this.drawArrow(this.px!, this.py!);
    if (!whole) {
      if (trail?.ribbon) this.ribbonReach(trail.ribbon, box);
      trail?.reach?.(this, box);
      // The arrow reaches 12 by 18.4 from its tip; its shadow's blur and offset a few more.
      if (arrow) {
        around(box, this.px!, this.py!, 9);
        around(box, this.px! + 12, this.py! + 19, 10);
      }
    }
    this.drawn = whole ? "all" : box.x0 <= box.x1 && box.y0 <= box.y1 ? box : null;
  }

  drawRibbon(trail: TrailDef): void {
    const ribbon = trail.ribbon;
    const pts = this.rib;
    if (!ribbon || pts.length < 2) return;
    const ctx = this.ctx;
    const cols = this.tint ?? trail.colors?.(this) ?? ["#FFFFFF", "#FFFFFF"];
    const first = cols[0] ?? "#FFFFFF";
    const second = cols[1 % cols.length] ?? first;
    ctx.lineCap = "round";
    ctx.lineJoin = "round";
    for (const [alphaOf, widthOf] of [
      [0.22, 1.6],
      [1, 0.45],
    ] as const) {
      for (let o = 1; o < pts.length; o++) {
        const a = pts[o - 1]!;
        const b = pts[o]!;
        const fade = Math.max(0, 1 - (this.t - b.t) / ribbon.len);
        if (fade === 0) continue;
        ctx.globalAlpha = fade * alphaOf;
        ctx.strokeStyle = ribbon.rainbow
          ? `hsl(${(this.t * 140 + o * 9) % 360}, 95%, ${this.dark ? 62 : 52}%)`
          : fade > 0.5
            ? first
            : second;
        ctx.lineWidth = ribbon.width * this.sz * fade * widthOf;
        ctx.beginPath();
        ctx.moveTo(a.x, a.y);
        ctx.lineTo(b.x, b.y);
        ctx.stroke();
      }
    }
    if (ribbon.head && this.inside) {
      const last = pts[pts.length - 1]!;
      ctx.fillStyle = first;
      for (const [radius, alpha] of [
        [1.1, 0.3],
        [0.42, 1],
      ] as const) {
        ctx.globalAlpha = alpha;
        ctx.beginPath();
        ctx.arc(last.x, last.y, ribbon.width * this.sz * radius, 0, Math.PI * 2);
        ctx.fill();
      }
    }
  }

  private ribbonReach(ribbon: Ribbon, box: Box): void {
    // The glow's half width (0.8 × width) and the head's disc (1.1 × width), whichever is wider.
    const r = 1.1 * ribbon.width * this.sz + 1;
    for (const p of this.rib) around(box, p.x, p.y, r);
  }

  private drawArrow(x: number, y: number): void {
    const ctx = this.ctx;
    ctx.save();
    ctx.translate(x, y);
    ctx.beginPath();
    ARROW.forEach(([ax, ay], i) => (i === 0 ? ctx.moveTo(ax, ay) : ctx.lineTo(ax, ay)));
    ctx.closePath();
    ctx.fillStyle = "#FFFFFF";
    ctx.shadowColor = "rgba(0, 0, 0, .4)";
    ctx.shadowBlur = 5;
    ctx.shadowOffsetY = 1;
    ctx.fill();
    ctx.shadowColor = "transparent";
    ctx.strokeStyle = "#141A2E";
    ctx.lineWidth = 1.2;
    ctx.lineJoin = "round";
    ctx.stroke();
    ctx.restore();
  }

  idle(): boolean {
    return (
      !this.screenDef &&
      this.parts.length === 0 &&
      this.rib.length === 0 &&
      !this.trailDef?.update &&
      !this.auto
    );
  }
}
