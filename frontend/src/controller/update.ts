import { api } from "../api/endpoints";
import { updaterApi } from "../bridge";
import { isDesktop } from "../bridge/env";
import { translate } from "../i18n";
import { useAppStore, type UpdateState } from "../stores/app";

const app = () => useAppStore.getState();

function patchUpdate(partial: Partial<UpdateState>): void {
  app().patch({ update: { ...app().update, ...partial } });
}

/** Asks the back end for an update; a manual check tells the user its outcome. */
export async function checkUpdate(manual = false): Promise<void> {
  if (!isDesktop) {
    if (manual) app().toast(translate("err.desktopOnly"), "info");
    return;
  }
  const phase = app().update.phase;
  if (phase === "downloading" || phase === "ready") {
    if (manual) app().patch({ modal: "update" });
    return;
  }
  try {
    const info = await updaterApi.check();
    if (!info) {
      patchUpdate({ info: null, phase: "idle" });
      if (manual) app().toast(translate("toast.upToDate"), "check");
      return;
    }
    patchUpdate({ info, phase: "available", downloaded: 0, total: null });
    const { update, modal } = app();
    if (manual || update.required || (update.dismissed !== info.version && modal === null)) {
      app().patch({ modal: "update" });
    }
  } catch (e) {
    if (manual) app().toast(translate("upd.checkFailed"), "x");
    else console.warn("update check failed", e);
  }
}

/** Downloads and starts the pending update. */
export async function installUpdate(): Promise<void> {
  patchUpdate({ phase: "downloading", downloaded: 0, total: null });
  const off = await updaterApi.onProgress((p) =>
    patchUpdate({ downloaded: p.downloaded, total: p.total }),
  );
  try {
    await updaterApi.install();
    patchUpdate({ phase: "ready" });
  } catch (e) {
    console.warn("update install failed", e);
    patchUpdate({ phase: "error" });
    // Keeps a fresh pending update in the back end, so the dialog's retry can install again.
    await updaterApi.check().catch(() => null);
  } finally {
    off();
  }
}

/** The platform refused this version (HTTP 405): the update becomes required. */
export function forceUpdate(): void {
  if (app().update.required) return;
  patchUpdate({ required: true });
  app().patch({ modal: "update" });
  void checkUpdate(false);
}

/** Whether the catalogue holds a newer version of the applied skin. */
export async function checkAppliedUpdate(): Promise<void> {
  const applied = app().status.applied;
  if (!applied || applied.version === null || applied.version === undefined) {
    app().patch({ appliedUpdate: null });
    return;
  }
  try {
    const detail = (await api.detail(applied.id)) as { cursors?: { version?: unknown } };
    const v = detail?.cursors?.version;
    const latest = typeof v === "number" ? v : 1;
    if (app().status.applied?.id !== applied.id) return;
    app().patch({ appliedUpdate: latest > applied.version ? latest : null });
  } catch {
    // Background check; the next one may succeed.
  }
}

/** Restarts into the installed update. */
export function restartForUpdate(): Promise<void> {
  return updaterApi.restart();
}

/** Closes the update dialog and puts off the offered version. */
export function dismissUpdate(): void {
  const offered = app().update.info?.version ?? null;
  patchUpdate({ dismissed: offered });
  app().patch({ modal: null });
}
