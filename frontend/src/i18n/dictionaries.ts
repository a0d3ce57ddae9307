import type { Lang } from "../stores/settings";
import en from "./dict/en";
import ja from "./dict/ja";
import ru from "./dict/ru";
import zhCN from "./dict/zh-CN";
import zhTW from "./dict/zh-TW";

export type Dictionary = Record<string, string>;

export const DICTIONARIES: Readonly<Record<Lang, Dictionary>> = {
  "zh-CN": zhCN,
  "zh-TW": zhTW,
  en,
  ja,
  ru,
};
