// The full walk: every page, the effects loop and overlay, the sign-in dialog and window, the
// update dialog, and the tray state around closing window `main`.
import { normalizeError, updaterApi, wechatApi } from "../bridge";
import { selftestApi } from "../bridge/selftest";
import { windowApi } from "../bridge/windows";
import { tryOnSnapshot } from "../controller/tryon";
import { FxScheduler } from "../fx/scheduler";
import { useAppStore } from "../stores/app";
import { useNavStore, type Route } from "../stores/nav";
import { useSettingsStore } from "../stores/settings";
import {
  $,
  $$,
  errorText,
  imagesLoaded,
  log,
  pageSleep,
  runWalk,
  snapshot,
  textOf,
  waitFor,
  type Pause,
  type Report,
} from "./steps";

export const FONT_FAMILIES = ["Onest Variable", "Unbounded Variable", "JetBrains Mono Variable"];

export const SAMPLE_NOTES = [
  "• 新的光标特效：星尘拖尾",
  "• 上传编辑器支持 Windows 光标包",
  "• 修复了若干问题",
].join("\n");

const app = () => useAppStore.getState();
const go = (route: Route) => useNavStore.getState().go(route);
const snap = (name: string, pause = 900) => snapshot(name, pause, pageSleep);
const scopeNamed = (name: string) => tryOnSnapshot().some((s) => s.name === name);

/** The first 60 characters of an element's computed cursor, or null. */
function cursorCss(sel: string): string | null {
  const el = $(sel);
  if (!el) return null;
  return getComputedStyle(el).cursor.slice(0, 60);
}

async function home(r: Report): Promise<void> {
  r.userAgent = navigator.userAgent;
  r.dpr = window.devicePixelRatio;
  r.info = app().info;
  r.auth = app().auth;
  r.homeLoaded = await waitFor(() => $$(".tcard[data-card]").length >= 8);
  r.homeCards = $$(".tcard[data-card]").length;
  r.heroTitle = textOf(".hero h1");
  await document.fonts.ready;
  r.fonts = FONT_FAMILIES.map((f) => `${f}:${document.fonts.check(`16px "${f}"`)}`);
  r.heroTryon = await waitFor(() => scopeNamed("hero"));
  r.scopesHome = tryOnSnapshot();
  r.heroCursorCss = cursorCss("#hero-stage");
  await snap("1-home", 1500);
}

async function discover(r: Report): Promise<void> {
  go({ name: "discover" });
  r.discoverLoaded = await waitFor(
    () => $$(".filters").length === 1 && $$(".tcard[data-card]").length >= 20,
  );
  r.discoverCards = $$(".tcard[data-card]").length;
  r.discoverCount = textOf(".count");
  r.tagChips = $$(".filters .chip").length;
  await snap("2-discover", 1500);
}

async function detail(r: Report): Promise<void> {
  const id = $(".tcard[data-card]")?.getAttribute("data-card");
  if (!id) return;
  go({ name: "detail", id });
  r.detailLoaded = await waitFor(() => $$(".states .st").length > 0);
  r.detailStates = $$(".states .st").length;
  r.detailTitle = textOf(".det-title");
  r.fitReady = await waitFor(() => scopeNamed("fit"), 20_000);
  r.scopesDetail = tryOnSnapshot();
  r.ibeamCursorCss = cursorCss('#fit [data-c="ibeam"]');
  await snap("3-detail", 1500);
}

async function effects(r: Report): Promise<void> {
  go({ name: "effects" });
  await waitFor(() => $$(".fxcard").length > 0);
  r.fxCards = $$(".fxcard").length;
  const before = FxScheduler.ticks;
  await pageSleep(600);
  r.fxLoop = {
    visibility: document.visibilityState,
    focused: document.hasFocus(),
    ticksIn600ms: FxScheduler.ticks - before,
    instances: FxScheduler.set.size,
  };
  await snap("4-effects");
  const settings = useSettingsStore.getState();
  settings.setFx({ enabled: true, trail: "stardust", click: "ripple", screen: null });
  await pageSleep(1500);
  r.overlay = await selftestApi.overlayProbe();
  useSettingsStore.getState().setFx({ enabled: false });
  r.cursorStatus = app().status;
}

async function otherPages(): Promise<void> {
  for (const name of ["upload", "library", "settings"] as const) {
    go({ name });
    await snap(`5-${name}`, 500);
  }
}

async function signInDialog(r: Report): Promise<void> {
  app().patch({ modal: "login" });
  r.wechatQr = await waitFor(
    () => $$(".wx-qr img").length > 0 && imagesLoaded(".wx-qr img"),
    15_000,
  );
  r.wechatHint = textOf(".wx-hint");
  await snap("7-login-wechat", 300);
  $$('.modal [role="tab"]')[1]?.click();
  await snap("8-login-phone", 300);
  app().patch({ modal: null });
}

async function wechatWindow(r: Report): Promise<void> {
  let code: string | null = null;
  const off = await wechatApi.onCode((c) => {
    code = c;
  });
  try {
    await wechatApi.openWindow();
    await pageSleep(3500);
    const opened = (await selftestApi.native()).windows.includes("wechat-login");
    await selftestApi.wechatRedirect();
    await waitFor(() => code !== null, 5000);
    await pageSleep(600);
    off();
    const closedAfter = !(await selftestApi.native()).windows.includes("wechat-login");
    r.wechatWindow = { opened, code, closedAfter };
  } finally {
    off();
  }
}

/** The update check as the report holds it: the answer, or the first 160 characters of the
 *  failure's message (not the whole failure value). */
export async function checkForUpdate(): Promise<Report> {
  try {
    return { ok: true, update: await updaterApi.check() };
  } catch (e) {
    return { ok: false, error: normalizeError(e).message.slice(0, 160) };
  }
}

async function update(r: Report): Promise<void> {
  r.update = await checkForUpdate();
  const kept = app().update;
  app().patch({
    modal: "update",
    update: {
      ...kept,
      info: {
        version: "2.1.0",
        currentVersion: app().info.version,
        notes: SAMPLE_NOTES,
        date: null,
      },
      phase: "available",
    },
  });
  await snap("9-update", 300);
  app().patch({ modal: null, update: kept });
}

export async function closeMainToTray(
  r: Report,
  errors: string[],
  sleep: Pause = pageSleep,
): Promise<void> {
  const native = await selftestApi.native();
  r.native = native;
  // Without a tray, or when the user's close action is to quit, closing `main` ends the
  // program before the report could be written.
  if (!native.trayReady || !native.closeToTray) {
    r.afterClose = null;
    r.afterShow = null;
    errors.push(
      native.trayReady
        ? "selftest: the close action is quit, so window main was not closed"
        : "selftest: the tray is not ready, so window main was not closed",
    );
    return;
  }
  await windowApi.close();
  await sleep(700);
  r.afterClose = await selftestApi.native();
  await selftestApi.showMain();
  await sleep(400);
  r.afterShow = await selftestApi.native();
}

export async function runSelftest(): Promise<void> {
  // The walk turns the effects on and off; the user's own effect settings come back after it.
  const fx = { ...useSettingsStore.getState().fx };
  await runWalk(
    async (r, errors) => {
      await log("full: home");
      await home(r);
      await log("full: discover");
      await discover(r);
      await log("full: detail");
      await detail(r);
      await log("full: effects");
      await effects(r);
      await otherPages();
      await log("full: sign-in");
      await signInDialog(r);
      await wechatWindow(r);
      await log("full: update");
      await update(r);
      await log("full: tray");
      await closeMainToTray(r, errors);
    },
    (e) => `selftest: ${errorText(e)}`,
    () => useSettingsStore.getState().setFx(fx),
  );
}
