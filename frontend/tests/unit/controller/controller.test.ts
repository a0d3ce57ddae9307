import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { createFakeShell, fail, ok, transportMock, type FakeShell } from "./fakeShell";

const h = vi.hoisted(() => ({ shell: null as unknown as FakeShell }));

vi.mock("../../../src/bridge/transport", () => transportMock(() => h.shell));
vi.mock("../../../src/bridge/env", async (orig) => {
  const real = await orig<typeof import("../../../src/bridge/env")>();
  return {
    ...real,
    get isDesktop() {
      return h.shell.desktop;
    },
  };
});
vi.mock("../../../src/i18n", () => {
  const handlers = new Map<string, Set<() => void>>();
  return {
    translate: (key: string, params?: Record<string, unknown>) =>
      params ? `${key}${JSON.stringify(params)}` : key,
    errorText: (e: { kind?: string; status?: number }) =>
      `errorText:${e?.kind ?? "?"}:${e?.status ?? ""}`,
    i18n: {
      language: "zh-CN",
      on: (ev: string, fn: () => void) => {
        if (!handlers.has(ev)) handlers.set(ev, new Set());
        handlers.get(ev)!.add(fn);
      },
      emit: (ev: string) => handlers.get(ev)?.forEach((fn) => fn()),
      reset: () => handlers.clear(),
    },
  };
});

type Ctl = typeof import("../../../src/controller");
type Stores = typeof import("../../../src/stores");
let ctl: Ctl;
let stores: Stores;

const INFO = {
  version: "2.0.0-alpha.22",
  os: "win",
  osVersion: "10.0.19045",
  arch: "x86_64",
  selftest: false,
  selftestMode: null,
};
const USER = { userId: 42, nickName: "小明" };
const APPLIED = { id: "7", name: "Cat", cover: "c.png", appliedAt: 1, version: 2 };

// Each test loads fresh controller modules; listeners they put on the shared document are
// taken off again so that one test's start-up cannot answer another test's events.
const docListeners: [string, EventListenerOrEventListenerObject][] = [];
const addDocListener = document.addEventListener.bind(document);

// The first import transforms the whole module graph; under load that can take longer than a
// hook's default time, so it is done once here with room to spare (later imports are quick).
beforeAll(async () => {
  h.shell = createFakeShell();
  await import("../../../src/controller");
  await import("../../../src/stores");
}, 60_000);

beforeEach(async () => {
  vi.spyOn(document, "addEventListener").mockImplementation(
    (type: string, fn: EventListenerOrEventListenerObject, opts?: unknown) => {
      docListeners.push([type, fn]);
      addDocListener(type, fn, opts as AddEventListenerOptions);
    },
  );
  vi.useFakeTimers();
  vi.setSystemTime(10_000_000);
  localStorage.clear();
  h.shell = createFakeShell();
  h.shell.commands.app_info = () => INFO;
  h.shell.commands.cursor_status = () => ({ applied: null, scale: 1 });
  h.shell.commands.session_get = () => ({ loggedIn: true, migrated: false });
  h.shell.api["/user/getUserInfo"] = () => ok(USER);
  vi.resetModules();
  const i18nMock = (await import("../../../src/i18n")) as unknown as {
    i18n: { reset: () => void };
  };
  i18nMock.i18n.reset();
  ctl = await import("../../../src/controller");
  stores = await import("../../../src/stores");
});
afterEach(() => {
  for (const [type, fn] of docListeners.splice(0)) document.removeEventListener(type, fn);
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const app = () => stores.useAppStore.getState();
const settings = () => stores.useSettingsStore.getState();
const count = (name: string) => h.shell.log.filter((l) => l === name).length;

async function signedIn() {
  stores.useAppStore.setState({ auth: "in", user: USER, info: INFO });
}

describe("bootstrap", () => {
  it("runs the start-up steps in order in the shell", async () => {
    h.shell.commands.session_get = () => ({ loggedIn: true, migrated: true });
    await ctl.bootstrap();
    await vi.advanceTimersByTimeAsync(0);
    expect(h.shell.log.slice(0, 11)).toEqual([
      "listen window:shown",
      "app_info",
      "cursor_status",
      "listen cursor:progress",
      "listen cursor:download",
      "session_get",
      "GET /user/getUserInfo",
      "POST /user/clientInfo",
      "listen fx:composited",
      "fx_configure",
      "GET /home/notice",
    ]);
    expect(h.shell.log.indexOf("tray_sync")).toBeGreaterThan(h.shell.log.indexOf("fx_configure"));
    expect(app().info).toEqual(INFO);
    expect(document.documentElement.getAttribute("data-os")).toBe("win");
    expect(app()).toMatchObject({ auth: "in", user: USER, status: { applied: null, scale: 1 } });
    expect(app().toasts.map((t) => [t.text, t.icon])).toEqual([
      ['toast.migrated{"name":"小明"}', "user"],
    ]);
    expect(h.shell.calls.find((c) => c.cmd === "fx_configure")?.args).toEqual({
      config: {
        enabled: false,
        trail: "stardust",
        click: "ripple",
        screen: null,
        k: 1,
        tint: null,
        fps: 60,
      },
    });
    expect(
      h.shell.calls.find((c) => c.cmd === "api_request" && c.args?.path === "/user/clientInfo")
        ?.args?.body,
    ).toEqual({ os: "win", osVersion: "10.0.19045", arch: "x86_64", appVersion: "2.0.0-alpha.22" });
    expect(h.shell.log).toContain("tray_sync");
    expect(h.shell.log).toContain("app_set_close_to_tray");
    expect(h.shell.log).toContain("listen tray:fx");
    expect(h.shell.log).toContain("listen tray:restore");
  });

  it("starts the update timers: after 5 s and every 6 h, plus the 30-minute applied check", async () => {
    h.shell.commands.cursor_status = () => ({ applied: APPLIED, scale: 1 });
    await ctl.bootstrap();
    await vi.advanceTimersByTimeAsync(0);
    expect(count("update_check")).toBe(0);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(count("update_check")).toBe(1);
    const detailsBefore = count("GET /cursors/detailData");
    await vi.advanceTimersByTimeAsync(1_800_000);
    expect(count("GET /cursors/detailData")).toBe(detailsBefore + 1);
    const usersBefore = count("GET /user/getUserInfo");
    await vi.advanceTimersByTimeAsync(21_600_000 - 1_805_000);
    expect(count("update_check")).toBe(2);
    expect(count("GET /user/getUserInfo")).toBe(usersBefore + 1);
  });

  it("checks the applied skin for a newer version once the status has come, also when it comes late", async () => {
    let release!: () => void;
    h.shell.commands.cursor_status = () =>
      new Promise((r) => (release = () => r({ applied: APPLIED, scale: 1 })));
    h.shell.api["/cursors/detailData"] = () => ok({ cursors: { version: 4 } });
    const started = ctl.bootstrap();
    await vi.advanceTimersByTimeAsync(0);
    await started;
    expect(count("GET /cursors/detailData")).toBe(0);
    release();
    await vi.advanceTimersByTimeAsync(0);
    expect(count("GET /cursors/detailData")).toBe(1);
    expect(app().appliedUpdate).toBe(4);
  });

  it("checks the applied skin again on becoming visible only after 5 minutes", async () => {
    h.shell.commands.cursor_status = () => ({ applied: APPLIED, scale: 1 });
    await ctl.bootstrap();
    await vi.advanceTimersByTimeAsync(0);
    const visible = () => document.dispatchEvent(new Event("visibilitychange"));
    const first = count("GET /cursors/detailData");
    await vi.advanceTimersByTimeAsync(300_000);
    visible();
    await vi.advanceTimersByTimeAsync(0);
    expect(count("GET /cursors/detailData")).toBe(first);
    await vi.advanceTimersByTimeAsync(1);
    visible();
    await vi.advanceTimersByTimeAsync(0);
    expect(count("GET /cursors/detailData")).toBe(first + 1);
    await vi.advanceTimersByTimeAsync(200_000);
    visible();
    await vi.advanceTimersByTimeAsync(0);
    expect(count("GET /cursors/detailData")).toBe(first + 1);
  });

  it("in self-test mode fetches no notice, posts no client info and starts only the applied check", async () => {
    h.shell.commands.app_info = () => ({ ...INFO, selftest: true, selftestMode: "full" });
    h.shell.commands.cursor_status = () => ({ applied: APPLIED, scale: 1 });
    await ctl.bootstrap();
    await vi.advanceTimersByTimeAsync(0);
    expect(vi.getTimerCount()).toBe(1);
    expect(count("GET /cursors/detailData")).toBe(1);
    await vi.advanceTimersByTimeAsync(1_800_000);
    expect(count("GET /cursors/detailData")).toBe(2);
    await vi.advanceTimersByTimeAsync(30_000_000);
    expect(count("GET /home/notice")).toBe(0);
    expect(count("POST /user/clientInfo")).toBe(0);
    expect(count("update_check")).toBe(0);
    expect(count("GET /user/getUserInfo")).toBe(1);
    expect(h.shell.log).toContain("tray_sync");
  });

  it("treats a failed session lookup as signed out; a 401 user fetch clears the session", async () => {
    h.shell.commands.session_get = () => {
      throw { kind: "io", status: null, message: "x", code: null };
    };
    await ctl.bootstrap();
    expect(app().auth).toBe("out");
    expect(count("GET /user/getUserInfo")).toBe(0);
  });

  it("a 401 from the user fetch signs out and clears the stored token", async () => {
    h.shell.api["/user/getUserInfo"] = () => fail(401);
    await ctl.bootstrap();
    expect(app()).toMatchObject({ auth: "out", user: null });
    expect(count("session_clear")).toBe(1);
  });

  it("another user-fetch failure leaves auth out only because it was still unknown", async () => {
    h.shell.api["/user/getUserInfo"] = () => fail(500);
    await ctl.bootstrap();
    expect(app().auth).toBe("out");
    expect(count("session_clear")).toBe(0);
  });

  it("outside the shell reads the browser defaults and calls nothing desktop-only", async () => {
    h.shell.desktop = false;
    vi.stubGlobal("fetch", vi.fn().mockRejectedValue(new TypeError("no bridge")));
    await ctl.bootstrap();
    expect(app().info.version).toBe("dev");
    expect(app().auth).toBe("out");
    expect(h.shell.calls).toEqual([]);
    vi.unstubAllGlobals();
  });

  it("moves the apply progress from the cursor events", async () => {
    await ctl.bootstrap();
    stores.useAppStore.setState({
      applying: { id: "1", name: "n", stage: "prepare", received: 0, total: 0 },
    });
    h.shell.emit("cursor:progress", "download");
    h.shell.emit("cursor:download", [10, 100]);
    expect(app().applying).toMatchObject({ stage: "download", received: 10, total: 100 });
    stores.useAppStore.setState({ applying: null });
    h.shell.emit("cursor:progress", "install");
    expect(app().applying).toBeNull();
  });

  it("pushes the effects configuration when fx or palette is replaced, tint only for theme colour", async () => {
    await ctl.bootstrap();
    const configs = () =>
      h.shell.calls
        .filter((c) => c.cmd === "fx_configure")
        .map((c) => c.args?.config as { tint: unknown; enabled: boolean });
    settings().set({ palette: ["#fff"] });
    await vi.advanceTimersByTimeAsync(0);
    expect(configs()).toHaveLength(2);
    expect(configs()[1].tint).toBeNull();
    settings().setFx({ color: "theme" });
    await vi.advanceTimersByTimeAsync(0);
    expect(configs()[2].tint).toEqual(["#fff"]);
    settings().set({ lang: "en" });
    await vi.advanceTimersByTimeAsync(0);
    expect(configs()).toHaveLength(3);
  });

  it("a failed fx_configure only warns", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    h.shell.commands.fx_configure = () => {
      throw "bad config";
    };
    await ctl.bootstrap();
    expect(warn).toHaveBeenCalledWith("fx_configure failed", "bad config");
  });

  it("a desktop without a compositor is told apart, and a compositor that starts brings the effects", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    let composited = false;
    h.shell.commands.fx_configure = () => {
      if (!composited)
        throw {
          kind: "unknown",
          status: null,
          message: "effects need a compositing desktop",
          code: null,
        };
      return null;
    };
    await ctl.bootstrap();
    await vi.advanceTimersByTimeAsync(0);
    expect(app().fxNeedsCompositor).toBe(true);
    expect(warn).not.toHaveBeenCalled();
    const pushes = () => h.shell.calls.filter((c) => c.cmd === "fx_configure").length;
    const before = pushes();
    composited = true;
    h.shell.emit("fx:composited", true);
    await vi.advanceTimersByTimeAsync(0);
    expect(pushes()).toBe(before + 1);
    expect(app().fxNeedsCompositor).toBe(false);
    // It ends again: the next push is refused and said so.
    composited = false;
    h.shell.emit("fx:composited", false);
    await vi.advanceTimersByTimeAsync(0);
    expect(app().fxNeedsCompositor).toBe(true);
  });
});

describe("applySkin", () => {
  const item = { id: "7", name: "Cat", cover: "c.png" };

  it("applies, records, toasts and loads the palette", async () => {
    await signedIn();
    h.shell.commands.cursor_apply = () => {
      expect(app().applying).toMatchObject({
        id: "7",
        name: "Cat",
        stage: "prepare",
        received: 0,
        total: 0,
      });
      return { applied: APPLIED, scale: 1 };
    };
    h.shell.api["/cursors/detailData"] = () =>
      ok({ winList: [{ name: "正常选择", url: "https://i/arrow.png" }] });
    h.shell.commands.tryon_palette = (args) =>
      args?.url === "https://i/arrow.png" ? ["#111", "#222"] : null;
    const seen: unknown[] = [];
    const unsub = stores.useAppStore.subscribe((s) => seen.push(s.applying?.stage ?? null));
    stores.useAppStore.setState({ appliedUpdate: 3 });
    await ctl.applySkin(item);
    unsub();
    expect(h.shell.calls.find((c) => c.cmd === "cursor_apply")?.args).toEqual(item);
    expect(seen).toContain("done");
    expect(app()).toMatchObject({
      applying: null,
      status: { applied: APPLIED },
      appliedUpdate: null,
    });
    expect(settings().recent["42"].map((r) => r.id)).toEqual(["7"]);
    expect(app().toasts.at(-1)?.text).toBe('toast.applied{"name":"Cat"}');
    await vi.advanceTimersByTimeAsync(0);
    expect(settings().palette).toEqual(["#111", "#222"]);
  });

  it("does nothing while another apply runs", async () => {
    await signedIn();
    stores.useAppStore.setState({
      applying: { id: "1", name: "x", stage: "download", received: 0, total: 0 },
    });
    await ctl.applySkin(item);
    expect(count("cursor_apply")).toBe(0);
  });

  it("while signed out opens the sign-in dialog and calls no command", async () => {
    stores.useAppStore.setState({ auth: "out" });
    await ctl.applySkin(item);
    expect(app().modal).toBe("login");
    expect(h.shell.calls).toEqual([]);
  });

  it("a 401 signs out, opens sign-in and clears applying", async () => {
    await signedIn();
    h.shell.commands.cursor_apply = () => {
      throw { kind: "api", status: 401, message: "", code: null };
    };
    await ctl.applySkin(item);
    expect(app()).toMatchObject({ auth: "out", user: null, modal: "login", applying: null });
    expect(count("session_clear")).toBe(1);
    expect(app().toasts).toEqual([]);
  });

  it("another failure shows the error text with icon x", async () => {
    await signedIn();
    // The install was rolled back: the status no longer shows the skin applied before.
    stores.useAppStore.setState({ status: { applied: APPLIED, scale: 1 } });
    h.shell.commands.cursor_apply = () => {
      throw { kind: "cursor", status: null, message: "系统没有接受光标刷新请求", code: null };
    };
    await ctl.applySkin(item);
    expect(app().toasts.map((t) => [t.text, t.icon])).toEqual([["errorText:cursor:", "x"]]);
    expect(app().applying).toBeNull();
    expect(settings().recent).toEqual({});
  });

  it.each([
    ["a skin", APPLIED],
    ["the defaults", null],
  ])("a failure that left %s in place says the cursors were not changed", async (_n, before) => {
    await signedIn();
    stores.useAppStore.setState({ status: { applied: before, scale: 1 } });
    h.shell.commands.cursor_status = () => ({ applied: before, scale: 1 });
    h.shell.commands.cursor_apply = () => {
      throw { kind: "cursor", status: null, message: "资源包文件名不合法", code: null };
    };
    await ctl.applySkin(item);
    expect(app().toasts.map((t) => [t.text, t.icon])).toEqual([["err.applyUnchanged", "x"]]);
    expect(app().status.applied).toEqual(before);
  });

  it("outside the shell toasts desktop-only", async () => {
    h.shell.desktop = false;
    await signedIn();
    await ctl.applySkin(item);
    expect(app().toasts.map((t) => [t.text, t.icon])).toEqual([["err.desktopOnly", "info"]]);
    expect(h.shell.calls).toEqual([]);
  });
});

describe("restore and size", () => {
  it("restoreCursors sets the status, clears the palette and toasts", async () => {
    settings().set({ palette: ["#000"] });
    h.shell.commands.cursor_restore = () => ({ applied: null, scale: 1 });
    await ctl.restoreCursors();
    expect(app().status).toEqual({ applied: null, scale: 1 });
    expect(settings().palette).toBeNull();
    expect(app().toasts.at(-1)?.text).toBe("toast.restored");
  });

  it.each([
    ["win", 0, 1],
    ["win", 64, 2],
    ["win", 48, 1.5],
    ["mac", 50, 2],
  ])("on %s size %d px sends scale %d", async (os, px, scale) => {
    stores.useAppStore.setState({ info: { ...INFO, os } });
    h.shell.commands.cursor_set_scale = (args) => ({ applied: null, scale: args?.scale });
    await ctl.setCursorSize(px);
    expect(h.shell.calls.at(-1)?.args).toEqual({ scale });
  });

  it("marks the resize done, clears it 900 ms later and ignores a second call meanwhile", async () => {
    stores.useAppStore.setState({ info: INFO });
    let release!: () => void;
    h.shell.commands.cursor_set_scale = () =>
      new Promise((r) => (release = () => r({ applied: null, scale: 2 })));
    const first = ctl.setCursorSize(64);
    await vi.advanceTimersByTimeAsync(0);
    expect(app().resizing).toEqual({ px: 64, done: false });
    await ctl.setCursorSize(96);
    expect(count("cursor_set_scale")).toBe(1);
    release();
    await first;
    expect(app().resizing).toEqual({ px: 64, done: true });
    expect(app().status.scale).toBe(2);
    await vi.advanceTimersByTimeAsync(899);
    expect(app().resizing).not.toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(app().resizing).toBeNull();
  });

  it("a failure on Windows offers the pointer settings; elsewhere no action", async () => {
    stores.useAppStore.setState({ info: INFO });
    h.shell.commands.cursor_set_scale = () => {
      throw { kind: "io", status: null, message: "denied", code: null };
    };
    await ctl.setCursorSize(96);
    const t = app().toasts.at(-1)!;
    expect(app().resizing).toBeNull();
    expect([t.text, t.icon, t.action?.label]).toEqual(["errorText:io:", "x", "set.openSystem"]);
    t.action!.run();
    await vi.dynamicImportSettled();
    await vi.advanceTimersByTimeAsync(0);
    expect(h.shell.calls.at(-1)).toEqual({
      cmd: "open_url",
      args: { url: "ms-settings:easeofaccess-mousepointer" },
    });
    stores.useAppStore.setState({ info: { ...INFO, os: "mac" } });
    await ctl.setCursorSize(48);
    expect(app().toasts.at(-1)?.action).toBeUndefined();
  });

  it.each([
    ["win", 1, 0],
    ["win", 1.5, 48],
    ["win", 2, 64],
    ["win", 3.2, 96],
    ["win", 100, 128],
    ["mac", 1.92, 48],
    ["win", 1.25, 0],
  ])("nearestSizePx on %s of scale %d is %d", (os, scale, px) => {
    expect(ctl.nearestSizePx(scale, os)).toBe(px);
  });
});

describe("sign-in and sign-out", () => {
  it("signIn stores the token, drops account caches and welcomes the user", async () => {
    const cache = await import("../../../src/api/cache");
    await cache.fetchCached("detail:1", async () => "d");
    await cache.fetchCached("me:favs", async () => "f");
    await cache.fetchCached("tags", async () => "t");
    await ctl.signIn("tok");
    expect(h.shell.calls[0]).toEqual({ cmd: "session_set", args: { token: "tok" } });
    expect(cache.peekCache("detail:1")).toBeUndefined();
    expect(cache.peekCache("me:favs")).toBeUndefined();
    expect(cache.peekCache("tags")).toBe("t");
    expect(app()).toMatchObject({ auth: "in", user: USER });
    expect(app().toasts.at(-1)).toMatchObject({
      text: 'toast.signedIn{"name":"小明"}',
      icon: "user",
    });
  });

  it("signIn passes a failed session_set to the caller", async () => {
    h.shell.commands.session_set = () => {
      throw { kind: "io", status: null, message: "disk", code: null };
    };
    await expect(ctl.signIn("tok")).rejects.toMatchObject({ kind: "io" });
  });

  it("signOut ignores a failed logout and signs out locally", async () => {
    await signedIn();
    h.shell.api["/login/logout"] = () => {
      throw { kind: "network", status: null, message: "x", code: null };
    };
    await ctl.signOut();
    expect(app()).toMatchObject({ auth: "out", user: null });
    expect(count("session_clear")).toBe(1);
    expect(app().toasts.at(-1)).toMatchObject({ text: "toast.signedOut", icon: "logout" });
  });
});

describe("updates", () => {
  const UPD = {
    version: "2.1.0",
    currentVersion: "2.0.0-alpha.22",
    notes: "n",
    date: "2026-12-01",
  };

  it("a manual check opens the dialog; an automatic one respects a put-off version unless required", async () => {
    h.shell.commands.update_check = () => UPD;
    stores.useAppStore.setState({ update: { ...app().update, dismissed: "2.1.0" } });
    await ctl.checkUpdate(false);
    expect(app().update).toMatchObject({
      info: UPD,
      phase: "available",
      downloaded: 0,
      total: null,
    });
    expect(app().modal).toBeNull();
    await ctl.checkUpdate(true);
    expect(app().modal).toBe("update");
    stores.useAppStore.setState({ modal: null, update: { ...app().update, required: true } });
    await ctl.checkUpdate(false);
    expect(app().modal).toBe("update");
  });

  it("an automatic check does not open over another dialog; none found goes idle", async () => {
    h.shell.commands.update_check = () => UPD;
    stores.useAppStore.setState({ modal: "notice" });
    await ctl.checkUpdate(false);
    expect(app().modal).toBe("notice");
    h.shell.commands.update_check = () => null;
    await ctl.checkUpdate(true);
    expect(app().update).toMatchObject({ info: null, phase: "idle" });
    expect(app().toasts.at(-1)).toMatchObject({ text: "toast.upToDate", icon: "check" });
  });

  it("failures: a manual check toasts, an automatic one warns", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    h.shell.commands.update_check = () => {
      throw { kind: "network", status: null, message: "update: down", code: null };
    };
    await ctl.checkUpdate(false);
    expect(warn).toHaveBeenCalledWith("update check failed", expect.anything());
    expect(app().toasts).toEqual([]);
    await ctl.checkUpdate(true);
    expect(app().toasts.at(-1)).toMatchObject({ text: "upd.checkFailed", icon: "x" });
  });

  it("while downloading a manual check only opens the dialog", async () => {
    stores.useAppStore.setState({ update: { ...app().update, phase: "downloading" } });
    await ctl.checkUpdate(true);
    expect(app().modal).toBe("update");
    expect(count("update_check")).toBe(0);
  });

  it("installUpdate follows the progress and always stops listening", async () => {
    h.shell.commands.update_install = () => {
      h.shell.emit("update:progress", { downloaded: 5, total: 10 });
      expect(app().update).toMatchObject({ phase: "downloading", downloaded: 5, total: 10 });
      return null;
    };
    await ctl.installUpdate();
    expect(app().update.phase).toBe("ready");
    expect(h.shell.listeners.get("update:progress")?.size).toBe(0);
  });

  it("a failed install goes to error and checks once more", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    h.shell.commands.update_install = () => {
      throw { kind: "network", status: null, message: "update: bad signature", code: null };
    };
    await ctl.installUpdate();
    expect(app().update.phase).toBe("error");
    expect(h.shell.log.slice(-2)).toEqual(["update_install", "update_check"]);
    expect(h.shell.listeners.get("update:progress")?.size).toBe(0);
  });

  it("the first 405 reply makes the update required and checks; a second changes nothing", async () => {
    await ctl.bootstrap();
    h.shell.commands.update_check = () => UPD;
    h.shell.api["/home/data"] = () => ({ status: 405, body: { success: false } });
    const { api } = await import("../../../src/api/endpoints");
    await api.homeData().catch(() => null);
    await vi.advanceTimersByTimeAsync(0);
    expect(app().update).toMatchObject({ required: true, info: UPD });
    expect(app().modal).toBe("update");
    const checks = count("update_check");
    stores.useAppStore.setState({ modal: null });
    await api.homeData().catch(() => null);
    await vi.advanceTimersByTimeAsync(0);
    expect(count("update_check")).toBe(checks);
    expect(app().modal).toBeNull();
  });
});

describe("applied-skin update check", () => {
  it.each([
    ["a newer version", { cursors: { version: 3 } }, 3],
    ["the same version", { cursors: { version: 2 } }, null],
    ["no version in the detail (counts 1)", {}, null],
  ])("with %s", async (_n, detail, expected) => {
    stores.useAppStore.setState({ status: { applied: APPLIED, scale: 1 }, appliedUpdate: 9 });
    h.shell.api["/cursors/detailData"] = (args) => {
      expect(args?.query).toEqual({ cursorsId: "7" });
      return ok(detail);
    };
    await ctl.checkAppliedUpdate();
    expect(app().appliedUpdate).toBe(expected);
  });

  it("without a version sets null and asks nothing; a changed applied skin drops the answer", async () => {
    stores.useAppStore.setState({
      status: { applied: { ...APPLIED, version: null }, scale: 1 },
      appliedUpdate: 4,
    });
    await ctl.checkAppliedUpdate();
    expect(app().appliedUpdate).toBeNull();
    expect(h.shell.calls).toEqual([]);
    stores.useAppStore.setState({ status: { applied: APPLIED, scale: 1 } });
    h.shell.api["/cursors/detailData"] = () => {
      stores.useAppStore.setState({ status: { applied: { ...APPLIED, id: "8" }, scale: 1 } });
      return ok({ cursors: { version: 5 } });
    };
    await ctl.checkAppliedUpdate();
    expect(app().appliedUpdate).toBeNull();
  });
});

describe("notices", () => {
  it("shows a new notice once and remembers it on close", async () => {
    h.shell.api["/home/notice"] = () => ok({ notice: { id: 5, title: "t" } });
    await ctl.fetchNotice();
    expect(app()).toMatchObject({ notice: { id: 5 }, modal: "notice" });
    ctl.closeNotice();
    expect(app()).toMatchObject({ notice: null, modal: null });
    expect(settings().seenNotices).toEqual(["5"]);
    await ctl.fetchNotice();
    expect(app().notice).toBeNull();
  });

  it("keeps the last 20 seen ids plus the new one", async () => {
    settings().set({ seenNotices: Array.from({ length: 21 }, (_, i) => `n${i}`) });
    stores.useAppStore.setState({ notice: { id: "new" } });
    ctl.closeNotice();
    expect(settings().seenNotices).toHaveLength(21);
    expect(settings().seenNotices[0]).toBe("n1");
    expect(settings().seenNotices.at(-1)).toBe("new");
  });

  it("does not open over another dialog; closing opens an update not put off", async () => {
    h.shell.api["/home/notice"] = () => ok({ notice: { id: 1 } });
    stores.useAppStore.setState({ modal: "profile" });
    await ctl.fetchNotice();
    expect(app()).toMatchObject({ notice: { id: 1 }, modal: "profile" });
    stores.useAppStore.setState({
      update: {
        ...app().update,
        phase: "available",
        info: { version: "2.1.0", currentVersion: "", notes: "", date: null },
      },
    });
    ctl.closeNotice();
    expect(app().modal).toBe("update");
  });
});

describe("text field menu", () => {
  it("gives the shell its labels at start and again in each new language", async () => {
    await ctl.bootstrap();
    const sent = () =>
      h.shell.calls.filter((c) => c.cmd === "app_set_edit_labels").map((c) => c.args);
    expect(sent()).toEqual([
      {
        labels: {
          cut: "edit.cut",
          copy: "edit.copy",
          paste: "edit.paste",
          delete: "edit.delete",
          selectAll: "edit.selectAll",
        },
      },
    ]);
    const { i18n } = (await import("../../../src/i18n")) as unknown as {
      i18n: { emit: (e: string) => void };
    };
    i18n.emit("languageChanged");
    await vi.advanceTimersByTimeAsync(0);
    expect(sent()).toHaveLength(2);
  });

  it("a refused call changes nothing else", async () => {
    h.shell.commands.app_set_edit_labels = () => {
      throw "unknown command";
    };
    await ctl.bootstrap();
    await vi.advanceTimersByTimeAsync(0);
    expect(h.shell.log).toContain("tray_sync");
  });
});

describe("tray", () => {
  it("syncs labels and states and follows the effects switch and the applied skin", async () => {
    await ctl.bootstrap();
    const syncs = () => h.shell.calls.filter((c) => c.cmd === "tray_sync").map((c) => c.args?.sync);
    expect(syncs()[0]).toEqual({
      show: "tray.show",
      fx: "nav.effects",
      restore: "side.restore",
      quit: "tray.quit",
      tooltip: "app.name",
      fxEnabled: false,
      canRestore: false,
    });
    h.shell.emit("tray:fx");
    await vi.advanceTimersByTimeAsync(0);
    expect(settings().fx.enabled).toBe(true);
    expect(syncs().at(-1)).toMatchObject({ fxEnabled: true });
    expect(h.shell.calls.filter((c) => c.cmd === "fx_configure").at(-1)?.args).toMatchObject({
      config: { enabled: true },
    });
    stores.useAppStore.getState().patch({ status: { applied: APPLIED, scale: 1 } });
    await vi.advanceTimersByTimeAsync(0);
    expect(syncs().at(-1)).toMatchObject({ canRestore: true });
    const { i18n } = (await import("../../../src/i18n")) as unknown as {
      i18n: { emit: (e: string) => void };
    };
    const before = syncs().length;
    i18n.emit("languageChanged");
    await vi.advanceTimersByTimeAsync(0);
    expect(syncs().length).toBe(before + 1);
    settings().set({ closeToTray: false });
    await vi.advanceTimersByTimeAsync(0);
    expect(
      h.shell.calls.filter((c) => c.cmd === "app_set_close_to_tray").map((c) => c.args),
    ).toEqual([{ enabled: true }, { enabled: false }]);
    h.shell.commands.cursor_restore = () => ({ applied: null, scale: 1 });
    h.shell.emit("tray:restore");
    await vi.advanceTimersByTimeAsync(0);
    expect(count("cursor_restore")).toBe(1);
  });

  it("a failing tray sync is ignored", async () => {
    h.shell.commands.tray_sync = () => {
      throw "no tray";
    };
    await expect(ctl.syncTray()).resolves.toBeUndefined();
  });
});
