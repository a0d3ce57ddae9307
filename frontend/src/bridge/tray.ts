import { noop } from "./calls";
import { isDesktop } from "./env";
import { invoke, listen, type Unlisten } from "./transport";
import type { TrayState, TraySync } from "./types";

export type TrayAction = "fx" | "restore";

export const trayApi = {
  async sync(sync: TraySync): Promise<null> {
    return isDesktop ? invoke<null>("tray_sync", { sync }) : null;
  },
  /** Whether the shell built a tray, and else why not. */
  async state(): Promise<TrayState> {
    return isDesktop ? invoke<TrayState>("tray_state") : { present: true, reason: null };
  },
  async setCloseToTray(enabled: boolean): Promise<null> {
    return isDesktop ? invoke<null>("app_set_close_to_tray", { enabled }) : null;
  },
  async onAction(cb: (action: TrayAction) => void): Promise<Unlisten> {
    if (!isDesktop) return noop;
    const offFx = listen("tray:fx", () => cb("fx"));
    const offRestore = listen("tray:restore", () => cb("restore"));
    return () => {
      offFx();
      offRestore();
    };
  },
};
