// Shared pieces of the effects engine: random helpers, easing, fonts and the effect records
// that trails, clicks and screens plug in with.
import type { FxEngine } from "./engine";
import type { Box } from "./kinds";

export const TAU = Math.PI * 2;

/** A uniform random number in [a, b). */
export function rand(a: number, b: number): number {
  return a + Math.random() * (b - a);
}

/** A uniformly random element; undefined for an empty list. */
export function pick<T>(list: readonly T[]): T | undefined {
  return list[Math.floor(Math.random() * list.length)];
}

export function ease(f: number): number {
  return 1 - (1 - f) ** 3;
}

export const GLYPHS = "アイウエオカキクケコサシスセソタチツテト0123456789";
export const MONO_FONT = '"JetBrains Mono Variable", ui-monospace, monospace';
export const DISPLAY_FONT = '"Unbounded Variable", system-ui, sans-serif';

export function randomGlyph(): string {
  return GLYPHS[Math.floor(Math.random() * GLYPHS.length)] ?? GLYPHS[0]!;
}

export type ParticleKind =
  | "spark"
  | "dot"
  | "flame"
  | "petal"
  | "bubble"
  | "glyph"
  | "paw"
  | "flake"
  | "ring"
  | "streak"
  | "heart"
  | "rune"
  | "bolt"
  | "text";

/** Kinds drawn with the additive blend on a dark background. */
export const ADDITIVE: ReadonlySet<ParticleKind> = new Set([
  "spark",
  "dot",
  "flame",
  "ring",
  "streak",
  "rune",
  "bolt",
  "glyph",
]);

export interface Particle {
  k: ParticleKind;
  x: number;
  y: number;
  vx?: number;
  vy?: number;
  ay?: number;
  drag?: number;
  life: number;
  max?: number;
  age?: number;
  size?: number;
  rot?: number;
  vr?: number;
  sway?: number;
  sf?: number;
  ph?: number;
  c?: string;
  shrink?: boolean;
  r0?: number;
  r1?: number;
  lw?: number;
  del?: number;
  r?: number;
  pts?: [number, number][];
  txt?: string;
  ch?: string;
  onDie?: (engine: FxEngine, p: Particle) => void;
}

/** A particle once the engine has added it. */
export type LiveParticle = Particle & { max: number; age: number };

export type FxCategory = "nature" | "tech" | "magic" | "science" | "animals" | "cute";

export const FX_CATEGORIES: readonly FxCategory[] = [
  "nature",
  "tech",
  "magic",
  "science",
  "animals",
  "cute",
];

export interface Ribbon {
  len: number;
  width: number;
  head?: boolean;
  rainbow?: boolean;
}

interface EffectBase {
  id: string;
  cat: FxCategory;
  colors?: (engine: FxEngine) => readonly string[];
}

export interface TrailDef extends EffectBase {
  emit?: (engine: FxEngine, x0: number, y0: number, x1: number, y1: number, d: number) => void;
  ribbon?: Ribbon;
  update?: (engine: FxEngine, dt: number) => void;
  draw?: (engine: FxEngine, ctx: CanvasRenderingContext2D) => void;
  /** Widens the box to hold all that `draw` drew; without it a trail's drawing clears all. */
  reach?: (engine: FxEngine, box: Box) => void;
}

export interface ClickDef extends EffectBase {
  fire: (engine: FxEngine, x: number, y: number) => void;
}

export interface ScreenDef extends EffectBase {
  init: (engine: FxEngine) => unknown;
  step: (engine: FxEngine, dt: number) => void;
  draw: (engine: FxEngine, ctx: CanvasRenderingContext2D) => void;
}

/** Colours that differ between a dark and a light background. */
export function byMode(dark: readonly string[], light: readonly string[] = dark) {
  return (engine: FxEngine) => (engine.dark ? dark : light);
}

/** Whether the system asks for reduced motion; read once when the module loads. */
export const prefersReducedMotion: boolean =
  typeof window !== "undefined" && typeof window.matchMedia === "function"
    ? window.matchMedia("(prefers-reduced-motion: reduce)").matches
    : false;
