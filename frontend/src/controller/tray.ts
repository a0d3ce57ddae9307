import { trayApi } from "../bridge";
import type { TrayState, TraySync } from "../bridge/types";
import { i18n, translate } from "../i18n";
import { useAppStore } from "../stores/app";
import { useSettingsStore } from "../stores/settings";
import { restoreCursors } from "./cursor";

export function traySyncValue(): TraySync {
  return {
    show: translate("tray.show"),
    fx: translate("nav.effects"),
    restore: translate("side.restore"),
    quit: translate("tray.quit"),
    tooltip: translate("app.name"),
    fxEnabled: useSettingsStore.getState().fx.enabled,
    canRestore: useAppStore.getState().status.applied !== null,
  };
}

/** Whether the desktop has the tray; a failed question counts as a tray, as before. */
export async function trayState(): Promise<TrayState> {
  try {
    const s = await trayApi.state();
    if (s && typeof s.present === "boolean") return s;
  } catch {
    // below
  }
  return { present: true, reason: null };
}

/** Sends the tray its labels and states; the tray is background work, failures are ignored. */
export async function syncTray(): Promise<void> {
  try {
    await trayApi.sync(traySyncValue());
  } catch {
    // The tray may be missing; nothing to tell the user.
  }
}

function pushCloseToTray(): void {
  trayApi.setCloseToTray(useSettingsStore.getState().closeToTray).catch(() => null);
}

let wired = false;

/** Keeps the tray in step with the language, the effects switch and the applied skin. */
export async function wireTray(): Promise<void> {
  if (wired) return;
  wired = true;
  void syncTray();
  pushCloseToTray();
  i18n.on("languageChanged", () => void syncTray());
  useSettingsStore.subscribe((s, prev) => {
    if (s.fx.enabled !== prev.fx.enabled) void syncTray();
    if (s.closeToTray !== prev.closeToTray) pushCloseToTray();
  });
  useAppStore.subscribe((s, prev) => {
    if (s.status.applied !== prev.status.applied) void syncTray();
  });
  await trayApi.onAction((action) => {
    if (action === "fx") {
      const settings = useSettingsStore.getState();
      settings.setFx({ enabled: !settings.fx.enabled });
    } else if (action === "restore") {
      void restoreCursors();
    }
  });
}
