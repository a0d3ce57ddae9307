// What a skin's name should not be, and how an imported pack's name is cleaned into one.

export type NameProblem =
  "garbled" | "placeholder" | "noText" | "file" | "source" | "generic" | "underscore";

/** Text mangled by a wrong decoding: replacement or control characters, box drawing, or Latin-1 soup. */
export function isGarbled(text: string): boolean {
  // eslint-disable-next-line no-control-regex
  if (/[\uFFFD\u0000-\u001F\u007F\u2500-\u257F]/u.test(text)) return true;
  const points = [...text];
  const latin1 = points.filter((c) => c >= "\u00C0" && c <= "\u00FF").length;
  return latin1 >= 3 && latin1 >= 0.3 * points.length;
}

const FILE_EXT = /\.(cur|ani|png|gif|jpg|jpeg|webp|ico|cape|zip|rar|7z|inf)$/i;
const SOURCE = /主题之家|主題之家|美化之家|www\.|https?:|\.(com|cn|net)\b/i;
const GENERIC_WORDS =
  "鼠标指针|鼠标光标|鼠標指針|滑鼠指標|滑鼠游標|光标|光標|游標|指针|指標|鼠标|鼠標|" +
  "mouse\\s*(?:cursors?|pointers?)|cursors?|カーソル|マウスポインター|курсоры|курсор|указатель мыши";
const GENERIC_END = new RegExp(`\\s*(?:${GENERIC_WORDS})$`, "iu");

export function nameProblem(raw: string): NameProblem | null {
  const name = raw.trim();
  if (!name) return null;
  if (isGarbled(name)) return "garbled";
  const lower = name.toLowerCase();
  if (
    ["imported", "untitled", "new"].includes(lower) ||
    name === "无标题" ||
    name === "無標題" ||
    name.startsWith("未命名") ||
    name.startsWith("新建")
  )
    return "placeholder";
  if (!/\p{L}/u.test(name)) return "noText";
  if (FILE_EXT.test(name) || name.includes("\\") || name.includes("/")) return "file";
  if (SOURCE.test(name)) return "source";
  if (GENERIC_END.test(name)) return "generic";
  if (name.includes("_")) return "underscore";
  return null;
}

const SOURCE_ALL = new RegExp(SOURCE.source, "gi");

/** A pack's name made fit to stand as the skin's name; empty when nothing fit remains. */
export function cleanPackName(text: string): string {
  const parts = text.split(/[\\/]/).filter((p) => p.trim() !== "");
  let s = parts.length ? parts[parts.length - 1] : "";
  s = s.replace(/^\s*[[【(（][^\]】)）]*[\]】)）]\s*/u, "");
  s = s.replace(FILE_EXT, "");
  s = s.replace(SOURCE_ALL, " ");
  for (;;) {
    const next = s.replace(GENERIC_END, "").trim();
    if (next === s) break;
    s = next;
  }
  s = s.replace(/_+/g, " ").replace(/\s+/g, " ").trim();
  return nameProblem(s) ? "" : s;
}
