import { describe, expect, it } from "vitest";
import { DesktopOnlyError, normalizeError } from "../../../src/bridge/errors";
import { ApiError } from "../../../src/api/envelope";
import { detectOs } from "../../../src/bridge/env";

describe("normalizeError", () => {
  it.each([
    [
      "ApiError with status 0",
      new ApiError("down", 0),
      { kind: "network", status: 0, message: "down", code: null },
    ],
    [
      "ApiError with a status",
      new ApiError("busy", 429, null, "UPLOAD_BUSY"),
      { kind: "api", status: 429, message: "busy", code: "UPLOAD_BUSY" },
    ],
    [
      "ApiError 200 envelope failure",
      new ApiError("", 200),
      { kind: "api", status: 200, message: "", code: null },
    ],
    [
      "DesktopOnlyError",
      new DesktopOnlyError(),
      { kind: "unsupported", status: null, message: "desktop-only", code: null },
    ],
    [
      "AppError api",
      { kind: "api", status: 401, message: "", code: null },
      { kind: "api", status: 401, message: "", code: null },
    ],
    [
      "AppError invalid",
      {
        kind: "invalid",
        status: null,
        message: "the normal (arrow) cursor is required",
        code: null,
      },
      {
        kind: "invalid",
        status: null,
        message: "the normal (arrow) cursor is required",
        code: null,
      },
    ],
    [
      "AppError io",
      { kind: "io", status: null, message: "denied (os error 5)", code: null },
      { kind: "io", status: null, message: "denied (os error 5)", code: null },
    ],
    [
      "object with kind only",
      { kind: "cursor" },
      { kind: "cursor", status: null, message: "", code: null },
    ],
    [
      "plain text",
      "QL_SELFTEST_PACK not set",
      { kind: "unknown", status: null, message: "QL_SELFTEST_PACK not set", code: null },
    ],
    [
      "Error",
      new TypeError("Load failed"),
      { kind: "unknown", status: null, message: "Load failed", code: null },
    ],
    ["null", null, { kind: "unknown", status: null, message: "null", code: null }],
    ["number", 42, { kind: "unknown", status: null, message: "42", code: null }],
  ])("%s", (_n, value, expected) => {
    expect(normalizeError(value)).toEqual(expected);
  });
});

describe("detectOs", () => {
  it.each([
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)", "mac"],
    ["Mozilla/5.0 (Windows NT 10.0; Win64; x64)", "win"],
    ["Mozilla/5.0 (X11; Linux x86_64)", "linux"],
    ["DARWIN MAC", "mac"],
    ["", "linux"],
  ])("%s -> %s", (ua, os) => {
    expect(detectOs(ua)).toBe(os);
  });
});
