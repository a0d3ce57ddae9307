// How each particle kind is drawn. The engine sets the blend mode and resets the transform after
// each particle; every kind sets all the other state it draws with (alpha, style, line and text
// settings), so nothing leaks from one particle to the next without a save and restore each.
import {
  DISPLAY_FONT,
  MONO_FONT,
  TAU,
  ease,
  randomGlyph,
  type LiveParticle,
  type ParticleKind,
} from "./core";

type Draw = (ctx: CanvasRenderingContext2D, p: LiveParticle, a: number) => void;

const DEG = Math.PI / 180;
const BASE_FONT_PX = 16;
const MONO_BASE = `${BASE_FONT_PX}px ${MONO_FONT}`;
const DISPLAY_BASE = `700 ${BASE_FONT_PX}px ${DISPLAY_FONT}`;

function disc(ctx: CanvasRenderingContext2D, x: number, y: number, r: number): void {
  ctx.beginPath();
  ctx.arc(x, y, r, 0, TAU);
  ctx.fill();
}

function rotated(ctx: CanvasRenderingContext2D, p: LiveParticle): void {
  ctx.translate(p.x, p.y);
  if (p.rot) ctx.rotate(p.rot);
}

function flameColor(burnt: number): string {
  if (burnt < 0.25) return "#FFF1A8";
  if (burnt < 0.5) return "#FFC23D";
  if (burnt < 0.75) return "#FF7A1A";
  return "#D9381E";
}

export const KIND_DRAW: Record<ParticleKind, Draw> = {
  spark(ctx, p, a) {
    const s = p.size ?? 0;
    ctx.globalAlpha = a * (0.55 + 0.45 * Math.sin(18 * p.age + (p.ph ?? 0)));
    rotated(ctx, p);
    ctx.beginPath();
    for (let i = 0; i < 8; i++) {
      const r = i % 2 === 0 ? s : 0.36 * s;
      const ang = i * 45 * DEG;
      if (i === 0) ctx.moveTo(r, 0);
      else ctx.lineTo(Math.cos(ang) * r, Math.sin(ang) * r);
    }
    ctx.closePath();
    ctx.fillStyle = p.c ?? "";
    ctx.fill();
  },
  dot(ctx, p, a) {
    const s = p.size ?? 0;
    ctx.globalAlpha = a;
    ctx.fillStyle = p.c ?? "";
    disc(ctx, p.x, p.y, Math.max(0.3, p.shrink ? s * a : s));
  },
  flame(ctx, p, a) {
    const b = 1 - a;
    ctx.globalAlpha = 0.9 * a;
    ctx.fillStyle = flameColor(b);
    disc(ctx, p.x, p.y, Math.max(0.5, (p.size ?? 0) * (1 - 0.7 * b)));
  },
  petal(ctx, p, a) {
    const s = p.size ?? 0;
    ctx.globalAlpha = Math.min(1, 1.4 * a);
    rotated(ctx, p);
    ctx.fillStyle = p.c ?? "";
    ctx.beginPath();
    ctx.ellipse(0, 0, s, 0.55 * s, 0, 0, TAU);
    ctx.fill();
  },
  bubble(ctx, p, a) {
    const s = p.size ?? 0;
    ctx.globalAlpha = 0.85 * a;
    ctx.strokeStyle = p.c ?? "";
    ctx.lineWidth = 1.4;
    ctx.lineCap = "butt";
    ctx.beginPath();
    ctx.arc(p.x, p.y, s, 0, TAU);
    ctx.stroke();
    ctx.globalAlpha = 0.6 * a;
    ctx.fillStyle = p.c ?? "";
    disc(ctx, p.x - 0.35 * s, p.y - 0.35 * s, 0.22 * s);
  },
  glyph(ctx, p, a) {
    if (Math.random() < 0.06) p.ch = randomGlyph();
    ctx.globalAlpha = a;
    // One font text for all sizes, scaled: setting a new font text per particle is slow.
    const q = (p.size ?? 0) / BASE_FONT_PX;
    ctx.translate(p.x, p.y);
    ctx.scale(q, q);
    ctx.font = MONO_BASE;
    ctx.textAlign = "start";
    ctx.textBaseline = "alphabetic";
    ctx.fillStyle = p.c ?? "";
    ctx.fillText(p.ch ?? "", 0, 0);
  },
  paw(ctx, p, a) {
    const s = p.size ?? 0;
    ctx.globalAlpha = 0.85 * a;
    rotated(ctx, p);
    ctx.fillStyle = p.c ?? "";
    ctx.beginPath();
    ctx.ellipse(0, 0.3 * s, 0.55 * s, 0.45 * s, 0, 0, TAU);
    for (const [tx, ty, r] of [
      [-0.62, -0.28, 0.21],
      [-0.22, -0.62, 0.23],
      [0.22, -0.62, 0.23],
      [0.62, -0.28, 0.21],
    ] as const) {
      ctx.moveTo(tx * s + r * s, ty * s);
      ctx.arc(tx * s, ty * s, r * s, 0, TAU);
    }
    ctx.fill();
  },
  flake(ctx, p, a) {
    const s = p.size ?? 0;
    ctx.globalAlpha = a;
    rotated(ctx, p);
    ctx.strokeStyle = p.c ?? "";
    ctx.lineWidth = 1.3;
    ctx.lineCap = "butt";
    ctx.beginPath();
    for (const deg of [0, 60, 120]) {
      const cx = Math.cos(deg * DEG) * s;
      const cy = Math.sin(deg * DEG) * s;
      ctx.moveTo(-cx, -cy);
      ctx.lineTo(cx, cy);
    }
    ctx.stroke();
  },
  ring(ctx, p) {
    const del = p.del ?? 0;
    if (p.age < del) return;
    const span = p.max - del;
    const f = span > 0 ? Math.min(1, (p.age - del) / span) : 1;
    const r0 = p.r0 ?? 0;
    const r1 = p.r1 ?? 0;
    ctx.globalAlpha = 1 - f;
    ctx.strokeStyle = p.c ?? "";
    ctx.lineWidth = (p.lw ?? 0) * (1 - f) + 0.5;
    ctx.lineCap = "butt";
    ctx.beginPath();
    ctx.arc(p.x, p.y, Math.max(0, r0 + (r1 - r0) * ease(f)), 0, TAU);
    ctx.stroke();
  },
  streak(ctx, p, a) {
    ctx.globalAlpha = a;
    ctx.strokeStyle = p.c ?? "";
    ctx.lineCap = "round";
    ctx.lineWidth = p.size ?? 0;
    ctx.beginPath();
    ctx.moveTo(p.x - 0.045 * (p.vx ?? 0), p.y - 0.045 * (p.vy ?? 0));
    ctx.lineTo(p.x, p.y);
    ctx.stroke();
  },
  heart(ctx, p, a) {
    const s = p.size ?? 0;
    const q = Math.min(1, 7 * p.age);
    ctx.globalAlpha = a;
    ctx.translate(p.x, p.y);
    ctx.scale(q, q);
    ctx.fillStyle = p.c ?? "";
    ctx.beginPath();
    ctx.moveTo(0, 0.8 * s);
    ctx.bezierCurveTo(-1.25 * s, 0, -0.6 * s, -1.05 * s, 0, -0.35 * s);
    ctx.bezierCurveTo(0.6 * s, -1.05 * s, 1.25 * s, 0, 0, 0.8 * s);
    ctx.fill();
  },
  rune(ctx, p, a) {
    const R = (p.r ?? 0) * ease(Math.min(1, p.age / 0.35));
    ctx.globalAlpha = a;
    ctx.strokeStyle = p.c ?? "";
    ctx.lineWidth = 1.6;
    ctx.lineCap = "butt";
    ctx.lineJoin = "miter";
    ctx.translate(p.x, p.y);
    ctx.rotate(1.6 * p.age);
    ctx.beginPath();
    ctx.arc(0, 0, R, 0, TAU);
    ctx.moveTo(0.78 * R, 0);
    ctx.arc(0, 0, 0.78 * R, 0, TAU);
    for (let i = 0; i < 2; i++) {
      for (let j = 0; j < 3; j++) {
        const ang = (-90 + i * 180 + j * 120) * DEG;
        const x = Math.cos(ang) * 0.72 * R;
        const y = Math.sin(ang) * 0.72 * R;
        if (j === 0) ctx.moveTo(x, y);
        else ctx.lineTo(x, y);
      }
      ctx.closePath();
    }
    for (let i = 0; i < 12; i++) {
      const c = Math.cos(i * 30 * DEG);
      const s = Math.sin(i * 30 * DEG);
      ctx.moveTo(c * 0.82 * R, s * 0.82 * R);
      ctx.lineTo(c * 0.95 * R, s * 0.95 * R);
    }
    ctx.stroke();
  },
  bolt(ctx, p, a) {
    const pts = p.pts ?? [];
    ctx.globalAlpha = Math.random() > 0.3 ? a : 0.35 * a;
    ctx.strokeStyle = p.c ?? "";
    ctx.lineWidth = 2;
    ctx.lineCap = "butt";
    ctx.lineJoin = "round";
    ctx.beginPath();
    pts.forEach(([x, y], i) => (i === 0 ? ctx.moveTo(x, y) : ctx.lineTo(x, y)));
    ctx.stroke();
  },
  text(ctx, p, a) {
    const q = Math.min(1.25, 0.4 + 6 * p.age) - Math.max(0, p.age - 0.2) * 0.3;
    ctx.globalAlpha = a;
    const f = (p.size ?? 0) / BASE_FONT_PX;
    ctx.translate(p.x, p.y);
    ctx.scale(q * f, q * f);
    ctx.font = DISPLAY_BASE;
    ctx.lineJoin = "miter";
    ctx.textAlign = "center";
    ctx.textBaseline = "middle";
    ctx.lineWidth = f > 0 ? 4 / f : 0;
    ctx.strokeStyle = "rgba(20,16,40,.55)";
    ctx.strokeText(p.txt ?? "", 0, 0);
    ctx.fillStyle = p.c ?? "";
    ctx.fillText(p.txt ?? "", 0, 0);
  },
};

/** A box in canvas units; empty while x0 > x1. */
export interface Box {
  x0: number;
  y0: number;
  x1: number;
  y1: number;
}

type Reach = (p: LiveParticle, box: Box) => void;

export function around(box: Box, x: number, y: number, r: number): void {
  if (x - r < box.x0) box.x0 = x - r;
  if (y - r < box.y0) box.y0 = y - r;
  if (x + r > box.x1) box.x1 = x + r;
  if (y + r > box.y1) box.y1 = y + r;
}

// Widens `box` to hold everything KIND_DRAW draws for the particle, with room to spare: the
// engine clears only that area before the next frame, so a reach too small would leave pixels.
export const KIND_REACH: Record<ParticleKind, Reach> = {
  spark: (p, b) => around(b, p.x, p.y, p.size ?? 0),
  dot: (p, b) => around(b, p.x, p.y, Math.max(0.3, p.size ?? 0)),
  flame: (p, b) => around(b, p.x, p.y, Math.max(0.5, p.size ?? 0)),
  petal: (p, b) => around(b, p.x, p.y, p.size ?? 0),
  bubble: (p, b) => around(b, p.x, p.y, (p.size ?? 0) + 1),
  // Text starts at the particle and rises above it; a glyph is at most about one em wide.
  glyph: (p, b) => around(b, p.x, p.y, 2 * (p.size ?? 0)),
  paw: (p, b) => around(b, p.x, p.y, p.size ?? 0),
  flake: (p, b) => around(b, p.x, p.y, (p.size ?? 0) + 1),
  ring: (p, b) => around(b, p.x, p.y, Math.max(p.r0 ?? 0, p.r1 ?? 0) + (p.lw ?? 0) / 2 + 1),
  streak(p, b) {
    const half = (p.size ?? 0) / 2;
    around(b, p.x, p.y, half);
    around(b, p.x - 0.045 * (p.vx ?? 0), p.y - 0.045 * (p.vy ?? 0), half);
  },
  heart: (p, b) => around(b, p.x, p.y, 1.7 * (p.size ?? 0)),
  rune: (p, b) => around(b, p.x, p.y, (p.r ?? 0) + 4),
  bolt(p, b) {
    for (const [x, y] of p.pts ?? []) around(b, x, y, 2);
  },
  // Centred text grown to at most 1.25 times its size, with its outline.
  text: (p, b) => around(b, p.x, p.y, 1.25 * (p.size ?? 0) * (0.6 * (p.txt?.length ?? 0) + 1) + 4),
};
