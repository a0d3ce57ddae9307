// The AI studio's two platform tasks (candidate pointers, then the whole skin) and their poll.
import { api } from "../../api/endpoints";
import { ApiError } from "../../api/envelope";
import type { FileLike } from "../../api/request";
import type { AiStyle } from "../../stores/settings";
import type { CardItem } from "../shared/cards";

export const AI_POLL_MS = 2000;
export const AI_REF_MAX_BYTES = 10_485_760;
export const AI_REF_ACCEPT = ".png,.jpg,.jpeg,.webp,.gif";
export const AI_IDEA_MAX = 120;

export const AI_STYLES: readonly { id: AiStyle; label: string }[] = [
  { id: "cute", label: "ai.styleCute" },
  { id: "cyber", label: "ai.styleCyber" },
  { id: "pixel", label: "ai.stylePixel" },
  { id: "flat", label: "ai.styleFlat" },
  { id: "jelly", label: "ai.styleJelly" },
];

export interface AiTask {
  taskId: string;
  kind?: string;
  status?: string;
  progress?: number;
  result?: unknown;
  errorCode?: string | null;
  idea?: string;
}

export interface AiCandidate {
  id: string;
  taskId: string;
  index: number;
  preview: string;
}

export interface AiResult {
  taskId: string;
  detail: unknown;
}

export type OnProgress = (fraction: number, task: AiTask) => void;

export function abortError(): DOMException {
  return new DOMException("The AI run was stopped", "AbortError");
}

export function isAbortError(e: unknown): boolean {
  return e instanceof DOMException && e.name === "AbortError";
}

function throwIfAborted(signal: AbortSignal): void {
  if (signal.aborted) throw abortError();
}

/** Waits `ms`, or ends at once with an abort error when the signal is aborted. */
export function waitOrAbort(ms: number, signal: AbortSignal): Promise<void> {
  return new Promise((resolve, reject) => {
    if (signal.aborted) return reject(abortError());
    const onAbort = () => {
      clearTimeout(timer);
      reject(abortError());
    };
    const timer = setTimeout(() => {
      signal.removeEventListener("abort", onAbort);
      resolve();
    }, ms);
    signal.addEventListener("abort", onAbort, { once: true });
  });
}

export function aiTaskError(task: AiTask): ApiError {
  return new ApiError("", 422, { taskId: task.taskId }, task.errorCode || "AI_FAILED");
}

/** A refusal ends the poll; no connection or a server error is tried again. */
function isRefusal(e: unknown): boolean {
  return e instanceof ApiError && e.status !== 0 && e.status < 500;
}

/**
 * Polls a task until it is done or failed. The signal is checked before each request and again
 * after every await, so a page that was left sends no further poll and gets no late progress.
 */
export async function pollAiTask(
  taskId: string,
  onProgress: OnProgress,
  signal: AbortSignal,
): Promise<AiTask> {
  for (;;) {
    throwIfAborted(signal);
    let task: AiTask;
    try {
      task = (await api.aiTask(taskId)) as unknown as AiTask;
    } catch (e) {
      throwIfAborted(signal);
      if (isRefusal(e)) throw e;
      await waitOrAbort(AI_POLL_MS, signal);
      continue;
    }
    throwIfAborted(signal);
    onProgress(Number(task.progress ?? 0) / 100, task);
    if (task.status === "done") return task;
    if (task.status === "failed") throw aiTaskError(task);
    await waitOrAbort(AI_POLL_MS, signal);
  }
}

/** The candidates of a finished candidates task; none when its result is not a list. */
export function candidatesOf(task: AiTask): AiCandidate[] {
  if (!Array.isArray(task.result)) return [];
  return task.result
    .filter((r): r is { index: number; url: string } => typeof r === "object" && r !== null)
    .map((r) => ({
      id: `${task.taskId}:${r.index}`,
      taskId: task.taskId,
      index: Number(r.index),
      preview: String(r.url ?? ""),
    }));
}

export async function requestCandidates(
  idea: string,
  style: AiStyle | null,
  reference: FileLike | null,
  onProgress: OnProgress,
  signal: AbortSignal,
): Promise<AiCandidate[]> {
  throwIfAborted(signal);
  const taskId = await api.aiCandidates(idea.trim(), style ?? "", reference);
  throwIfAborted(signal);
  return candidatesOf(await pollAiTask(taskId, onProgress, signal));
}

/** The skin a finished generation task made, looked up in the catalogue. */
export async function resultOf(task: AiTask, signal: AbortSignal): Promise<AiResult> {
  const r = task.result;
  const cursorId =
    typeof r === "object" && r !== null && !Array.isArray(r)
      ? (r as { cursorId?: unknown }).cursorId
      : undefined;
  if (cursorId === undefined || cursorId === null || cursorId === "") {
    throw new ApiError("", 422, { taskId: task.taskId }, "AI_FAILED");
  }
  const detail = await api.detail(String(cursorId));
  throwIfAborted(signal);
  return { taskId: task.taskId, detail };
}

export async function generateFromCandidate(
  candidate: AiCandidate,
  onProgress: OnProgress,
  signal: AbortSignal,
): Promise<AiResult> {
  throwIfAborted(signal);
  const taskId = await api.aiGenerate(candidate.taskId, candidate.index);
  throwIfAborted(signal);
  const task = await pollAiTask(taskId, onProgress, signal);
  return resultOf(task, signal);
}

const REF_NAME = /\.(png|jpe?g|webp|gif)$/i;
const REF_TYPES = new Set(["image/png", "image/jpeg", "image/webp", "image/gif"]);

/** Why a reference image is refused (a dictionary key), or null when it can be sent. */
export function refImageProblem(file: { name: string; type: string; size: number }): string | null {
  if (!REF_NAME.test(file.name) && !REF_TYPES.has(file.type)) return "ai.refType";
  if (file.size > AI_REF_MAX_BYTES) return "ai.refTooLarge";
  return null;
}

/** A work of the AI studio as a catalogue card: the maker is the signed-in user. */
export function aiWorkCard(
  work: Record<string, unknown>,
  user: { nickName?: string; avatarUrlSmall?: string } | null,
): CardItem {
  return {
    id: work.id as string | number,
    name: work.name as string | undefined,
    coverUrl: work.coverUrl as string | undefined,
    userId: work.userId,
    downloadCount: work.downloadCount as number | undefined,
    nickName: user?.nickName ?? "",
    avatarUrl: (user?.avatarUrlSmall ?? null) as unknown as string | undefined,
  };
}
