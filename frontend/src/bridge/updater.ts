import { on } from "./calls";
import { isDesktop } from "./env";
import { invoke, type Unlisten } from "./transport";
import type { UpdateInfo, UpdateProgress } from "./types";

export const updaterApi = {
  async check(): Promise<UpdateInfo | null> {
    return isDesktop ? invoke<UpdateInfo | null>("update_check") : null;
  },
  install(): Promise<null> {
    return invoke<null>("update_install");
  },
  restart(): Promise<void> {
    return invoke<void>("update_restart");
  },
  onProgress(cb: (p: UpdateProgress) => void): Promise<Unlisten> {
    return on<UpdateProgress>("update:progress", cb);
  },
};
