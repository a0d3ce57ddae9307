import { DesktopOnlyError, normalizeError } from "../bridge/errors";
import { i18n } from "./instance";

// Chinese server messages are shown as they are, but only to a Chinese UI.
const HAN = /[\u4e00-\u9fa5]/;

/** The dictionary text for any failure: chosen by kind, status and code, never by raw text. */
export function errorText(error: unknown): string {
  const t = i18n.t.bind(i18n);
  if (error instanceof DesktopOnlyError) return t("err.desktopOnly");
  const e = normalizeError(error);
  switch (e.kind) {
    case "network":
      return t("err.network");
    case "unsupported":
      return t("err.desktopOnly");
    case "cursor":
    case "io":
      return t("err.apply");
    case "invalid":
      return t("err.invalid", { detail: e.message });
    case "api": {
      if (e.code && i18n.exists("err.code." + e.code)) return t("err.code." + e.code);
      if (e.status === 401) return t("err.login");
      if (e.status === 405) return t("err.outdated");
      if (e.status === 429) return t("err.busy");
      if (e.status !== null && e.status >= 500) return t("err.server");
      if ((i18n.language ?? "").startsWith("zh") && HAN.test(e.message)) return e.message;
      break;
    }
  }
  return t("err.failed");
}

/** Upload failures name the two transfer errors of the platform client before anything else. */
export function uploadErrorText(error: unknown): string {
  const e = normalizeError(error);
  if (e.kind === "network" && e.message.includes("upload stalled")) return i18n.t("up.stalled");
  if (e.kind === "network" && e.message.includes("no response")) return i18n.t("up.noResponse");
  return errorText(error);
}
