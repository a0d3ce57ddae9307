import { desktopOnly, on } from "./calls";
import { isDesktop } from "./env";
import { invoke, type Unlisten } from "./transport";
import type { CursorStatus, SkinItem } from "./types";

export const cursorApi = {
  status(): Promise<CursorStatus> {
    if (isDesktop) return invoke<CursorStatus>("cursor_status");
    return Promise.resolve({ applied: null, scale: null });
  },
  apply(item: SkinItem): Promise<CursorStatus> {
    return isDesktop
      ? invoke<CursorStatus>("cursor_apply", item as unknown as Record<string, unknown>)
      : desktopOnly();
  },
  restore(): Promise<CursorStatus> {
    return isDesktop ? invoke<CursorStatus>("cursor_restore") : desktopOnly();
  },
  setScale(scale: number): Promise<CursorStatus> {
    return isDesktop ? invoke<CursorStatus>("cursor_set_scale", { scale }) : desktopOnly();
  },
  onProgress(cb: (stage: string) => void): Promise<Unlisten> {
    return on<string>("cursor:progress", cb);
  },
  onDownload(cb: (received: number, total: number) => void): Promise<Unlisten> {
    return on<[number, number]>("cursor:download", (p) => cb(p[0], p[1]));
  },
};
