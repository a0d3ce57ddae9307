// The review of a scanned pack: which file plays which state, what the user changed, and what
// is sent when the picks are confirmed.
import type { CursorRoleKey } from "../../bridge/types";

export interface PackFile {
  name: string;
  frames: number;
  size: number;
  preview: string | null;
  error: string | null;
}

export interface PackScan {
  name: string;
  files: PackFile[];
  proposal: { state: string; file: number; via: "inf" | "name" | "cape" | null }[];
  existing: string[];
}

export type PackMode = "fill" | "replace";

/** Picks in order: a changed pick keeps its place, a new one goes last. */
export type Picks = [string, number][];

export function initialPicks(scan: PackScan): Picks {
  const out: Picks = [];
  for (const p of scan.proposal) setPick(out, p.state, p.file);
  return out;
}

export function setPick(picks: Picks, key: string, file: number | null): Picks {
  const at = picks.findIndex(([k]) => k === key);
  if (file === null) {
    if (at >= 0) picks.splice(at, 1);
  } else if (at >= 0) picks[at] = [key, file];
  else picks.push([key, file]);
  return picks;
}

export const initialMode = (scan: PackScan): PackMode =>
  scan.existing.length ? "fill" : "replace";

export function isKept(scan: PackScan, mode: PackMode, key: string): boolean {
  return mode === "fill" && scan.existing.includes(key);
}

export function picksToSend(scan: PackScan, mode: PackMode, picks: Picks) {
  return picks.filter(([k]) => !isKept(scan, mode, k)).map(([state, file]) => ({ state, file }));
}

export function needArrow(scan: PackScan, mode: PackMode, picks: Picks): boolean {
  return !picks.some(([k]) => k === "arrow") && !isKept(scan, mode, "arrow");
}

export function unusedFiles(scan: PackScan, picks: Picks): PackFile[] {
  const used = new Set(picks.map(([, f]) => f));
  return scan.files.filter((f, i) => !f.error && !used.has(i));
}

export type SummaryKey =
  "pack.summaryBoth" | "pack.summaryCape" | "pack.summaryInf" | "pack.summaryName";

export function summaryKey(scan: PackScan): SummaryKey {
  const via = new Set(scan.proposal.map((p) => p.via));
  if (via.has("cape"))
    return via.has("inf") || via.has("name") ? "pack.summaryBoth" : "pack.summaryCape";
  return via.has("inf") ? "pack.summaryInf" : "pack.summaryName";
}

/** How a row's pick came about: the proposal's own word while it still names the file. */
export function viaOf(scan: PackScan, key: CursorRoleKey, file: number): string | null {
  const proposed = scan.proposal.find((p) => p.state === key);
  if (proposed && proposed.file === file) return proposed.via;
  return "manual";
}
