// The creation studio's draft as the upload editor uses it: every edit goes to the back end,
// which answers the whole draft again.
import { api } from "../api/endpoints";
import { uploadDraft } from "../api/request";
import { draftApi, fileExt } from "../bridge/draft";
import { useCoverStore } from "../stores/cover";
import type { DraftView, FileLike, PackPick, PackScanView, TryonFrames } from "../bridge/types";

export { draftFrameUrl, fileExt } from "../bridge/draft";

/**
 * Whether an answer may replace the draft on show. Commands are not queued, so answers can
 * arrive out of order: one of an older session, or of the same session at a lower revision,
 * was overtaken by an answer already shown and is dropped.
 */
export function isCurrentAnswer(shown: DraftView | null, answer: DraftView): boolean {
  if (!shown) return true;
  if (answer.session !== shown.session) return answer.session > shown.session;
  return answer.revision >= shown.revision;
}

/** Files that go to the pack scan rather than into one state. */
export function isPackImport(files: readonly { name: string }[]): boolean {
  if (files.length > 1) return true;
  const ext = files.length === 1 ? fileExt(files[0].name) : "";
  return ext === "cape" || ext === "zip" || ext === "inf";
}

/** The image pixel under a client point of a box showing a `size`-pixel state. */
export function hotspotAt(
  cx: number,
  cy: number,
  box: { left: number; top: number; width: number; height: number },
  size: number,
): [number, number] {
  const clamp = (v: number) => Math.min(Math.max(v, 0), size - 1);
  return [
    clamp(Math.floor(((cx - box.left) / box.width) * size)),
    clamp(Math.floor(((cy - box.top) / box.height) * size)),
  ];
}

export const viewDraft = () => draftApi.view();
export const newDraft = () => draftApi.create();
export const importStateFile = (file: FileLike & { name: string }, key: string) =>
  draftApi.importFile(file, key);
export const scanPack = (files: (FileLike & { name: string })[]): Promise<PackScanView> =>
  draftApi.scanPack(files);
export const applyPack = (picks: PackPick[], merge: boolean) => draftApi.applyPack(picks, merge);
export const cancelPack = () => draftApi.cancelPack();
export const copyState = (from: string, to: string) => draftApi.copy(from, to);
export const removeState = (key: string) => draftApi.remove(key);
export const setHotspot = (key: string, x: number, y: number) => draftApi.hotspot(key, x, y);
export const setFrameMs = (key: string, ms: number) => draftApi.frameMs(key, ms);
export const setDraftMeta = (name: string, description: string, tagIds: string[]) =>
  draftApi.meta(name, description, tagIds);
export const draftTryon = (px: number): Promise<TryonFrames[]> => draftApi.tryon(px);
export const uploadDraftSet = uploadDraft;

interface UploadPack {
  packUrl: string;
  name?: string;
  description?: string;
  tagIds?: string[] | null;
  coverUrl?: string | null;
}

/** Downloads an earlier upload into a new draft whose cover store remembers the upload's cover. */
export async function openUploadForEdit(uploadId: string): Promise<DraftView> {
  const pack = (await api.uploadPack(uploadId)) as unknown as UploadPack;
  const draft = await draftApi.openUpload(
    uploadId,
    pack.packUrl,
    pack.name ?? "",
    pack.description ?? "",
    (pack.tagIds ?? []).map(String),
  );
  useCoverStore.getState().reset(String(draft.session), pack.coverUrl ?? null);
  return draft;
}
