import { initReactI18next } from "react-i18next";
import type { Lang } from "../stores/settings";
import { DICTIONARIES } from "./dictionaries";
import { FALLBACK_LANG } from "./languages";
import { i18n } from "./instance";

export { LANGUAGES, FALLBACK_LANG, joinList, languageLabel } from "./languages";
export { DICTIONARIES } from "./dictionaries";
export { errorText, uploadErrorText } from "./errors";

export { i18n };

export type Params = Record<string, string | number>;

/**
 * Sets up the dictionaries. Keys are flat (dots belong to the key), parameters are written
 * "{name}" and inserted as they are: React renders the result as text, so nothing is escaped.
 */
export function initI18n(lang: Lang): Promise<unknown> {
  const resources = Object.fromEntries(
    Object.entries(DICTIONARIES).map(([code, dict]) => [code, { translation: dict }]),
  );
  return i18n.use(initReactI18next).init({
    resources,
    lng: lang,
    fallbackLng: FALLBACK_LANG,
    keySeparator: false,
    nsSeparator: false,
    interpolation: { escapeValue: false, prefix: "{", suffix: "}" },
    returnNull: false,
    initAsync: false,
    showSupportNotice: false,
  });
}

/** A lookup in the current language, for code outside components. */
export function translate(key: string, params?: Params): string {
  return i18n.t(key, params);
}

/** Whether a key has a text in the current language or the fallback. */
export function hasText(key: string): boolean {
  return i18n.exists(key);
}

/** A catalogue tag's label: its dictionary text, or the tag's own (Chinese) name. */
export function tagLabel(name: string): string {
  return i18n.t("tag." + name, { defaultValue: name });
}
