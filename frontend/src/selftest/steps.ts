// The steps every self-test walk is made of: waiting, snapshots, typing, logging and the report.
import { selftestApi } from "../bridge/selftest";

export type Report = Record<string, unknown>;

/** How a walk pauses: page timers in the full walk, back-end sleeps in the others. */
export type Pause = (ms: number) => Promise<void>;

export const DEFAULT_WAIT_MS = 12_000;

export const pageSleep: Pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export const backendSleep: Pause = async (ms) => {
  await selftestApi.sleep(Math.max(0, Math.round(ms)));
};

/** Whole milliseconds since `start`, on the page's high-resolution clock. */
export const msSince = (start: number): number => Math.round(performance.now() - start);

/** Tests the condition every 100 ms (page timers) until it holds or the time is up. */
export async function waitFor(cond: () => boolean, timeout = DEFAULT_WAIT_MS): Promise<boolean> {
  const end = performance.now() + timeout;
  for (;;) {
    if (safe(cond)) return true;
    if (performance.now() >= end) return false;
    await pageSleep(100);
  }
}

/** Tests the condition; while it fails and time is left, runs `onTick` and sleeps one step in
 *  the back end. Answers the condition's last test. */
export async function waitUntil(
  cond: () => boolean,
  timeout = DEFAULT_WAIT_MS,
  step = 200,
  onTick?: () => void | Promise<void>,
  sleep: Pause = backendSleep,
): Promise<boolean> {
  const end = performance.now() + timeout;
  let ok = safe(cond);
  while (!ok && performance.now() < end) {
    if (onTick) await onTick();
    await sleep(step);
    ok = safe(cond);
  }
  return ok;
}

function safe(cond: () => boolean): boolean {
  try {
    return cond();
  } catch {
    return false;
  }
}

/** A progress line for the harness; a failure to write it never stops the walk. */
export async function log(msg: string): Promise<void> {
  try {
    await selftestApi.log(msg);
  } catch {
    // The log is a convenience; the report is what counts.
  }
}

/** Waits the pause, saves a snapshot of window `main`, and gives the save 500 ms when it was
 *  made. */
export async function snapshot(name: string, pause: number, sleep: Pause): Promise<void> {
  await sleep(pause);
  let saved: unknown = false;
  try {
    saved = await selftestApi.snapshot(name);
  } catch {
    saved = false;
  }
  if (saved) await sleep(500);
}

/** Sets an input's value the way typing does, so React's state sees it. */
export function typeInto(input: HTMLInputElement | HTMLTextAreaElement, text: string): void {
  const proto =
    input instanceof HTMLTextAreaElement
      ? HTMLTextAreaElement.prototype
      : HTMLInputElement.prototype;
  const setter = Object.getOwnPropertyDescriptor(proto, "value")?.set;
  if (setter) setter.call(input, text);
  else input.value = text;
  input.dispatchEvent(new Event("input", { bubbles: true }));
}

export const $ = <T extends Element = HTMLElement>(sel: string): T | null =>
  document.querySelector<T>(sel);
export const $$ = <T extends Element = HTMLElement>(sel: string): T[] => [
  ...document.querySelectorAll<T>(sel),
];
export const textOf = (sel: string): string | null => $(sel)?.textContent?.trim() ?? null;

/** Whether every image the selector finds has loaded with a width above 0 (none: true). */
export function imagesLoaded(sel: string): boolean {
  return $$<HTMLImageElement>(sel).every((img) => img.complete && img.naturalWidth > 0);
}

/** The text a thrown value leaves in `errors`: an error's message, anything else as JSON. */
export function errorText(e: unknown): string {
  if (e instanceof Error) return e.message;
  try {
    return JSON.stringify(e) ?? String(e);
  } catch {
    return String(e);
  }
}

/** Collects the page's uncaught errors and rejections into the walk's `errors` list. */
export function captureErrors(errors: string[]): () => void {
  const onError = (ev: ErrorEvent) => errors.push(ev.message || String(ev.error));
  const onRejection = (ev: PromiseRejectionEvent) => errors.push(errorText(ev.reason));
  window.addEventListener("error", onError);
  window.addEventListener("unhandledrejection", onRejection);
  return () => {
    window.removeEventListener("error", onError);
    window.removeEventListener("unhandledrejection", onRejection);
  };
}

/** Runs a walk's steps and always sends its report: a thrown error ends the steps and is
 *  appended to `errors` in the walk's own form. */
export async function runWalk(
  steps: (report: Report, errors: string[]) => Promise<void>,
  describe: (e: unknown) => string,
  cleanup?: () => void | Promise<void>,
): Promise<void> {
  const report: Report = {};
  const errors: string[] = [];
  const stop = captureErrors(errors);
  try {
    await steps(report, errors);
  } catch (e) {
    errors.push(describe(e));
  } finally {
    try {
      if (cleanup) await cleanup();
    } catch (e) {
      errors.push(describe(e));
    }
    stop();
  }
  report.errors = errors;
  await selftestApi.report(report);
}

/** Calls the promise and answers its value, or `fallback` when it fails. */
export async function orElse<T>(p: Promise<T>, fallback: T): Promise<T> {
  try {
    return await p;
  } catch {
    return fallback;
  }
}

/** Clicks an element when it is there; answers whether it was. */
export function click(sel: string | Element | null): boolean {
  const el = typeof sel === "string" ? $(sel) : sel;
  if (!(el instanceof HTMLElement)) return false;
  el.click();
  return true;
}

/** Sends a drag event carrying the file to the element, as a drop from the desktop would. */
export function dragFile(el: Element, type: "dragover" | "drop", file: File): void {
  const data = new DataTransfer();
  data.items.add(file);
  el.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: data }));
}

/** A PNG drawn on a canvas: a filled background with one rectangle. */
export async function drawnPng(
  w: number,
  h: number,
  fill: string,
  rect: { x: number; y: number; w: number; h: number; fill: string },
): Promise<Blob> {
  const canvas = document.createElement("canvas");
  canvas.width = w;
  canvas.height = h;
  const g = canvas.getContext("2d");
  if (!g) throw new Error("no 2d canvas");
  g.fillStyle = fill;
  g.fillRect(0, 0, w, h);
  g.fillStyle = rect.fill;
  g.fillRect(rect.x, rect.y, rect.w, rect.h);
  return new Promise((resolve, reject) =>
    canvas.toBlob((b) => (b ? resolve(b) : reject(new Error("canvas gave no PNG"))), "image/png"),
  );
}

/** Loads an address through an image element (allowed by the page's image policy where a
 *  fetch is not) and answers "image WxH", or "image error". */
export function loadImage(url: string, timeout = 10_000): Promise<string> {
  return new Promise((resolve) => {
    const img = new Image();
    const timer = setTimeout(() => resolve("image timeout"), timeout);
    img.onload = () => {
      clearTimeout(timer);
      resolve(`image ${img.naturalWidth}x${img.naturalHeight}`);
    };
    img.onerror = () => {
      clearTimeout(timer);
      resolve("image error");
    };
    img.src = url;
  });
}

/** The local time of day in the zh-CN 24-hour form, e.g. "08:05:09". */
export function zhClock(d = new Date()): string {
  return d.toLocaleTimeString("zh-CN", { hour12: false });
}

/** Marks the document so every CSS transition and animation is off while a walk runs. */
export function markRoot(): void {
  document.documentElement.setAttribute("data-selftest", "1");
}
