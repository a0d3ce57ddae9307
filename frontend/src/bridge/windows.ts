// The page's own window and the system opener.
import { isDesktop } from "./env";
import { noop } from "./calls";
import { invoke, listen, type Unlisten } from "./transport";
import type { EditMenuLabels } from "./types";
import { WINDOW_COMMANDS } from "./windowNames";

/** Lazily loaded page modules (the window controls and the opener). */
export const lazyModules = {
  window: () => import("./window"),
  opener: () => import("./opener"),
};

export const windowApi = {
  async show(): Promise<void> {
    if (isDesktop) await (await lazyModules.window()).show();
  },
  async minimize(): Promise<void> {
    if (isDesktop) await (await lazyModules.window()).minimize();
  },
  async toggleMaximize(): Promise<void> {
    if (isDesktop) await (await lazyModules.window()).toggleMaximize();
  },
  async close(): Promise<void> {
    if (isDesktop) await (await lazyModules.window()).close();
  },
  /** Called directly, not through the lazy module: the press must reach the shell while the
   *  button is still down. */
  startDragging(): Promise<void> {
    if (!isDesktop) return Promise.resolve();
    return invoke<void>(WINDOW_COMMANDS.startDragging);
  },
  /** The labels of a text field's editing menu, in every window of the program. */
  async setEditLabels(labels: EditMenuLabels): Promise<null> {
    return isDesktop ? invoke<null>("app_set_edit_labels", { labels }) : null;
  },
  /** The shell's word that the page's window was hidden or minimised, or is on screen again. */
  async onShown(cb: (shown: boolean) => void): Promise<Unlisten> {
    if (!isDesktop) return noop;
    return listen<{ shown?: unknown }>("window:shown", (p) => cb(p?.shown !== false));
  },
};

export async function openExternal(url: string): Promise<void> {
  if (isDesktop) {
    await (await lazyModules.opener()).openUrl(url);
    return;
  }
  window.open(url, "_blank", "noopener");
}
