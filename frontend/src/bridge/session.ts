import { desktopOnly } from "./calls";
import { detectOs, isDesktop } from "./env";
import { invoke } from "./transport";
import type { AppInfo, SessionInfo } from "./types";

export const sessionApi = {
  async get(): Promise<SessionInfo> {
    if (isDesktop) return invoke<SessionInfo>("session_get");
    try {
      const res = await fetch("/__bridge/session");
      const v = (await res.json()) as Partial<SessionInfo> | null;
      return { loggedIn: v?.loggedIn === true, migrated: v?.migrated === true };
    } catch {
      return { loggedIn: false, migrated: false };
    }
  },
  set(token: string): Promise<null> {
    return isDesktop ? invoke<null>("session_set", { token }) : desktopOnly();
  },
  async clear(): Promise<null> {
    return isDesktop ? invoke<null>("session_clear") : null;
  },
};

export function appInfo(): Promise<AppInfo> {
  if (isDesktop) return invoke<AppInfo>("app_info");
  return Promise.resolve({
    version: "dev",
    os: detectOs(),
    osVersion: "",
    arch: "",
    selftest: false,
  });
}
