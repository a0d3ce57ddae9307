import { beforeEach, describe, expect, it, vi } from "vitest";
import {
  ApiError,
  readEnvelope,
  readUploadReply,
  setOutdatedHandler,
} from "../../../src/api/envelope";
import { imageUrl } from "../../../src/api/image";

beforeEach(() => setOutdatedHandler(null));

/** Runs `read`, which must throw an ApiError whose fields (message included) match `expected`. */
function expectApiError(read: () => unknown, expected: Record<string, unknown>): void {
  let thrown: unknown;
  try {
    read();
  } catch (e) {
    thrown = e;
  }
  expect(thrown).toBeInstanceOf(ApiError);
  expect({ ...(thrown as ApiError), message: (thrown as ApiError).message }).toMatchObject(
    expected,
  );
}

describe("readEnvelope", () => {
  it.each([
    [
      "success whatever the status",
      { status: 500, body: { success: true, data: null } },
      { data: {}, msg: "" },
    ],
    ["absent data", { status: 200, body: { success: true, msg: "好" } }, { data: {}, msg: "好" }],
    [
      "message when msg is absent",
      { status: 200, body: { success: true, data: [1], message: "m" } },
      { data: [1], msg: "m" },
    ],
    [
      "msg before message",
      { status: 200, body: { success: true, data: 0, msg: "a", message: "b" } },
      { data: 0, msg: "a" },
    ],
    [
      "false data kept",
      { status: 200, body: { success: true, data: false } },
      { data: false, msg: "" },
    ],
  ])("answers %s", (_n, reply, expected) => {
    expect(readEnvelope(reply)).toEqual(expected);
  });

  it.each([
    [
      "a null body",
      { status: 200, body: null },
      { message: "", status: 200, data: null, code: null },
    ],
    [
      "success false",
      { status: 200, body: { success: false, msg: "nope", data: { x: 1 }, code: "UPLOAD_BUSY" } },
      { message: "nope", status: 200, data: { x: 1 }, code: "UPLOAD_BUSY" },
    ],
    [
      "success as text",
      { status: 200, body: { success: "true", message: "m" } },
      { message: "m", status: 200, data: null, code: null },
    ],
    [
      "a text body",
      { status: 502, body: "Bad Gateway" },
      { message: "", status: 502, data: null, code: null },
    ],
    [
      "a 401",
      { status: 401, body: { success: false, msg: "登录失效" } },
      { message: "登录失效", status: 401, data: null, code: null },
    ],
  ])("throws ApiError for %s", (_n, reply, expected) => {
    expectApiError(() => readEnvelope(reply), expected);
  });

  it("calls the outdated handler once per 405 reply, success or not, and the last registration wins", () => {
    const first = vi.fn();
    const second = vi.fn();
    setOutdatedHandler(first);
    setOutdatedHandler(second);
    expect(readEnvelope({ status: 405, body: { success: true, data: { a: 1 } } })).toEqual({
      data: { a: 1 },
      msg: "",
    });
    expect(() => readEnvelope({ status: 405, body: null })).toThrow(ApiError);
    readEnvelope({ status: 200, body: { success: true } });
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledTimes(2);
  });
});

describe("readUploadReply", () => {
  it("answers the id of a 200 success", () => {
    expect(
      readUploadReply({ status: 200, body: { success: true, data: { uploadId: "u7" } } }),
    ).toBe("u7");
  });

  it.each([
    [
      "a 500 that says success",
      { status: 500, body: { success: true, data: { uploadId: "ghost-500" } } },
      { status: 500, data: { uploadId: "ghost-500" } },
    ],
    [
      "a 202 that says success",
      { status: 202, body: { success: true, data: { uploadId: "u9" }, msg: "queued" } },
      { message: "queued", status: 202 },
    ],
    ["no uploadId", { status: 200, body: { success: true, data: {} } }, { status: 200 }],
    ["no data", { status: 200, body: { success: true } }, { status: 200, data: {} }],
    [
      "an empty uploadId",
      { status: 200, body: { success: true, data: { uploadId: "" } } },
      { status: 200, data: { uploadId: "" } },
    ],
    ["a number as uploadId", { status: 200, body: { success: true, data: { uploadId: 7 } } }, {}],
    [
      "a failure envelope",
      { status: 200, body: { success: false, code: "UPLOAD_BUSY", msg: "busy" } },
      { message: "busy", status: 200, code: "UPLOAD_BUSY" },
    ],
  ])("throws ApiError for %s", (_n, reply, expected) => {
    expectApiError(() => readUploadReply(reply), expected);
  });

  it("starts the forced update for a 405 that says success, and still refuses it", () => {
    const handler = vi.fn();
    setOutdatedHandler(handler);
    const reply = { status: 405, body: { success: true, data: { uploadId: "u1" } } };
    expect(() => readUploadReply(reply)).toThrow(ApiError);
    expect(handler).toHaveBeenCalledTimes(1);
  });
});

describe("imageUrl", () => {
  it.each([
    ["https://img/x.png?a=1&b=2", 200, "https://img/x.png?x-oss-process=image/resize,w_200"],
    ["https://img/x.png", 1000, "https://img/x.png?x-oss-process=image/resize,w_1000"],
    ["", 200, ""],
    [null, 200, ""],
    [undefined, 120, ""],
  ])("%s at %d", (url, w, expected) => {
    expect(imageUrl(url, w)).toBe(expected);
  });
});
