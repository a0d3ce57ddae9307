import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// A recorded fake of the transport: every invoke, raw invoke and listener is kept, and each
// test decides what the back end answers.
const mode = vi.hoisted(() => ({ desktop: true }));
const fake = vi.hoisted(() => ({
  calls: [] as {
    cmd: string;
    args?: unknown;
    bytes?: Uint8Array;
    headers?: Record<string, string>;
  }[],
  answer: (() => null) as (cmd: string, args?: unknown) => unknown,
  listeners: new Map<string, Set<(p: unknown) => void>>(),
}));

vi.mock("../../../src/bridge/env", async (orig) => {
  const real = await orig<typeof import("../../../src/bridge/env")>();
  return {
    ...real,
    get isDesktop() {
      return mode.desktop;
    },
  };
});

vi.mock("../../../src/bridge/transport", () => ({
  hasShell: () => mode.desktop,
  invoke: vi.fn(async (cmd: string, args?: unknown) => {
    fake.calls.push({ cmd, args });
    return fake.answer(cmd, args);
  }),
  invokeRaw: vi.fn(async (cmd: string, bytes: Uint8Array, headers: Record<string, string>) => {
    fake.calls.push({ cmd, bytes: new Uint8Array(bytes), headers });
    return fake.answer(cmd);
  }),
  listen: vi.fn((event: string, handler: (p: unknown) => void) => {
    let set = fake.listeners.get(event);
    if (!set) fake.listeners.set(event, (set = new Set()));
    set.add(handler);
    return () => set!.delete(handler);
  }),
  skinSrc: (path: string) => "lumetto-skin://localhost/" + path,
}));

import {
  appInfo,
  browserHotspots,
  cursorApi,
  draftApi,
  draftFrameUrl,
  fileExt,
  fxApi,
  packBundle,
  selftestApi,
  sessionApi,
  trayApi,
  tryonApi,
  updaterApi,
  wechatApi,
  windowApi,
} from "../../../src/bridge";
import { ApiError, setOutdatedHandler } from "../../../src/api/envelope";
import { apiRequest, apiUpload, uploadDraft } from "../../../src/api/request";
import { DesktopOnlyError } from "../../../src/bridge/errors";

function file(name: string, bytes: number[] | Uint8Array, type = "") {
  const data = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  return { name, type, arrayBuffer: async () => data.slice().buffer };
}

function emit(event: string, payload: unknown) {
  fake.listeners.get(event)?.forEach((h) => h(payload));
}

const ok = (data: unknown = {}) => ({ status: 200, body: { success: true, data } });

beforeEach(() => {
  mode.desktop = true;
  fake.calls = [];
  fake.answer = () => null;
  fake.listeners.clear();
  setOutdatedHandler(null);
});
afterEach(() => vi.unstubAllGlobals());

describe("commands and their arguments in the shell", () => {
  it.each([
    ["session get", () => sessionApi.get(), "session_get", undefined],
    ["session set", () => sessionApi.set("tok"), "session_set", { token: "tok" }],
    ["session clear", () => sessionApi.clear(), "session_clear", undefined],
    ["app info", () => appInfo(), "app_info", undefined],
    ["cursor status", () => cursorApi.status(), "cursor_status", undefined],
    [
      "cursor apply",
      () => cursorApi.apply({ id: "9", name: "N", cover: "c" }),
      "cursor_apply",
      { id: "9", name: "N", cover: "c" },
    ],
    ["cursor restore", () => cursorApi.restore(), "cursor_restore", undefined],
    ["cursor scale", () => cursorApi.setScale(1.5), "cursor_set_scale", { scale: 1.5 }],
    ["palette", () => tryonApi.palette("u"), "tryon_palette", { url: "u" }],
    [
      "fx configure",
      () =>
        fxApi.configure({
          enabled: true,
          trail: null,
          click: null,
          screen: null,
          k: 1,
          tint: null,
          fps: 60,
        }),
      "fx_configure",
      {
        config: {
          enabled: true,
          trail: null,
          click: null,
          screen: null,
          k: 1,
          tint: null,
          fps: 60,
        },
      },
    ],
    ["fx current", () => fxApi.current(), "fx_current", undefined],
    ["fx suppress", () => fxApi.suppress(true), "fx_suppress", { on: true }],
    ["qr start", () => wechatApi.qrStart(), "wechat_qr_start", undefined],
    ["qr poll", () => wechatApi.qrPoll("u1"), "wechat_qr_poll", { uuid: "u1", last: null }],
    [
      "qr poll after scan",
      () => wechatApi.qrPoll("u1", 404),
      "wechat_qr_poll",
      { uuid: "u1", last: 404 },
    ],
    ["wechat window", () => wechatApi.openWindow(), "wechat_window_open", undefined],
    ["update check", () => updaterApi.check(), "update_check", undefined],
    ["update install", () => updaterApi.install(), "update_install", undefined],
    ["update restart", () => updaterApi.restart(), "update_restart", undefined],
    [
      "tray sync",
      () =>
        trayApi.sync({
          show: "s",
          fx: "f",
          restore: "r",
          quit: "q",
          tooltip: "t",
          fxEnabled: true,
          canRestore: false,
        }),
      "tray_sync",
      {
        sync: {
          show: "s",
          fx: "f",
          restore: "r",
          quit: "q",
          tooltip: "t",
          fxEnabled: true,
          canRestore: false,
        },
      },
    ],
    [
      "edit labels",
      () =>
        windowApi.setEditLabels({ cut: "c", copy: "o", paste: "p", delete: "d", selectAll: "a" }),
      "app_set_edit_labels",
      { labels: { cut: "c", copy: "o", paste: "p", delete: "d", selectAll: "a" } },
    ],
    [
      "close to tray",
      () => trayApi.setCloseToTray(false),
      "app_set_close_to_tray",
      { enabled: false },
    ],
    ["draft view", () => draftApi.view(), "draft_view", undefined],
    ["draft new", () => draftApi.create(), "draft_new", undefined],
    [
      "apply pack",
      () => draftApi.applyPack([{ state: "arrow", file: 2, extra: 1 } as never]),
      "draft_apply_pack",
      { picks: [{ state: "arrow", file: 2 }], merge: false },
    ],
    [
      "apply pack merged",
      () => draftApi.applyPack([], true),
      "draft_apply_pack",
      { picks: [], merge: true },
    ],
    ["cancel pack", () => draftApi.cancelPack(), "draft_cancel_pack", undefined],
    [
      "copy",
      () => draftApi.copy("arrow", "help"),
      "draft_copy_state",
      { from: "arrow", to: "help" },
    ],
    ["remove", () => draftApi.remove("help"), "draft_remove_state", { key: "help" }],
    [
      "hotspot",
      () => draftApi.hotspot("arrow", 3, 4),
      "draft_set_hotspot",
      { key: "arrow", x: 3, y: 4 },
    ],
    ["frame ms", () => draftApi.frameMs("wait", 80), "draft_set_frame_ms", { key: "wait", ms: 80 }],
    [
      "meta",
      () => draftApi.meta("n", "d", ["t1"]),
      "draft_set_meta",
      { name: "n", description: "d", tagIds: ["t1"] },
    ],
    ["draft tryon", () => draftApi.tryon(48), "draft_tryon", { px: 48 }],
    [
      "open upload",
      () => draftApi.openUpload("u", "https://p", "n", "d", []),
      "draft_open_upload",
      { id: "u", url: "https://p", name: "n", description: "d", tagIds: [] },
    ],
  ])("%s", async (_name, call, cmd, args) => {
    await call();
    expect(fake.calls).toEqual([{ cmd, args }]);
  });

  it.each([
    ["log", () => selftestApi.log("1 scan"), "selftest_log", { msg: "1 scan" }],
    ["report", () => selftestApi.report({ a: 1 }), "selftest_report", { report: { a: 1 } }],
    ["sleep", () => selftestApi.sleep(200), "selftest_sleep", { ms: 200 }],
    ["snapshot", () => selftestApi.snapshot("1-home"), "selftest_snapshot", { name: "1-home" }],
    ["probe", () => selftestApi.overlayProbe(), "selftest_overlay_probe", undefined],
    ["native", () => selftestApi.native(), "selftest_native", undefined],
    ["show main", () => selftestApi.showMain(), "selftest_show_main", undefined],
    ["wechat redirect", () => selftestApi.wechatRedirect(), "selftest_wechat_redirect", undefined],
    ["pack file", () => selftestApi.packFile(), "selftest_pack_file", undefined],
    ["pack name", () => selftestApi.packName(), "selftest_pack_name", undefined],
    ["cover file", () => selftestApi.coverFile(), "selftest_cover_file", undefined],
  ])("self-test %s", async (_name, call, cmd, args) => {
    await call();
    expect(fake.calls).toEqual([{ cmd, args }]);
  });

  it("tryon load sends only key, url and rule", async () => {
    await tryonApi.load(
      [{ key: "arrow", url: "https://i/a.png", rule: "topleft", junk: 1 } as never],
      64,
    );
    expect(fake.calls[0]).toEqual({
      cmd: "tryon_load",
      args: { items: [{ key: "arrow", url: "https://i/a.png", rule: "topleft" }], px: 64 },
    });
  });

  it("passes a back-end rejection through untouched", async () => {
    const err = { kind: "cursor", status: null, message: "m", code: null };
    fake.answer = () => {
      throw err;
    };
    await expect(cursorApi.restore()).rejects.toBe(err);
  });
});

describe("apiRequest", () => {
  it("drops null, undefined and empty query members and sends the rest as text", async () => {
    fake.answer = () => ok({ list: [] });
    const r = await apiRequest("GET", "/cursors/listByTagId", {
      query: { page: 1, tagId: null, q: "", x: undefined, flag: false },
    });
    expect(fake.calls[0]).toEqual({
      cmd: "api_request",
      args: {
        method: "GET",
        path: "/cursors/listByTagId",
        query: { page: "1", flag: "false" },
        body: null,
        sign: null,
      },
    });
    expect(r).toEqual({ data: { list: [] }, msg: "" });
  });

  it("passes body and sign", async () => {
    fake.answer = () => ok();
    await apiRequest("POST", "/login/loginByCode", {
      sign: { phone: "1", code: "2" },
      body: { a: 1 },
    });
    expect(fake.calls[0].args).toMatchObject({
      body: { a: 1 },
      sign: { phone: "1", code: "2" },
      query: {},
    });
  });

  it.each([
    [
      "an AppError",
      { kind: "network", status: null, message: "timed out", code: null },
      "timed out",
    ],
    ["a plain text", "bad path /x", "bad path /x"],
    ["an Error", new Error("IPC request failed"), "IPC request failed"],
  ])("turns %s into ApiError with status 0", async (_n, thrown, message) => {
    fake.answer = () => {
      throw thrown;
    };
    const e = await apiRequest("GET", "/home/data").catch((x) => x);
    expect(e).toBeInstanceOf(ApiError);
    expect(e).toMatchObject({ message, status: 0, code: null, data: null });
  });

  it("reads the envelope: a failure becomes ApiError with the reply's status and code", async () => {
    fake.answer = () => ({
      status: 400,
      body: { success: false, msg: "时间不对", code: "CLOCK_SKEW", data: { a: 1 } },
    });
    await expect(apiRequest("GET", "/x")).rejects.toMatchObject({
      status: 400,
      code: "CLOCK_SKEW",
      message: "时间不对",
      data: { a: 1 },
    });
  });

  it("calls the outdated handler on 405", async () => {
    const handler = vi.fn();
    setOutdatedHandler(handler);
    fake.answer = () => ({ status: 405, body: { success: false } });
    await expect(apiRequest("GET", "/x")).rejects.toBeInstanceOf(ApiError);
    expect(handler).toHaveBeenCalledTimes(1);
  });
});

describe("apiUpload", () => {
  it("encodes the header values and fills name and type when missing", async () => {
    fake.answer = () => ok();
    await apiUpload("/user/updateUserAvatar", {}, file("", [1, 2, 3]));
    expect(fake.calls[0].cmd).toBe("api_upload");
    expect(Array.from(fake.calls[0].bytes!)).toEqual([1, 2, 3]);
    expect(fake.calls[0].headers).toEqual({
      "x-path": "%2Fuser%2FupdateUserAvatar",
      "x-fields": "%7B%7D",
      "x-file-field": "file",
      "x-file-name": "file",
      "x-mime": "application%2Foctet-stream",
    });
  });

  it("encodes non-ASCII names and fields", async () => {
    fake.answer = () => ok({ taskId: "t" });
    const r = await apiUpload(
      "/ai/candidates",
      { idea: "小猫", style: "" },
      file("参考 图.png", [9], "image/png"),
      "ref",
    );
    const h = fake.calls[0].headers!;
    expect(decodeURIComponent(h["x-fields"])).toBe('{"idea":"小猫","style":""}');
    expect(decodeURIComponent(h["x-file-name"])).toBe("参考 图.png");
    expect(h["x-file-field"]).toBe("ref");
    expect(h["x-mime"]).toBe("image%2Fpng");
    expect(Object.values(h).every((v) => /^[\x20-\x7e]*$/.test(v))).toBe(true);
    expect(r.data).toEqual({ taskId: "t" });
  });

  it("a failed command is ApiError status 0", async () => {
    fake.answer = () => {
      throw { kind: "network", status: null, message: "upload stalled", code: null };
    };
    await expect(apiUpload("/x", {}, file("a", []))).rejects.toMatchObject({
      status: 0,
      message: "upload stalled",
    });
  });
});

describe("studio raw-body wrappers", () => {
  it("scanPack sends one zip or cape as itself", async () => {
    await draftApi.scanPack([file("PACK.ZIP", [5, 6])]);
    await draftApi.scanPack([file("x.cape", [7])]);
    expect(fake.calls.map((c) => [c.cmd, c.headers, Array.from(c.bytes!)])).toEqual([
      ["draft_scan_pack", { "x-ext": "zip" }, [5, 6]],
      ["draft_scan_pack", { "x-ext": "cape" }, [7]],
    ]);
  });

  it("scanPack bundles anything else, length-prefixed little-endian", async () => {
    await draftApi.scanPack([file("arrow.png", [1, 2])]);
    await draftApi.scanPack([file("a.zip", [3]), file("é.cur", [])]);
    expect(fake.calls[0].headers).toEqual({ "x-ext": "files" });
    expect(Array.from(fake.calls[0].bytes!)).toEqual([
      9,
      0,
      0,
      0,
      ...new TextEncoder().encode("arrow.png"),
      2,
      0,
      0,
      0,
      1,
      2,
    ]);
    expect(fake.calls[1].headers).toEqual({ "x-ext": "files" });
    expect(Array.from(fake.calls[1].bytes!)).toEqual([
      5,
      0,
      0,
      0,
      ...new TextEncoder().encode("a.zip"),
      1,
      0,
      0,
      0,
      3,
      6,
      0,
      0,
      0,
      0xc3,
      0xa9,
      ...new TextEncoder().encode(".cur"),
      0,
      0,
      0,
      0,
    ]);
  });

  it("packBundle writes lengths above 255 in four bytes", () => {
    const b = packBundle([{ name: "n", bytes: new Uint8Array(300) }]);
    expect(Array.from(b.slice(0, 10))).toEqual([1, 0, 0, 0, 110, 0x2c, 0x01, 0, 0, 0]);
    expect(b.length).toBe(4 + 1 + 4 + 300);
  });

  it("importFile sends the state and the extension, empty when the name has none", async () => {
    await draftApi.importFile(file("README", [1]), "arrow");
    await draftApi.importFile(file("Set.ANI", [2]), "*");
    expect(fake.calls.map((c) => c.headers)).toEqual([
      { "x-state": "arrow", "x-ext": "" },
      { "x-state": "*", "x-ext": "ani" },
    ]);
  });

  it("upload sets the cover, reports progress, reads the envelope and always stops listening", async () => {
    fake.answer = (cmd) => {
      if (cmd === "draft_upload") {
        emit("upload:progress", [10, 40]);
        return ok({ uploadId: "u-1" });
      }
      return null;
    };
    const progress: [number, number][] = [];
    const id = await uploadDraft(
      "N",
      "D",
      true,
      file("c.png", [1, 2], "image/png"),
      false,
      (a, b) => progress.push([a, b]),
      ["t"],
    );
    expect(id).toBe("u-1");
    expect(progress).toEqual([[10, 40]]);
    expect(fake.calls[0]).toMatchObject({
      cmd: "draft_set_cover",
      headers: { "x-mime": "image/png" },
    });
    expect(Array.from(fake.calls[0].bytes!)).toEqual([1, 2]);
    expect(fake.calls[1]).toEqual({
      cmd: "draft_upload",
      args: { name: "N", description: "D", publish: true, removeCover: false, tagIds: ["t"] },
    });
    expect(fake.listeners.get("upload:progress")?.size ?? 0).toBe(0);
  });

  it.each([
    ["a 500 that says success", { status: 500, body: { success: true, data: { uploadId: "g" } } }],
    ["a 200 without an id", ok()],
    ["a 200 with an empty id", ok({ uploadId: "" })],
  ])("upload refuses %s", async (_n, reply) => {
    fake.answer = (cmd) => (cmd === "draft_upload" ? reply : null);
    await expect(uploadDraft("N", "", false, null, false, () => {})).rejects.toBeInstanceOf(
      ApiError,
    );
  });

  it("upload without a cover clears it and removes the listener on failure", async () => {
    const handler = vi.fn();
    setOutdatedHandler(handler);
    fake.answer = (cmd) =>
      cmd === "draft_upload" ? { status: 405, body: { success: false, code: "X" } } : null;
    await expect(uploadDraft("N", "", false, null, true, () => {})).rejects.toMatchObject({
      status: 405,
      code: "X",
    });
    expect(handler).toHaveBeenCalledTimes(1);
    expect(fake.calls[0]).toMatchObject({ cmd: "draft_set_cover", headers: { "x-mime": "" } });
    expect(fake.calls[0].bytes!.length).toBe(0);
    expect(fake.calls[1].args).toMatchObject({ removeCover: true, tagIds: [] });
    expect(fake.listeners.get("upload:progress")?.size ?? 0).toBe(0);
  });
});

describe("events", () => {
  it("cursor download splits the pair; tray answers one remover for both events", async () => {
    const got: unknown[] = [];
    await cursorApi.onDownload((a, b) => got.push([a, b]));
    emit("cursor:download", [5, 9]);
    const actions: string[] = [];
    const off = await trayApi.onAction((a) => actions.push(a));
    emit("tray:fx", null);
    emit("tray:restore", null);
    off();
    emit("tray:fx", null);
    expect(got).toEqual([[5, 9]]);
    expect(actions).toEqual(["fx", "restore"]);
  });
});

describe("outside the shell", () => {
  beforeEach(() => {
    mode.desktop = false;
  });

  it("session get reads the bridge, and a bridge that is down means signed out", async () => {
    const fetchMock = vi.fn().mockResolvedValue(new Response('{"loggedIn":true,"migrated":false}'));
    vi.stubGlobal("fetch", fetchMock);
    expect(await sessionApi.get()).toEqual({ loggedIn: true, migrated: false });
    expect(fetchMock.mock.calls[0][0]).toBe("/__bridge/session");
    vi.stubGlobal("fetch", vi.fn().mockRejectedValue(new TypeError("Failed to fetch")));
    expect(await sessionApi.get()).toEqual({ loggedIn: false, migrated: false });
    vi.stubGlobal("fetch", vi.fn().mockResolvedValue(new Response("<html>")));
    expect(await sessionApi.get()).toEqual({ loggedIn: false, migrated: false });
  });

  it.each([
    ["cursor apply", () => cursorApi.apply({ id: "1", name: "n" })],
    ["cursor restore", () => cursorApi.restore()],
    ["cursor scale", () => cursorApi.setScale(2)],
    ["session set", () => sessionApi.set("t")],
    ["qr start", () => wechatApi.qrStart()],
    ["wechat window", () => wechatApi.openWindow()],
    ["draft view", () => draftApi.view()],
    ["scan pack", () => draftApi.scanPack([file("a.zip", [])])],
    ["upload", () => draftApi.upload("n", "", false)],
  ])("%s rejects with desktop-only", async (_n, call) => {
    const e = await call().catch((x) => x);
    expect(e).toBeInstanceOf(DesktopOnlyError);
    expect(e.message).toBe("desktop-only");
    expect(fake.calls).toEqual([]);
  });

  it("read-only wrappers answer neutral values without calling the shell", async () => {
    expect(await cursorApi.status()).toEqual({ applied: null, scale: null });
    expect(await tryonApi.palette("u")).toBeNull();
    expect(await fxApi.current()).toBeNull();
    expect(await updaterApi.check()).toBeNull();
    expect(await sessionApi.clear()).toBeNull();
    expect(await trayApi.sync({} as never)).toBeNull();
    const info = await appInfo();
    expect(info).toMatchObject({ version: "dev", osVersion: "", arch: "", selftest: false });
    expect(["win", "mac", "linux"]).toContain(info.os);
    expect(fake.calls).toEqual([]);
  });

  it("tryon load gives one thumbnail frame per item with browser hotspots", async () => {
    const r = await tryonApi.load(
      [
        { key: "arrow", url: "https://i/a.png?v=3", rule: "topleft" },
        { key: "pen", url: "https://i/p.gif", rule: "bottomleft" },
      ],
      48,
    );
    expect(r).toEqual([
      {
        key: "arrow",
        frames: ["https://i/a.png?x-oss-process=image/resize,w_48/format,png"],
        delay: 100,
        hot: [0.1, 0.08],
      },
      {
        key: "pen",
        frames: ["https://i/p.gif?x-oss-process=image/resize,w_48/format,png"],
        delay: 100,
        hot: [0.1, 0.9],
      },
    ]);
    expect(browserHotspots.top).toEqual([0.4, 0.06]);
    expect(browserHotspots.center).toEqual([0.5, 0.5]);
  });

  it("apiRequest posts to the development bridge; an unreachable bridge is status 0", async () => {
    const fetchMock = vi.fn().mockResolvedValue(new Response(JSON.stringify(ok({ a: 1 }))));
    vi.stubGlobal("fetch", fetchMock);
    expect(await apiRequest("GET", "/home/data")).toEqual({ data: { a: 1 }, msg: "" });
    const [url, init] = fetchMock.mock.calls[0];
    expect(url).toBe("/__bridge/api");
    expect(JSON.parse(init.body)).toEqual({
      method: "GET",
      path: "/home/data",
      query: {},
      body: null,
      sign: null,
    });
    vi.stubGlobal("fetch", vi.fn().mockResolvedValue(new Response("not json")));
    await expect(apiRequest("GET", "/home/data")).rejects.toMatchObject({ status: 0 });
  });

  it("apiUpload posts the bytes and headers to the development bridge", async () => {
    const fetchMock = vi.fn().mockResolvedValue(new Response(JSON.stringify(ok())));
    vi.stubGlobal("fetch", fetchMock);
    await apiUpload("/user/updateUserAvatar", {}, file("a.png", [1], "image/png"));
    const [url, init] = fetchMock.mock.calls[0];
    expect(url).toBe("/__bridge/upload");
    expect(init.headers["x-path"]).toBe("%2Fuser%2FupdateUserAvatar");
    expect(Array.from(init.body as Uint8Array)).toEqual([1]);
  });

  it("event wrappers resolve removers that do nothing", async () => {
    const off = await cursorApi.onProgress(() => {});
    expect(() => off()).not.toThrow();
    expect(fake.listeners.size).toBe(0);
  });

  it("openExternal opens a new browsing context without an opener", async () => {
    const open = vi.fn();
    vi.stubGlobal("open", open);
    const { openExternal } = await import("../../../src/bridge");
    await openExternal("https://example.org/");
    expect(open).toHaveBeenCalledWith("https://example.org/", "_blank", "noopener");
  });
});

describe("small helpers", () => {
  it.each([
    ["arrow.ANI", "ani"],
    ["a.b.Cur", "cur"],
    ["noext", ""],
    ["trailing.", ""],
    ["weird.p-g", ""],
    ["dir.v2/file", ""],
    [".zip", "zip"],
  ])("fileExt(%s) = %s", (name, ext) => {
    expect(fileExt(name)).toBe(ext);
  });

  it("draftFrameUrl puts the revision in the query", () => {
    expect(draftFrameUrl("arrow", 2, 17)).toBe("lumetto-skin://localhost/draft/arrow/2?v=17");
  });
});
