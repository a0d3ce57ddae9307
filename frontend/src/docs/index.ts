// The documents the app carries: four legal texts of the platform (Simplified Chinese only) and
// the creator guide in every interface language.
import { guide, legal } from "virtual:docs";

export type DocId =
  "user-agreement" | "privacy-policy" | "creator-agreement" | "copyright-statement" | "guide";

export const DOC_IDS: readonly DocId[] = [
  "user-agreement",
  "privacy-policy",
  "creator-agreement",
  "copyright-statement",
  "guide",
];

export interface DocText {
  html: string;
  /** The language the text is written in, for the panel's lang attribute. */
  lang: string;
  legal: boolean;
  /** A legal text shown to a reader whose interface is not Chinese. */
  zhOnly: boolean;
}

export function isDocId(id: string): id is DocId {
  return (DOC_IDS as readonly string[]).includes(id);
}

/** The text of a document for an interface language; null for an unknown id. */
export function docText(id: string, uiLang: string): DocText | null {
  if (!isDocId(id)) return null;
  if (id === "guide") {
    const lang = guide[uiLang] !== undefined ? uiLang : "en";
    return { html: guide[lang] ?? "", lang, legal: false, zhOnly: false };
  }
  return { html: legal[id] ?? "", lang: "zh-CN", legal: true, zhOnly: !uiLang.startsWith("zh") };
}

/** What a click on a link inside a document asks for. */
export type DocLink =
  | { kind: "doc"; id: string }
  | { kind: "go"; to: "library-uploads" | "upload" }
  | { kind: "external"; url: string }
  | { kind: "none" };

export function docLink(a: { getAttribute(name: string): string | null }): DocLink {
  const doc = a.getAttribute("data-doc");
  if (doc) return { kind: "doc", id: doc };
  const go = a.getAttribute("data-go");
  if (go === "library-uploads" || go === "upload") return { kind: "go", to: go };
  const href = a.getAttribute("href") ?? "";
  if (href.startsWith("http:") || href.startsWith("https:")) return { kind: "external", url: href };
  return { kind: "none" };
}
