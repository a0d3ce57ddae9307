// Web API calls: the bridge passes them to the platform; this module reads the reply envelope.
import { normalizeError } from "../bridge/errors";
import { draftApi } from "../bridge/draft";
import { webApi } from "../bridge/webApi";
import type { ApiResponse, FileLike } from "../bridge/types";
import { ApiError, readEnvelope, readUploadReply, type ApiResult } from "./envelope";

export type { FileLike };
export type QueryValue = string | number | boolean | null | undefined;

export interface ApiRequestOptions {
  query?: Record<string, QueryValue>;
  body?: unknown;
  sign?: Record<string, unknown> | null;
}

/** Query members without null, undefined or empty values, each as text. */
export function cleanQuery(query?: Record<string, QueryValue>): Record<string, string> {
  const out: Record<string, string> = {};
  if (!query) return out;
  for (const [k, v] of Object.entries(query)) {
    if (v === null || v === undefined || v === "") continue;
    out[k] = String(v);
  }
  return out;
}

/** A call that gave no reply at all is ApiError status 0. */
async function reach(call: () => Promise<ApiResponse>): Promise<ApiResponse> {
  try {
    return await call();
  } catch (e) {
    throw new ApiError(normalizeError(e).message, 0);
  }
}

export async function apiRequest<T = unknown>(
  method: "GET" | "POST",
  path: string,
  options: ApiRequestOptions = {},
): Promise<ApiResult<T>> {
  const reply = await reach(() =>
    webApi.request({
      method,
      path,
      query: cleanQuery(options.query),
      body: options.body ?? null,
      sign: options.sign ?? null,
    }),
  );
  return readEnvelope<T>(reply);
}

export async function apiUpload<T = unknown>(
  path: string,
  fields: Record<string, unknown>,
  file: FileLike,
  field = "file",
): Promise<ApiResult<T>> {
  const reply = await reach(() => webApi.upload(path, fields, file, field));
  return readEnvelope<T>(reply);
}

/** Uploads the draft (cover first) and answers the new upload's id. */
export async function uploadDraft(...args: Parameters<typeof draftApi.upload>): Promise<string> {
  return readUploadReply(await draftApi.upload(...args));
}
