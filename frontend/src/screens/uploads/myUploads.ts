// The user's uploads as the platform keeps them: build progress, review state, and what each
// state allows.
import { useEffect } from "react";
import { cacheKeys, cacheLifetimes } from "../../api/cache";
import { api } from "../../api/endpoints";
import { useCachedValue } from "../../api/hooks";

export type Review = "none" | "pending" | "listed" | "rejected" | "delisted" | "revoked";

export interface UploadItem {
  id: string | number;
  name?: string;
  coverUrl?: string | null;
  status?: "queued" | "running" | "done" | "failed";
  progress?: number;
  errorCode?: string | null;
  cursorId?: string | number | null;
  review?: Review;
  reviewReason?: string | null;
  edit?: string | null;
  editReason?: string | null;
}

export interface MyUploads {
  list: UploadItem[];
  total: number;
  limit: number;
}

export const POLL_MS = 2000;

export const isProcessing = (i: UploadItem) => i.status === "queued" || i.status === "running";
export const isInReview = (i: UploadItem) => i.review === "pending" || i.edit === "pending";
export const isReady = (i: UploadItem) =>
  i.status === "done" && i.cursorId !== undefined && i.cursorId !== null && i.cursorId !== "";
export const canSubmit = (i: UploadItem) =>
  isReady(i) && ["none", "rejected", "delisted", "revoked"].includes(i.review ?? "none");
export const isEditShown = (i: UploadItem) => i.edit === "pending" || i.edit === "rejected";

export const REVIEW_ICONS = {
  none: "user",
  pending: "clock",
  listed: "check",
  rejected: "x",
  delisted: "minus",
  revoked: "minus",
} as const;

/** The actions a row offers, in their order. */
export function rowActions(
  i: UploadItem,
): ("apply" | "submit" | "discard" | "withdraw" | "edit" | "delete")[] {
  const out: ("apply" | "submit" | "discard" | "withdraw" | "edit" | "delete")[] = [];
  const processing = isProcessing(i);
  if (isReady(i)) out.push("apply");
  if (canSubmit(i)) out.push("submit");
  if (isEditShown(i)) out.push("discard");
  if (i.review === "pending" && !processing) out.push("withdraw");
  if (!processing) out.push("edit");
  if (i.review !== "listed" && !processing) out.push("delete");
  return out;
}

/** The signed-in user's uploads; reloads every 2 s while any of them is being processed. */
export function useMyUploads(enabled: boolean) {
  const value = useCachedValue<MyUploads>(
    enabled ? cacheKeys.uploadMine : null,
    async () => (await api.uploadMine(1)) as unknown as MyUploads,
    cacheLifetimes.uploadMine,
  );
  const processing = !!value.data?.list?.some(isProcessing);
  const { reload } = value;
  useEffect(() => {
    if (!processing) return;
    const timer = setInterval(reload, POLL_MS);
    return () => clearInterval(timer);
  }, [processing, reload]);
  return { ...value, processing };
}
