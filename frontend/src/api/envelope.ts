import { ApiError } from "../bridge/errors";
import type { ApiResponse } from "../bridge/types";

// The error class lives with the bridge, which reports failed calls; it is this module's too.
export { ApiError };

export interface ApiResult<T = unknown> {
  data: T;
  msg: string;
}

let outdatedHandler: (() => void) | null = null;

/** Registers the one handler called for every HTTP 405 reply (this version is refused). */
export function setOutdatedHandler(handler: (() => void) | null): void {
  outdatedHandler = handler;
}

function text(v: unknown): string | null {
  return typeof v === "string" ? v : null;
}

/** Reads the platform's reply envelope; a body whose success is true wins whatever the status. */
export function readEnvelope<T = unknown>(reply: ApiResponse): ApiResult<T> {
  if (reply.status === 405 && outdatedHandler) outdatedHandler();
  const body =
    typeof reply.body === "object" && reply.body !== null
      ? (reply.body as Record<string, unknown>)
      : {};
  const msg = text(body.msg) ?? text(body.message) ?? "";
  if (body.success === true) {
    const data = body.data === undefined || body.data === null ? {} : body.data;
    return { data: data as T, msg };
  }
  const data = body.data === undefined ? null : body.data;
  throw new ApiError(msg, reply.status, data, text(body.code));
}

/**
 * Reads the final reply of an upload (`draft_upload`): the platform took it only with status 200,
 * success true and a non-empty `uploadId`, as the back end judges before it marks the draft. A
 * success envelope under another status, or one without an id, throws `ApiError` with that status.
 */
export function readUploadReply(reply: ApiResponse): string {
  const { data, msg } = readEnvelope<unknown>(reply);
  const id =
    typeof data === "object" && data !== null ? (data as Record<string, unknown>).uploadId : null;
  if (reply.status !== 200 || typeof id !== "string" || id === "") {
    const body = reply.body as Record<string, unknown>;
    throw new ApiError(msg, reply.status, data, text(body.code));
  }
  return id;
}
