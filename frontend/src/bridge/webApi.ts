// The web API pass-through: the shell (or the development bridge) signs and sends the request
// and answers the platform's raw reply; api/ reads the envelope.
import { bytesOf } from "./calls";
import { isDesktop } from "./env";
import { invoke, invokeRaw } from "./transport";
import type { ApiResponse, FileLike } from "./types";

export interface ApiRequestArgs {
  method: "GET" | "POST";
  path: string;
  query: Record<string, string>;
  body: unknown;
  sign: Record<string, unknown> | null;
}

/** The development bridge answers 200 with the ApiResponse, or another status with the failure. */
async function bridgeJson(url: string, init: RequestInit): Promise<ApiResponse> {
  const res = await fetch(url, init);
  const text = await res.text();
  if (res.status !== 200) {
    let failure: unknown = text;
    try {
      failure = JSON.parse(text);
    } catch {
      // keep the plain text
    }
    throw failure;
  }
  return JSON.parse(text) as ApiResponse;
}

export function uploadHeaders(
  path: string,
  fields: Record<string, unknown>,
  file: FileLike,
  field: string,
): Record<string, string> {
  return {
    "x-path": encodeURIComponent(path),
    "x-fields": encodeURIComponent(JSON.stringify(fields)),
    "x-file-field": encodeURIComponent(field),
    "x-file-name": encodeURIComponent(file.name || "file"),
    "x-mime": encodeURIComponent(file.type || "application/octet-stream"),
  };
}

export const webApi = {
  request(args: ApiRequestArgs): Promise<ApiResponse> {
    return isDesktop
      ? invoke<ApiResponse>("api_request", args as unknown as Record<string, unknown>)
      : bridgeJson("/__bridge/api", {
          method: "POST",
          headers: { "Content-Type": "application/json" },
          body: JSON.stringify(args),
        });
  },

  async upload(
    path: string,
    fields: Record<string, unknown>,
    file: FileLike,
    field: string,
  ): Promise<ApiResponse> {
    const bytes = await bytesOf(file);
    const headers = uploadHeaders(path, fields, file, field);
    return isDesktop
      ? invokeRaw<ApiResponse>("api_upload", bytes, headers)
      : bridgeJson("/__bridge/upload", {
          method: "POST",
          headers: { ...headers, "Content-Type": "application/octet-stream" },
          body: bytes as BodyInit,
        });
  },
};
