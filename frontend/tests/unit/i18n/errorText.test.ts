import { beforeAll, describe, expect, it } from "vitest";
import { ApiError } from "../../../src/api/envelope";
import { DesktopOnlyError } from "../../../src/bridge/errors";
import { errorText, i18n, initI18n, uploadErrorText } from "../../../src/i18n";
import type { Lang } from "../../../src/stores/settings";

const FRAME_MSG = "state arrow has 1201 frames (max 1200)";

// [case, language, error, expected text or a function of the dictionary]
type Expect = string | ((t: (k: string, p?: Record<string, string>) => string) => string);
const CASES: [string, Lang, unknown, Expect][] = [
  ["desktop-only error", "en", new DesktopOnlyError(), "This only works in the desktop app"],
  ["desktop-only error (zh)", "zh-CN", new DesktopOnlyError(), "这个操作只能在桌面客户端里进行"],
  [
    "ApiError status 0 is a network failure",
    "en",
    new ApiError("IPC request failed", 0),
    (t) => t("err.network"),
  ],
  ["ApiError status 0 in Russian", "ru", new ApiError("x", 0), (t) => t("err.network")],
  [
    "code wins over 401",
    "en",
    new ApiError("", 401, null, "CLOCK_SKEW"),
    "Your computer clock is off. Fix it and retry",
  ],
  [
    "401 without a known code",
    "en",
    new ApiError("", 401, null, "SOMETHING_NEW"),
    "Your session expired. Please sign in again",
  ],
  ["405 is outdated", "ja", new ApiError("", 405), (t) => t("err.outdated")],
  ["429 is busy", "zh-TW", new ApiError("", 429), (t) => t("err.busy")],
  [
    "503 with an English message",
    "zh-CN",
    new ApiError("Service Unavailable", 503),
    "服务器暂时出了问题，请稍后再试",
  ],
  ["503 in every language", "ru", new ApiError("Service Unavailable", 503), (t) => t("err.server")],
  [
    "500 exactly is a server error",
    "en",
    new ApiError("", 500),
    "The server had a problem. Try again in a moment",
  ],
  [
    "Chinese message in the zh-CN UI",
    "zh-CN",
    new ApiError("参数错误", 400, null, "UNKNOWN_CODE"),
    "参数错误",
  ],
  ["Chinese message in the zh-TW UI", "zh-TW", new ApiError("参数错误", 400), "参数错误"],
  [
    "Chinese message in the English UI",
    "en",
    new ApiError("参数错误", 400, null, "UNKNOWN_CODE"),
    "Something went wrong. Please try again",
  ],
  [
    "English message in the zh-CN UI",
    "zh-CN",
    new ApiError("bad parameter", 400),
    "操作失败，请重试",
  ],
  ["success-false 200 without code", "en", new ApiError("", 200), (t) => t("err.failed")],
  [
    "code text in Japanese",
    "ja",
    new ApiError("x", 400, null, "UPLOAD_BUSY"),
    (t) => t("err.code.UPLOAD_BUSY"),
  ],
  [
    "AppError network",
    "en",
    { kind: "network", status: null, message: "timeout", code: null },
    (t) => t("err.network"),
  ],
  [
    "AppError unsupported",
    "en",
    { kind: "unsupported", status: null, message: "x", code: null },
    (t) => t("err.desktopOnly"),
  ],
  [
    "AppError cursor",
    "zh-CN",
    { kind: "cursor", status: null, message: "系统没有接受光标刷新请求（5）", code: null },
    "应用光标失败，系统光标已恢复为默认",
  ],
  [
    "AppError io",
    "en",
    { kind: "io", status: null, message: "disk full", code: null },
    (t) => t("err.apply"),
  ],
  [
    "AppError invalid carries the message",
    "en",
    { kind: "invalid", status: null, message: FRAME_MSG, code: null },
    `This file can't be used (${FRAME_MSG})`,
  ],
  [
    "AppError invalid in zh-CN",
    "zh-CN",
    { kind: "invalid", status: null, message: FRAME_MSG, code: null },
    `文件不合格（${FRAME_MSG}）`,
  ],
  [
    "AppError api with code",
    "en",
    { kind: "api", status: 400, message: "", code: "UPLOAD_LIMIT" },
    (t) => t("err.code.UPLOAD_LIMIT"),
  ],
  [
    "AppError api 401 from a command",
    "ru",
    { kind: "api", status: 401, message: "", code: null },
    (t) => t("err.login"),
  ],
  [
    "AppError unknown kind",
    "en",
    { kind: "unknown", status: null, message: "boom", code: null },
    (t) => t("err.failed"),
  ],
  ["plain text rejection", "en", "expected file bytes", "Something went wrong. Please try again"],
  ["plain Chinese text rejection stays hidden", "zh-CN", "失败了", "操作失败，请重试"],
  ["null rejection", "ja", null, (t) => t("err.failed")],
  ["an Error object", "en", new Error("x"), (t) => t("err.failed")],
];

describe("errorText", () => {
  beforeAll(async () => {
    await initI18n("en");
  });

  it.each(CASES)("%s", async (_name, lang, error, expected) => {
    await i18n.changeLanguage(lang);
    const want = typeof expected === "string" ? expected : expected((k, p) => i18n.t(k, p));
    expect(errorText(error)).toBe(want);
  });

  it("markup in a message reaches the text unescaped, to be rendered as text", async () => {
    await i18n.changeLanguage("en");
    const msg = '<img src=x onerror="alert(1)">';
    expect(errorText({ kind: "invalid", message: msg })).toBe(`This file can't be used (${msg})`);
  });

  it.each([
    [
      "network stall",
      { kind: "network", message: "upload stalled: no progress for 60 s" },
      "up.stalled",
    ],
    ["no response", new ApiError("no response from the server", 0), "up.noResponse"],
    ["any other upload failure", new ApiError("", 0), "err.network"],
    [
      "an api failure",
      new ApiError("", 400, null, "UPLOAD_TOO_LARGE"),
      "err.code.UPLOAD_TOO_LARGE",
    ],
  ])("uploadErrorText: %s", async (_n, error, key) => {
    await i18n.changeLanguage("en");
    expect(uploadErrorText(error)).toBe(i18n.t(key));
  });
});
