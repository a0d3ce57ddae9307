import type { ApiResponse } from "../bridge/types";

/** A failed web API call: the platform's envelope said no, or no reply arrived (status 0). */
export class ApiError extends Error {
  status: number;
  data: unknown;
  code: string | null;

  constructor(message: string, status: number, data: unknown = null, code: string | null = null) {
    super(message);
    this.name = "ApiError";
    this.status = status;
    this.data = data;
    this.code = code;
  }
}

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
