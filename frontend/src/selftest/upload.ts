// The upload walk: import the given pack into a new draft, set the cover, upload it and follow
// its processing into my uploads and the catalogue.
import { api } from "../api/endpoints";
import { draftApi } from "../bridge/draft";
import { selftestApi } from "../bridge/selftest";
import type { DraftView } from "../bridge/types";
import { animatedCoverUrl, tryOnSnapshot } from "../controller/tryon";
import type { PackScan } from "../screens/upload/packReview";
import type { UploadItem } from "../screens/uploads/myUploads";
import { useAppStore } from "../stores/app";
import { useCoverStore } from "../stores/cover";
import { useNavStore, type Route } from "../stores/nav";
import { useSettingsStore } from "../stores/settings";
import {
  $,
  $$,
  backendSleep,
  click,
  dragFile,
  drawnPng,
  errorText,
  imagesLoaded,
  loadImage,
  log,
  markRoot,
  msSince,
  orElse,
  runWalk,
  snapshot,
  textOf,
  typeInto,
  waitUntil,
  zhClock,
  type Report,
} from "./steps";

const go = (route: Route) => useNavStore.getState().go(route);
const snap = (name: string, pause = 900) => snapshot(name, pause, backendSleep);

/** The pack as the report shows it. */
export function packSummary(scan: PackScan) {
  return {
    name: scan.name,
    files: scan.files.length,
    proposal: scan.proposal.map((p) => `${p.state}<-${scan.files[p.file]?.name}(${p.via})`),
    failed: scan.files.filter((f) => f.error).map((f) => `${f.name}: ${f.error}`),
  };
}

/** The draft's states as the report shows them. */
export function draftSummary(view: DraftView) {
  return {
    states: view.states.map((s) => `${s.key}:${s.size}px*${s.frames}@${s.frameMs}ms`),
    problem: view.problem,
  };
}

/** Whether a cover address is one of the platform's custom covers: a custom-cover file with
 *  an extension, and a query. */
export function isCustomCover(url: string | null | undefined): boolean {
  if (!url) return false;
  try {
    const u = new URL(url);
    return /\/custom-cover(-anim)?\.[A-Za-z0-9]+$/.test(u.pathname) && u.search.length > 1;
  } catch {
    return false;
  }
}

/** Whether an image source is a still one: set, and not a GIF before its query. */
export function isStillSource(src: string | null | undefined): boolean {
  return !!src && !/\.gif$/i.test(src.split(/[?#]/)[0]);
}

export async function signedIn(): Promise<boolean> {
  return waitUntil(() => useAppStore.getState().auth === "in", 15_000);
}

/** The first page of my uploads, as the platform answers it now. */
export async function myUploads(): Promise<UploadItem[]> {
  const page = (await api.uploadMine(1)) as unknown as { list?: UploadItem[] };
  return page.list ?? [];
}

/** Watches the document and appends each new text of the send button's status. */
export function watchSendTexts(into: string[]): () => void {
  const read = () => {
    const text = textOf(".up-send");
    if (text !== null && text !== into[into.length - 1]) into.push(text);
  };
  read();
  const obs = new MutationObserver(read);
  obs.observe(document.documentElement, { subtree: true, childList: true, characterData: true });
  return () => obs.disconnect();
}

/** Unchecks the publish box when it is checked. */
export function uncheckPublish(): void {
  const box = $<HTMLInputElement>(".up-publish input");
  if (box?.checked) box.click();
}

/** The type and size of the blob behind a preview image. A fetch of the object URL comes
 *  first; where the page's policy refuses it, the cover store holds the same file. */
export async function blobOf(src: string): Promise<{ type: string; size: number } | null> {
  try {
    const b = await (await fetch(src)).blob();
    return { type: b.type, size: b.size };
  } catch {
    const { file, preview } = useCoverStore.getState();
    return file && preview === src ? { type: file.type, size: file.size } : null;
  }
}

/** The row of my uploads that shows this name. */
export function itemNamed(name: string): HTMLElement | null {
  return (
    $$(".up-item").find((el) => el.querySelector(".up-name")?.textContent?.trim() === name) ?? null
  );
}

async function scanAndApply(r: Report): Promise<void> {
  const name = await selftestApi.packName();
  const bytes = await selftestApi.packFile();
  r.packFile = `${name} (${Math.round(bytes.byteLength / 1024)} KB)`;
  await log("1 scan");
  await draftApi.create();
  const file = new File([bytes as BlobPart], name ?? "pack.zip");
  const t0 = performance.now();
  const scan = (await draftApi.scanPack([file])) as unknown as PackScan;
  r.scanMs = msSince(t0);
  r.pack = packSummary(scan);
  const view = await draftApi.applyPack(
    scan.proposal.map((p) => ({ state: p.state, file: p.file })),
    false,
  );
  r.draft = draftSummary(view);
}

/** Every filled tile shows its image and every tile image has loaded; a draft without states
 *  has nothing to wait for. */
export function tileImagesReady(): boolean {
  return (
    $$(".tile:not(.empty)").every((tile) => tile.querySelector(".tile-img img") !== null) &&
    imagesLoaded(".tile-img img")
  );
}

async function editor(r: Report): Promise<void> {
  await log("2 editor");
  go({ name: "upload" });
  r.editorShown = await waitUntil(() => $$(".tile").length >= 21);
  await waitUntil(tileImagesReady, 15_000);
  r.tilesFilled = $$(".tile:not(.empty)").length;
  r.resumeBar = $$(".notice.resume").length;
  await snap("u1-editor", 600);
  click('.tile[data-k="wait"]');
  await backendSleep(800);
  r.tryScope = tryOnSnapshot().find((s) => s.name === "try") ?? null;
  await snap("u2-wait", 600);
  await log("3 upload");
}

async function coverFile(): Promise<File> {
  const bytes = await orElse(selftestApi.coverFile(), null);
  if (bytes && bytes.byteLength > 0) {
    return new File([bytes as BlobPart], "preview.gif", { type: "image/gif" });
  }
  const png = await drawnPng(600, 400, "#ff7a2f", {
    x: 150,
    y: 100,
    w: 300,
    h: 200,
    fill: "#1f6fff",
  });
  return new File([png], "cover.png", { type: "image/png" });
}

/** Drops a cover on the cover row and waits for its preview. */
export async function dropCover(file: File, timeout: number): Promise<HTMLImageElement | null> {
  const row = $(".cover-row");
  if (!row) return null;
  dragFile(row, "drop", file);
  const ok = await waitUntil(
    () => !!$<HTMLImageElement>(".cover-box img")?.src.startsWith("blob:"),
    timeout,
  );
  return ok ? $<HTMLImageElement>(".cover-box img") : null;
}

async function cover(r: Report): Promise<void> {
  const file = await coverFile();
  r.coverInput = `${file.type} ${file.size}`;
  const row = $(".cover-row");
  if (row) dragFile(row, "dragover", file);
  await backendSleep(150);
  r.coverDragHighlight = !!row?.classList.contains("drag");
  await snap("u2b-cover-drag", 100);
  const img = await dropCover(file, 20_000);
  r.coverPicked = img !== null;
  if (img) {
    const blob = await blobOf(img.src);
    r.coverOriginal =
      `${blob ? `${blob.type} ${blob.size}` : "unknown"}` +
      ` fit=${getComputedStyle(img).objectFit} bg=${img.style.background}`;
  }
  click(".cover-box");
  r.coverZoom = await waitUntil(() => $(".cover-zoom-img img") !== null, 3000);
  await snap("u2c-cover-zoom", 600);
  click(".modal .icon-btn.x");
  await backendSleep(300);
}

async function send(r: Report, name: string): Promise<number> {
  const seen: string[] = [];
  r.progressSeen = seen;
  const stop = watchSendTexts(seen);
  const input = $<HTMLInputElement>(".meta-form input");
  if (input) typeInto(input, name);
  useSettingsStore.getState().set({ agreedCreator: true });
  uncheckPublish();
  await backendSleep(700);
  const button = $<HTMLButtonElement>(".editor-f .btn.primary");
  r.uploadEnabled = !!button && !button.disabled;
  button?.click();
  const t0 = performance.now();
  r.toastAction = await waitUntil(() => $(".toast .toast-act") !== null, 90_000);
  r.uploadMs = msSince(t0);
  const done = performance.now();
  stop();
  await snap("u3-uploaded", 200);
  click(".toast .toast-act");
  r.listed = await waitUntil(
    () => $$(".up-mine .up-name").some((el) => el.textContent?.trim() === name),
    30_000,
  );
  await snap("u3-processing", 300);
  await log("4 wait");
  return done;
}

async function processing(r: Report, name: string, done: number): Promise<void> {
  const trace: string[] = [];
  r.trace = trace;
  let lastTrace = performance.now();
  const t0 = performance.now();
  r.processed = await waitUntil(
    () => {
      const item = itemNamed(name);
      return !!item && !item.classList.contains("wait") && !!item.querySelector(".up-cover img");
    },
    150_000,
    4000,
    async () => {
      go({ name: "home" });
      go({ name: "library", tab: "uploads" });
      if (performance.now() - lastTrace <= 5000) return;
      lastTrace = performance.now();
      const secs = Math.floor((performance.now() - done) / 1000);
      const item = itemNamed(name);
      const line = item
        ? `${secs}s ${item.className} | ${item.textContent ?? ""}`
        : `${secs}s missing`;
      trace.push(line);
      await log(line);
    },
  );
  r.processMs = msSince(t0);
}

async function result(r: Report, name: string): Promise<void> {
  const upload = (await myUploads()).find((i) => i.name === name) ?? null;
  r.upload = upload;
  r.customCover = isCustomCover(upload?.coverUrl);
  const anim = animatedCoverUrl(upload?.coverUrl);
  r.animCover = anim;
  if (anim) {
    // The page may not fetch from the image host; an image element may load from it.
    r.animCoverFetched = await loadImage(anim);
    const img = $<HTMLImageElement>(".up-item .up-cover img");
    img?.dispatchEvent(new PointerEvent("pointerover", { bubbles: true }));
    img?.dispatchEvent(new PointerEvent("pointerenter"));
    await backendSleep(300);
    r.myUploadsStatic = isStillSource(img?.getAttribute("src"));
  }
  await waitUntil(() => imagesLoaded(".up-cover img"), 10_000);
  await snap("u4-done", 800);
  await log("5 detail");
  if (upload?.cursorId === undefined || upload?.cursorId === null || upload.cursorId === "") return;
  go({ name: "detail", id: String(upload.cursorId) });
  r.detailLoaded = await waitUntil(() => $$(".states .st").length > 0, 20_000);
  r.detailStates = $$(".states .st").length;
  r.detailCover = $<HTMLImageElement>(".det-cover img")?.getAttribute("src") ?? null;
  await waitUntil(() => imagesLoaded(".states .st img"), 10_000);
  await snap("u5-detail", 1200);
}

export async function runUploadSelftest(): Promise<void> {
  const agreed = useSettingsStore.getState().agreedCreator;
  await runWalk(
    async (r) => {
      markRoot();
      r.signedIn = await signedIn();
      await scanAndApply(r);
      await editor(r);
      await cover(r);
      // The time of day only: the name rules refuse the "/" of the date.
      const name = `自检上传 ${zhClock()}`;
      const done = await send(r, name);
      await processing(r, name, done);
      await result(r, name);
    },
    errorText,
    () => useSettingsStore.getState().set({ agreedCreator: agreed }),
  );
}
