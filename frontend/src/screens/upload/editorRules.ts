// What the upload editor shows for a draft and its typed metadata: the change and save rule,
// the status line, the upload button and the progress text.
import type { DraftView } from "../../bridge/types";
import { isGarbled, nameProblem, type NameProblem } from "./nameRules";

export const UNTITLED = "Untitled";
export const MAX_NAME = 80;
export const MAX_DESCRIPTION = 4000;
export const MAX_TAGS = 3;
export const META_SAVE_MS = 400;

export interface MetaForm {
  name: string;
  description: string;
  tagIds: string[];
}

/** The name the draft takes from the form: trimmed, "Untitled" when blank. */
export const targetName = (name: string) => name.trim() || UNTITLED;

export function formOf(draft: DraftView): MetaForm {
  return {
    name: draft.name === UNTITLED ? "" : draft.name,
    description: draft.description,
    tagIds: [...draft.tags],
  };
}

/** The form says what the draft already holds (tag order counts). */
export function metaMatches(form: MetaForm, draft: DraftView): boolean {
  return (
    targetName(form.name) === draft.name &&
    form.description === draft.description &&
    JSON.stringify(form.tagIds) === JSON.stringify(draft.tags)
  );
}

export interface CoverChange {
  file: unknown;
  remove: boolean;
}

export const isChanged = (form: MetaForm, draft: DraftView, cover: CoverChange) =>
  !metaMatches(form, draft) || draft.dirty || cover.file !== null || cover.remove;

export interface MetaCheck {
  nameCode: NameProblem | null;
  descGarbled: boolean;
  blocked: boolean;
}

export function checkMeta(form: MetaForm): MetaCheck {
  const nameCode = nameProblem(form.name);
  const descGarbled = isGarbled(form.description);
  return { nameCode, descGarbled, blocked: !form.name.trim() || nameCode !== null || descGarbled };
}

export interface StatusLine {
  key: string;
  args?: Record<string, string>;
  tone: "warn" | "muted";
}

/** The first of the footer's conditions that holds. */
export function statusLine(draft: DraftView, form: MetaForm, saved: boolean): StatusLine {
  const { nameCode, descGarbled } = checkMeta(form);
  if (draft.problem) {
    return draft.states.some((s) => s.key === "arrow")
      ? { key: "err.invalid", args: { detail: draft.problem.message }, tone: "warn" }
      : { key: "up.missingArrow", tone: "warn" };
  }
  if (!form.name.trim()) return { key: "up.needName", tone: "warn" };
  if (nameCode) return { key: `up.nameBad.${nameCode}`, tone: "warn" };
  if (descGarbled) return { key: "up.descBad", tone: "warn" };
  if (saved) return { key: "up.uploadedHint", tone: "muted" };
  if (draft.id) return { key: "up.editDirty", tone: "muted" };
  return { key: "up.ready", tone: "muted" };
}

export interface ButtonInput {
  busy: boolean;
  processing: boolean;
  hasId: boolean;
  problem: boolean;
  metaBlocked: boolean;
  saved: boolean;
  agreed: boolean;
  inReview: boolean;
}

export function uploadButton(b: ButtonInput): { disabled: boolean; icon: string; label: string } {
  const disabled =
    b.busy || b.processing || b.problem || b.metaBlocked || b.saved || !b.agreed || b.inReview;
  const label = b.busy
    ? b.hasId
      ? "up.saving"
      : "up.uploading"
    : b.processing
      ? "up.waitPrevious"
      : b.hasId
        ? "up.saveEdit"
        : "up.upload";
  return { disabled, icon: b.hasId ? "check" : "upload", label };
}

export interface Progress {
  sent: number;
  total: number;
}

/** The bar's width and value, and which text goes under it. */
export function progressView(p: Progress | null): {
  width: number | null;
  value: number | undefined;
  text: "up.preparing" | "up.progress" | "up.waitServer";
  pct: number;
} {
  if (!p || p.total <= 0) return { width: null, value: undefined, text: "up.preparing", pct: 0 };
  const ratio = Math.min(p.sent / p.total, 1);
  return {
    width: ratio * 100,
    value: Math.round(ratio * 100),
    text: p.sent < p.total ? "up.progress" : "up.waitServer",
    pct: Math.floor(ratio * 100),
  };
}

/** The category ids after a box is checked or unchecked; never more than three. */
export function toggleTag(tagIds: readonly string[], id: string, on: boolean): string[] {
  if (!on) return tagIds.filter((t) => t !== id);
  if (tagIds.includes(id) || tagIds.length >= MAX_TAGS) return [...tagIds];
  return [...tagIds, id];
}
