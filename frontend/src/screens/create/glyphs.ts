// The standard look of every cursor role, drawn on a 64 x 64 grid: the usual Windows/macOS
// cursor with its usual hot point, so a creator can compare a drawing with it.
import type { CursorRoleKey } from "../../bridge/types";

export interface GlyphPart {
  d: string;
  transform?: string;
}

export type GlyphMark =
  | { kind: "text"; text: string; x: number; y: number; size: number }
  | { kind: "stroke"; d: string; width: number }
  | { kind: "fill"; d: string; color: "accent" | "outline" | "lens" | "white"; transform?: string };

export interface Glyph {
  body: GlyphPart[];
  badge?: boolean;
  marks?: GlyphMark[];
  spinner?: { cx: number; cy: number; r: number; width: number };
  hot: [number, number];
}

export const GLYPH_COLORS = {
  outline: "#1B1F2A",
  body: "#FFFFFF",
  accent: "#2F7CF6",
  white: "#FFFFFF",
  lens: "rgba(255,255,255,.9)",
  shadow: "rgba(0,0,0,.22)",
  hot: "#FF3B5C",
} as const;

/** Rounded rectangle; r = 0 gives a plain one. */
export function R(x: number, y: number, w: number, h: number, r: number): string {
  if (r <= 0) return `M${x} ${y}H${x + w}V${y + h}H${x}Z`;
  const a = (ex: number, ey: number) => `A${r} ${r} 0 0 1 ${ex} ${ey}`;
  return (
    `M${x + r} ${y}H${x + w - r}${a(x + w, y + r)}V${y + h - r}${a(x + w - r, y + h)}` +
    `H${x + r}${a(x, y + h - r)}V${y + r}${a(x + r, y)}Z`
  );
}

/** Circle as two half arcs. */
export function C(cx: number, cy: number, r: number): string {
  return `M${cx - r} ${cy}A${r} ${r} 0 1 0 ${cx + r} ${cy}A${r} ${r} 0 1 0 ${cx - r} ${cy}Z`;
}

/** Ring: two circles, which the even-odd rule fills as a ring. */
export function O(cx: number, cy: number, r1: number, r2: number): string {
  return C(cx, cy, r1) + C(cx, cy, r2);
}

const ARROW = "M8 4L8 50L19.5 40.5L27 58L35 54.5L27.5 37.5L42.5 37.5Z";
const DOUBLE = "M32 3L46 18L36.5 18L36.5 46L46 46L32 61L18 46L27.5 46L27.5 18L18 18Z";
const MOVE =
  "M32 3L42 13L35.5 13L35.5 28.5L51 28.5L51 22L61 32L51 42L51 35.5L35.5 35.5L35.5 51L42 51L32 61L22 51L28.5 51L28.5 35.5L13 35.5L13 42L3 32L13 22L13 28.5L28.5 28.5L28.5 13L22 13Z";
const UP = "M32 3L49 23L38.5 23L38.5 59L25.5 59L25.5 23L15 23Z";
const LENS: GlyphPart[] = [
  { d: C(26, 26, 19) },
  { d: R(41, 32, 8, 26, 4), transform: "rotate(-45 45 45)" },
];
export const BADGE = { cx: 47, cy: 45, r: 12 };

const arrowWith = (marks: GlyphMark[]): Glyph => ({
  body: [{ d: ARROW }],
  badge: true,
  marks,
  hot: [7, 3],
});

export const STATE_GLYPHS: Readonly<Record<CursorRoleKey, Glyph>> = {
  arrow: { body: [{ d: ARROW }], hot: [7, 3] },
  hand: {
    body: [
      { d: R(22, 3, 11, 32, 5.5) },
      { d: R(32, 20, 9, 17, 4.5) },
      { d: R(40, 23, 9, 16, 4.5) },
      { d: R(14, 27, 36, 31, 11) },
      { d: R(5, 32, 17, 10, 5), transform: "rotate(28 13 37)" },
    ],
    hot: [27, 2],
  },
  ibeam: {
    body: [{ d: R(19, 4, 26, 7, 3.5) }, { d: R(28.5, 4, 7, 56, 3) }, { d: R(19, 53, 26, 7, 3.5) }],
    hot: [32, 32],
  },
  crosshair: {
    body: [
      { d: R(29.5, 3, 5, 23, 2.5) },
      { d: R(29.5, 38, 5, 23, 2.5) },
      { d: R(3, 29.5, 23, 5, 2.5) },
      { d: R(38, 29.5, 23, 5, 2.5) },
    ],
    marks: [{ kind: "fill", d: C(32, 32, 3.2), color: "accent" }],
    hot: [32, 32],
  },
  wait: {
    body: [{ d: O(32, 32, 25, 14) }],
    spinner: { cx: 32, cy: 32, r: 19.5, width: 7 },
    hot: [32, 32],
  },
  appStarting: {
    body: [{ d: ARROW }, { d: O(47, 47, 13, 6.5) }],
    spinner: { cx: 47, cy: 47, r: 9.75, width: 4.5 },
    hot: [7, 3],
  },
  help: arrowWith([{ kind: "text", text: "?", x: 47, y: 51.5, size: 17 }]),
  no: {
    body: [{ d: O(32, 32, 25, 16) }, { d: R(6, 28.5, 52, 7, 3.5), transform: "rotate(45 32 32)" }],
    hot: [32, 32],
  },
  ns: { body: [{ d: DOUBLE }], hot: [32, 32] },
  we: { body: [{ d: DOUBLE, transform: "rotate(90 32 32)" }], hot: [32, 32] },
  nwse: { body: [{ d: DOUBLE, transform: "rotate(-45 32 32)" }], hot: [32, 32] },
  nesw: { body: [{ d: DOUBLE, transform: "rotate(45 32 32)" }], hot: [32, 32] },
  move: { body: [{ d: MOVE }], hot: [32, 32] },
  pen: {
    body: [
      { d: R(25, 4, 14, 36, 3), transform: "rotate(40 32 32)" },
      { d: "M25 40L39 40L32 57Z", transform: "rotate(40 32 32)" },
    ],
    marks: [
      { kind: "fill", d: R(25, 10, 14, 5, 0), color: "accent", transform: "rotate(40 32 32)" },
      {
        kind: "fill",
        d: "M29.2 50.5L34.8 50.5L32 57Z",
        color: "outline",
        transform: "rotate(40 32 32)",
      },
    ],
    hot: [16, 51],
  },
  up: { body: [{ d: UP }], hot: [32, 3] },
  pin: arrowWith([
    {
      kind: "fill",
      d: "M47 37.5c-3.6 0-6.3 2.7-6.3 6.2 0 4.4 6.3 10.3 6.3 10.3s6.3-5.9 6.3-10.3c0-3.5-2.7-6.2-6.3-6.2Z",
      color: "white",
    },
    { kind: "fill", d: C(47, 43.7, 2.2), color: "accent" },
  ]),
  person: arrowWith([
    { kind: "fill", d: C(47, 41, 3.6), color: "white" },
    { kind: "fill", d: "M39.8 53.5c0-4.3 3.2-7.2 7.2-7.2s7.2 2.9 7.2 7.2Z", color: "white" },
  ]),
  copy: arrowWith([
    { kind: "fill", d: R(45.4, 38.5, 3.2, 13, 1.6), color: "white" },
    { kind: "fill", d: R(40.5, 43.4, 13, 3.2, 1.6), color: "white" },
  ]),
  alias: arrowWith([
    { kind: "stroke", d: "M41.5 51V47.5c0-3 2-5 5-5h4.5", width: 2.6 },
    { kind: "fill", d: "M49.5 38.6L54.5 42.5L49.5 46.4Z", color: "white" },
  ]),
  zoomIn: {
    body: LENS,
    marks: [
      { kind: "fill", d: C(26, 26, 12.5), color: "lens" },
      { kind: "fill", d: R(24.5, 18, 3, 16, 1.5), color: "accent" },
      { kind: "fill", d: R(18, 24.5, 16, 3, 1.5), color: "accent" },
    ],
    hot: [26, 26],
  },
  zoomOut: {
    body: LENS,
    marks: [
      { kind: "fill", d: C(26, 26, 12.5), color: "lens" },
      { kind: "fill", d: R(18, 24.5, 16, 3, 1.5), color: "accent" },
    ],
    hot: [26, 26],
  },
};

/** The spinner's open arc: from the top of its circle, clockwise through 0.66 of a half turn. */
export function spinnerArc(s: { cx: number; cy: number; r: number }): string {
  const a = -Math.PI / 2 + 0.66 * Math.PI;
  const ex = (s.cx + s.r * Math.cos(a)).toFixed(2);
  const ey = (s.cy + s.r * Math.sin(a)).toFixed(2);
  return `M${s.cx} ${s.cy - s.r}A${s.r} ${s.r} 0 0 1 ${ex} ${ey}`;
}
