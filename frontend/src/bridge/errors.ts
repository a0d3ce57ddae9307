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

/** Rejection of an operation that has no meaning outside the desktop shell. */
export class DesktopOnlyError extends Error {
  constructor() {
    super("desktop-only");
    this.name = "DesktopOnlyError";
  }
}

export interface NormalizedError {
  kind: string;
  status: number | null;
  message: string;
  code: string | null;
}

function optText(v: unknown): string | null {
  return v === undefined || v === null ? null : String(v);
}

/** Any thrown value as {kind, status, message, code}. */
export function normalizeError(e: unknown): NormalizedError {
  if (e instanceof ApiError) {
    return {
      kind: e.status === 0 ? "network" : "api",
      status: e.status,
      message: e.message,
      code: e.code,
    };
  }
  if (e instanceof DesktopOnlyError) {
    return { kind: "unsupported", status: null, message: e.message, code: null };
  }
  if (typeof e === "object" && e !== null && "kind" in e) {
    const o = e as Record<string, unknown>;
    return {
      kind: String(o.kind),
      status: typeof o.status === "number" ? o.status : null,
      message: o.message === undefined || o.message === null ? "" : String(o.message),
      code: optText(o.code),
    };
  }
  return {
    kind: "unknown",
    status: null,
    message: e instanceof Error ? e.message : String(e),
    code: null,
  };
}
