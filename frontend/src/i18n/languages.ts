import type { Lang } from "../stores/settings";

/** The five UI languages in menu order, each labelled in its own language. */
export const LANGUAGES: readonly { code: Lang; label: string }[] = [
  { code: "zh-CN", label: "简体中文" },
  { code: "zh-TW", label: "繁體中文" },
  { code: "en", label: "English" },
  { code: "ja", label: "日本語" },
  { code: "ru", label: "Русский" },
];

export const FALLBACK_LANG: Lang = "zh-CN";

export function languageLabel(code: string): string {
  return LANGUAGES.find((l) => l.code === code)?.label ?? code;
}
