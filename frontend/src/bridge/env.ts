import { hasShell } from "./transport";
import type { OsName } from "./types";

/** Whether the page runs inside the desktop shell; fixed for the page's lifetime. */
export const isDesktop: boolean = hasShell();

/** The platform the browser runs on, from its user agent. */
export function detectOs(userAgent?: string): OsName {
  const ua = (
    userAgent ?? (typeof navigator !== "undefined" ? navigator.userAgent : "")
  ).toLowerCase();
  if (ua.includes("mac")) return "mac";
  if (ua.includes("win")) return "win";
  return "linux";
}
