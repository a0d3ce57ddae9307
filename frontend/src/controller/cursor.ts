import { fetchCached, invalidateCache } from "../api/cache";
import { api } from "../api/endpoints";
import { cursorApi, openExternal, sessionApi, tryonApi } from "../bridge";
import { isDesktop } from "../bridge/env";
import { normalizeError } from "../bridge/errors";
import type { SkinItem } from "../bridge/types";
import { errorText, translate } from "../i18n";
import { useAppStore } from "../stores/app";
import { skinStates, viewPlatform } from "../stores/cursorTables";
import { useSettingsStore } from "../stores/settings";
import { scaleForPx } from "./size";

export const RESIZE_DONE_MS = 900;
export const POINTER_SETTINGS_URL = "ms-settings:easeofaccess-mousepointer";

const app = () => useAppStore.getState();

/** Applies a catalogue skin to the system cursors. */
export async function applySkin(item: SkinItem): Promise<void> {
  if (!isDesktop) {
    app().toast(translate("err.desktopOnly"), "info");
    return;
  }
  if (app().applying) return;
  if (app().auth !== "in") {
    app().patch({ modal: "login" });
    return;
  }
  const user = app().user;
  const before = app().status.applied;
  app().patch({
    applying: { id: item.id, name: item.name, stage: "prepare", received: 0, total: 0 },
  });
  try {
    const status = await cursorApi.apply({
      id: item.id,
      name: item.name,
      cover: item.cover ?? null,
    });
    const applying = app().applying;
    if (applying) app().patch({ applying: { ...applying, stage: "done" } });
    app().patch({ status, appliedUpdate: null });
    if (user) {
      useSettingsStore.getState().pushRecent(String(user.userId), {
        id: item.id,
        name: item.name,
        cover: item.cover ?? null,
      });
    }
    invalidateCache("me:downloads");
    app().toast(translate("toast.applied", { name: item.name }));
    loadPalette(item.id).catch(() => {});
  } catch (e) {
    const n = normalizeError(e);
    if (n.kind === "api" && n.status === 401) {
      await sessionApi.clear().catch(() => null);
      app().patch({ auth: "out", user: null, modal: "login" });
    } else {
      app().toast(await applyFailureText(e, before), "x");
    }
  } finally {
    app().patch({ applying: null });
  }
}

type Applied = ReturnType<typeof app>["status"]["applied"];

const sameRecord = (a: Applied, b: Applied) =>
  a === b || (a !== null && b !== null && a.id === b.id && a.appliedAt === b.appliedAt);

/**
 * The text of a failed install. The back end puts the defaults back only once the registry may
 * hold part of the new scheme; when the cursor status still shows the record from before, the
 * user's cursors were never touched and the text says so.
 */
async function applyFailureText(e: unknown, before: Applied): Promise<string> {
  const n = normalizeError(e);
  if (n.kind !== "cursor" && n.kind !== "io") return errorText(e);
  try {
    const status = await cursorApi.status();
    app().patch({ status });
    if (sameRecord(status.applied, before)) return translate("err.applyUnchanged");
  } catch {
    // Without a status the general text stands.
  }
  return errorText(e);
}

/** Puts the Windows default cursors back. */
export async function restoreCursors(): Promise<void> {
  if (!isDesktop) {
    app().toast(translate("err.desktopOnly"), "info");
    return;
  }
  try {
    const status = await cursorApi.restore();
    app().patch({ status });
    useSettingsStore.getState().set({ palette: null });
    app().toast(translate("toast.restored"));
  } catch (e) {
    app().toast(errorText(e), "x");
  }
}

/** Sets the system cursor size from a size option in px (0 = the system default). */
export async function setCursorSize(px: number): Promise<void> {
  const running = app().resizing;
  if (running && !running.done) return;
  app().patch({ resizing: { px, done: false } });
  try {
    const status = await cursorApi.setScale(scaleForPx(px));
    const done = { px, done: true };
    app().patch({ status, resizing: done });
    setTimeout(() => {
      if (app().resizing === done) app().patch({ resizing: null });
    }, RESIZE_DONE_MS);
  } catch (e) {
    app().patch({ resizing: null });
    // The system's pointer settings; where the desktop has none, the reason shows instead.
    const openSettings = () =>
      void openExternal(POINTER_SETTINGS_URL).catch((err: unknown) =>
        app().toast(errorText(err), "x"),
      );
    const action =
      app().info.os === "win"
        ? { label: translate("set.openSystem"), run: openSettings }
        : undefined;
    app().toast(errorText(e), "x", action);
  }
}

/** The applied skin's colours, for tinting the effects. */
export async function loadPalette(id: string): Promise<void> {
  const detail = await fetchCached(`detail:${id}`, () => api.detail(id), 300_000);
  const arrow = skinStates(detail, viewPlatform()).find((s) => s.key === "arrow");
  const palette = arrow ? await tryonApi.palette(arrow.url) : null;
  useSettingsStore.getState().set({ palette });
}
