// Copies the platform's legal documents into the front end: node scripts/sync-docs.mjs DIR
// reads DIR/<id>.html for each legal id, keeps only the markup the documents may use and writes
// docs/legal/<id>.html, marked as generated. The build runs it when LUMETTO_LEGAL_DOCS names the
// operator's folder; without one, the sample platform's own texts that are committed stay.
import { readFileSync, writeFileSync } from "node:fs";
import { resolve } from "node:path";
import { GENERATED_MARK, legalIds, sanitizeLegal } from "../docs/sanitize.mjs";

const from = process.argv[2];
if (!from) {
  console.error("usage: node scripts/sync-docs.mjs DIR");
  process.exit(2);
}
const out = resolve(import.meta.dirname, "..", "docs", "legal");
for (const id of legalIds()) {
  const body = sanitizeLegal(readFileSync(resolve(from, id + ".html"), "utf8"));
  if (!body) {
    console.error(`sync-docs: ${id}.html has no text left`);
    process.exit(1);
  }
  writeFileSync(resolve(out, id + ".html"), GENERATED_MARK + "\n" + body + "\n");
}
