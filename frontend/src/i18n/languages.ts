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

// The separator each language writes between the items of a plain list of names; Intl's
// list formats add "and" or drop the separator altogether in Chinese and Japanese.
const LIST_SEPARATORS: Readonly<Record<Lang, string>> = {
  "zh-CN": "、",
  "zh-TW": "、",
  en: ", ",
  ja: "、",
  ru: ", ",
};

/** Names joined as a list in the given language (the fallback language's way for others). */
export function joinList(items: readonly string[], lang: string): string {
  return items.join(LIST_SEPARATORS[lang as Lang] ?? LIST_SEPARATORS[FALLBACK_LANG]);
}

export function languageLabel(code: string): string {
  return LANGUAGES.find((l) => l.code === code)?.label ?? code;
}
