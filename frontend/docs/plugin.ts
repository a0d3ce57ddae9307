// `virtual:docs`: the embedded documents, read from frontend/docs and sanitised at build time.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import type { Plugin } from "vite";
import { guideLanguages, legalIds, sanitizeGuide, sanitizeLegal } from "./sanitize.mjs";

const ID = "virtual:docs";
const RESOLVED = "\0" + ID;

export function embeddedDocs(dir: string): Plugin {
  const file = (...parts: string[]) => resolve(dir, ...parts);
  return {
    name: "lumetto-docs",
    resolveId: (id) => (id === ID ? RESOLVED : undefined),
    load(id) {
      if (id !== RESOLVED) return undefined;
      const legal: Record<string, string> = {};
      for (const doc of legalIds()) {
        this.addWatchFile(file("legal", doc + ".html"));
        legal[doc] = sanitizeLegal(readFileSync(file("legal", doc + ".html"), "utf8"));
      }
      const guide: Record<string, string> = {};
      for (const lang of guideLanguages()) {
        this.addWatchFile(file("guide", lang + ".html"));
        guide[lang] = sanitizeGuide(readFileSync(file("guide", lang + ".html"), "utf8"));
      }
      return `export const legal = ${JSON.stringify(legal)};\nexport const guide = ${JSON.stringify(guide)};\n`;
    },
  };
}
