// The try-on engine: generated CSS `cursor` rules whose images are the frames the back end
// renders, so that inside a chosen element the web view itself shows a skin's cursors,
// animated. Cards, the home hero, the fitting room and the editor's preview share it.
import { tryonApi } from "../bridge";
import type { CursorRoleKey, TryonFrames } from "../bridge/types";
import { useAppStore } from "../stores/app";
import { hotspotRuleByRole, pickState, type SkinState } from "../stores/cursorTables";

export const TRYON_KEYS: readonly CursorRoleKey[] = [
  "arrow",
  "hand",
  "ibeam",
  "no",
  "wait",
  "appStarting",
  "help",
  "crosshair",
  "pen",
  "move",
  "ns",
  "we",
  "nwse",
  "nesw",
  "up",
  "pin",
  "person",
  "copy",
  "alias",
  "zoomIn",
  "zoomOut",
];

export const TRYON_SELECTORS: Readonly<Partial<Record<CursorRoleKey, readonly string[]>>> = {
  arrow: ["", " *", " [data-c=arrow]"],
  hand: [
    " a",
    " button",
    " [role=button]",
    " summary",
    " label",
    " select",
    " input[type=checkbox]",
    " input[type=radio]",
    " input[type=range]",
    " [data-c=hand]",
  ],
  ibeam: [
    " input:not([type=checkbox]):not([type=radio]):not([type=range]):not([type=button])",
    " textarea",
    " [data-c=ibeam]",
  ],
  no: [" :disabled", " [aria-disabled=true]", " [data-c=no]"],
};

export const TICK_MS = 40;
export const MIN_FRAME_MS = 30;

/** A text as a CSS string in double quotes: nothing inside can close the string or the rule. */
export function cssString(text: string): string {
  let out = '"';
  for (const ch of text) {
    const c = ch.codePointAt(0)!;
    if (ch === '"' || ch === "\\") out += "\\" + ch;
    else if (c < 0x20 || c === 0x7f) out += "\\" + c.toString(16) + " ";
    else out += ch;
  }
  return out + '"';
}

/** The selector of a card by its id, the id quoted for CSS. */
export function cardSelector(id: string): string {
  return `[data-card=${cssString(id)}]`;
}

function supportsImageSet(): boolean {
  if (typeof CSS === "undefined" || typeof CSS.supports !== "function") return false;
  return CSS.supports(
    "cursor",
    '-webkit-image-set(url("data:image/png;base64,AA==") 2x) 0 0, auto',
  );
}

/** 2 on dense screens whose web view takes an image set in a cursor value, else 1. */
export const tryOnScale: number =
  typeof window !== "undefined" && (window.devicePixelRatio || 1) >= 1.5 && supportsImageSet()
    ? 2
    : 1;

export type FramesMap = Record<string, TryonFrames>;

const loads = new Map<string, Promise<FramesMap>>();

/** Frames for the states of some role keys, rendered once per skin, platform, size and set. */
export function loadTryOnFrames(
  prefix: string,
  states: SkinState[],
  keys: readonly string[],
  px: number,
): Promise<FramesMap> {
  const resolved = new Map<string, SkinState>();
  for (const k of keys) {
    const s = pickState(states, k);
    if (s && !resolved.has(s.key)) resolved.set(s.key, s);
  }
  const loadKey = `${prefix}|${px}|${[...resolved.keys()].sort().join(",")}`;
  const cached = loads.get(loadKey);
  if (cached) return cached;
  const items = [...resolved.values()].map((s) => ({
    key: s.key,
    url: s.url,
    rule: hotspotRuleByRole[s.key],
  }));
  const promise = tryonApi.load(items, px * tryOnScale).then((answer) => {
    const map: FramesMap = {};
    for (const f of answer) {
      const state = resolved.get(f.key);
      const hot: [number | null, number | null] = state?.hot
        ? [clamp01(state.hot[0]), clamp01(state.hot[1])]
        : f.hot;
      map[f.key] = { ...f, hot };
    }
    return map;
  });
  loads.set(loadKey, promise);
  promise.catch(() => {
    if (loads.get(loadKey) === promise) loads.delete(loadKey);
  });
  return promise;
}

function clamp01(v: number): number {
  return Number.isFinite(v) ? Math.min(1, Math.max(0, v)) : 0;
}

function hotPx(v: number | null, px: number): number {
  const n = Math.round((v ?? 0) * px);
  return Math.min(px - 1, Math.max(0, Number.isFinite(n) ? n : 0));
}

/** The selectors of one role key under a scope's selector. */
export function selectorsFor(scope: string, key: string): string[] {
  const suffixes = TRYON_SELECTORS[key as CursorRoleKey] ?? [` [data-c=${key}]`];
  if (key === "arrow") return suffixes.map((s) => scope + s);
  return suffixes.flatMap((s) => [scope + s, `${scope}${s} *`]);
}

/** The cursor rule that shows one frame of a state inside a scope. */
export function cursorRule(
  scope: string,
  key: string,
  frames: TryonFrames,
  frame: number,
  px: number,
): string {
  const x = hotPx(frames.hot[0], px);
  const y = hotPx(frames.hot[1], px);
  const url = `url(${cssString(frames.frames[frame] ?? "")})`;
  const image = tryOnScale === 2 ? `-webkit-image-set(${url} 2x)` : url;
  return `${selectorsFor(scope, key).join(",")}{cursor:${image} ${x} ${y},auto!important}`;
}

interface Scope {
  name: string;
  selector: string;
  px: number;
  images: Map<string, TryonFrames>;
  animated: Map<string, HTMLStyleElement>;
  current: Map<string, number>;
  /** The pointer is over the scope's element: only then is its cursor seen. */
  under: boolean;
}

const scopes = new Map<string, Scope>();
let timer: ReturnType<typeof setInterval> | null = null;
// The element the pointer last entered, or null once it left the page.
let pointerTarget: Element | null = null;
let watching = false;

/** The frame a state shows at a moment: every scope runs in step with the one clock. */
export function frameAt(now: number, delay: number, count: number): number {
  return Math.floor(now / Math.max(MIN_FRAME_MS, delay)) % count;
}

function styleFor(name: string): HTMLStyleElement {
  const el = document.createElement("style");
  el.setAttribute("data-tryon", name);
  document.head.appendChild(el);
  return el;
}

function isUnder(selector: string): boolean {
  if (pointerTarget?.isConnected && pointerTarget.closest(selector)) return true;
  try {
    return document.querySelector(selector)?.matches(":hover") ?? false;
  } catch {
    return false;
  }
}

/** Writes the frame of the clock into the scopes the pointer is over (all of them with `all`). */
function tick(all = false): void {
  const now = performance.now();
  for (const scope of scopes.values()) {
    if (!all && !scope.under) continue;
    for (const [key, el] of scope.animated) {
      const f = scope.images.get(key)!;
      const frame = frameAt(now, f.delay, f.frames.length);
      if (scope.current.get(key) === frame) continue;
      scope.current.set(key, frame);
      el.textContent = cursorRule(scope.selector, key, f, frame, scope.px);
    }
  }
}

// Each rewritten rule makes the page restyle, so frames are swapped only while an animated
// cursor can be seen: the pointer is over its scope and the window is on screen.
function updateTimer(): void {
  const needed =
    useAppStore.getState().seen && [...scopes.values()].some((s) => s.under && s.animated.size > 0);
  if (needed && timer === null) {
    tick();
    timer = setInterval(tick, TICK_MS);
  } else if (!needed && timer !== null) {
    clearInterval(timer);
    timer = null;
  }
}

function pointerMoved(target: EventTarget | null): void {
  pointerTarget = target instanceof Element ? target : null;
  for (const scope of scopes.values()) {
    scope.under = pointerTarget !== null && pointerTarget.closest(scope.selector) !== null;
  }
  updateTimer();
}

function watchPointer(): void {
  if (watching) return;
  watching = true;
  document.addEventListener("mouseover", (e) => pointerMoved(e.target), true);
  // Leaving the page: the pointer is over no element of it.
  document.addEventListener("mouseout", (e) => {
    if (!e.relatedTarget) pointerMoved(null);
  });
  useAppStore.subscribe((s, prev) => {
    if (s.seen !== prev.seen) updateTimer();
  });
}

/** Makes the element of `selector` wear the skin's cursors; one name is one live scope. */
export function setTryOnScope(
  name: string,
  selector: string,
  frames: FramesMap,
  states: SkinState[],
  px: number,
  keys: readonly string[] = TRYON_KEYS,
): void {
  clearTryOnScope(name);
  const scope: Scope = {
    name,
    selector,
    px,
    images: new Map(),
    animated: new Map(),
    current: new Map(),
    under: false,
  };
  watchPointer();
  const statics: string[] = [];
  for (const key of keys) {
    const state = pickState(states, key);
    const f = state ? frames[state.key] : undefined;
    if (!f || f.frames.length === 0) continue;
    scope.images.set(key, f);
    if (f.frames.length > 1) scope.animated.set(key, styleFor(name));
    else statics.push(cursorRule(selector, key, f, 0, px));
  }
  styleFor(name).textContent = statics.join("\n");
  scope.under = isUnder(selector);
  scopes.set(name, scope);
  tick(true);
  updateTimer();
}

export function clearTryOnScope(name: string): void {
  if (!scopes.has(name)) return;
  scopes.delete(name);
  document.head.querySelectorAll("style[data-tryon]").forEach((el) => {
    if (el.getAttribute("data-tryon") === name) el.remove();
  });
  updateTimer();
}

/** What each live scope shows; read by the self-test walk. */
export function tryOnSnapshot(): {
  name: string;
  states: number;
  animated: number;
  imageSet: boolean;
}[] {
  return [...scopes.values()].map((s) => ({
    name: s.name,
    states: s.images.size,
    animated: s.animated.size,
    imageSet: tryOnScale === 2,
  }));
}

/** The animated cover of an uploaded skin, when its cover is one of the custom-cover files. */
export function animatedCoverUrl(url: string | null | undefined): string | null {
  if (!url) return null;
  const bare = url.split(/[?#]/)[0];
  const m = /^(.*\/custom-cover-anim)\.(jpg|png)$/.exec(bare);
  return m ? `${m[1]}.gif` : null;
}
