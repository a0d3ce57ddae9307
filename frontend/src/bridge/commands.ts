// The wrappers through which the page calls the back end. Each one branches on `isDesktop`
// only: inside the shell it invokes the command; in a plain browser it answers a neutral value,
// goes through the development bridge, or rejects with DesktopOnlyError.
import { ApiError, readEnvelope, type ApiResult } from "../api/envelope";
import { detectOs, isDesktop } from "./env";
import { DesktopOnlyError, normalizeError } from "./errors";
import { invoke, invokeRaw, listen, skinSrc, type Unlisten } from "./transport";
import type {
  ApiResponse,
  AppInfo,
  CursorStatus,
  DraftView,
  FxConfig,
  HotspotRule,
  PackPick,
  PackScanView,
  SessionInfo,
  SkinItem,
  TraySync,
  TryonFrames,
  TryonRequest,
  UpdateInfo,
  UpdateProgress,
  WechatPoll,
  WechatQr,
} from "./types";

const noop: Unlisten = () => {};

function desktopOnly(): Promise<never> {
  return Promise.reject(new DesktopOnlyError());
}

function on<T>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  if (!isDesktop) return Promise.resolve(noop);
  return Promise.resolve(listen<T>(event, handler));
}

// ---------------------------------------------------------------------------------------------
// Web API pass-through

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

export async function apiRequest<T = unknown>(
  method: "GET" | "POST",
  path: string,
  options: ApiRequestOptions = {},
): Promise<ApiResult<T>> {
  const args = {
    method,
    path,
    query: cleanQuery(options.query),
    body: options.body ?? null,
    sign: options.sign ?? null,
  };
  let reply: ApiResponse;
  try {
    reply = isDesktop
      ? await invoke<ApiResponse>("api_request", args)
      : await bridgeJson("/__bridge/api", {
          method: "POST",
          headers: { "Content-Type": "application/json" },
          body: JSON.stringify(args),
        });
  } catch (e) {
    throw new ApiError(normalizeError(e).message, 0);
  }
  return readEnvelope<T>(reply);
}

/** A file as the upload wrappers read it: its bytes, name and type. */
export interface FileLike {
  name?: string;
  type?: string;
  arrayBuffer(): Promise<ArrayBuffer>;
}

async function bytesOf(file: FileLike): Promise<Uint8Array> {
  return new Uint8Array(await file.arrayBuffer());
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

export async function apiUpload<T = unknown>(
  path: string,
  fields: Record<string, unknown>,
  file: FileLike,
  field = "file",
): Promise<ApiResult<T>> {
  let reply: ApiResponse;
  try {
    const bytes = await bytesOf(file);
    const headers = uploadHeaders(path, fields, file, field);
    reply = isDesktop
      ? await invokeRaw<ApiResponse>("api_upload", bytes, headers)
      : await bridgeJson("/__bridge/upload", {
          method: "POST",
          headers: { ...headers, "Content-Type": "application/octet-stream" },
          body: bytes as BodyInit,
        });
  } catch (e) {
    throw new ApiError(normalizeError(e).message, 0);
  }
  return readEnvelope<T>(reply);
}

// ---------------------------------------------------------------------------------------------
// Session, application, cursors

export const sessionApi = {
  async get(): Promise<SessionInfo> {
    if (isDesktop) return invoke<SessionInfo>("session_get");
    try {
      const res = await fetch("/__bridge/session");
      const v = (await res.json()) as Partial<SessionInfo> | null;
      return { loggedIn: v?.loggedIn === true, migrated: v?.migrated === true };
    } catch {
      return { loggedIn: false, migrated: false };
    }
  },
  set(token: string): Promise<null> {
    return isDesktop ? invoke<null>("session_set", { token }) : desktopOnly();
  },
  async clear(): Promise<null> {
    return isDesktop ? invoke<null>("session_clear") : null;
  },
};

export function appInfo(): Promise<AppInfo> {
  if (isDesktop) return invoke<AppInfo>("app_info");
  return Promise.resolve({ version: "dev", os: detectOs(), osVersion: "", arch: "", selftest: false });
}

export const cursorApi = {
  status(): Promise<CursorStatus> {
    if (isDesktop) return invoke<CursorStatus>("cursor_status");
    return Promise.resolve({ applied: null, scale: null });
  },
  apply(item: SkinItem): Promise<CursorStatus> {
    return isDesktop
      ? invoke<CursorStatus>("cursor_apply", item as unknown as Record<string, unknown>)
      : desktopOnly();
  },
  restore(): Promise<CursorStatus> {
    return isDesktop ? invoke<CursorStatus>("cursor_restore") : desktopOnly();
  },
  setScale(scale: number): Promise<CursorStatus> {
    return isDesktop ? invoke<CursorStatus>("cursor_set_scale", { scale }) : desktopOnly();
  },
  onProgress(cb: (stage: string) => void): Promise<Unlisten> {
    return on<string>("cursor:progress", cb);
  },
  onDownload(cb: (received: number, total: number) => void): Promise<Unlisten> {
    return on<[number, number]>("cursor:download", (p) => cb(p[0], p[1]));
  },
};

// ---------------------------------------------------------------------------------------------
// Try-on and palette

/** Hotspot fractions a browser preview uses for each placement rule. */
export const browserHotspots: Readonly<Record<HotspotRule, [number, number]>> = {
  topleft: [0.1, 0.08],
  top: [0.4, 0.06],
  bottomleft: [0.1, 0.9],
  center: [0.5, 0.5],
};

export const tryonApi = {
  load(items: TryonRequest[], px: number): Promise<TryonFrames[]> {
    if (isDesktop) {
      const sent = items.map(({ key, url, rule }) => ({ key, url, rule }));
      return invoke<TryonFrames[]>("tryon_load", { items: sent, px });
    }
    return Promise.resolve(
      items.map((it) => ({
        key: it.key,
        frames: [`${it.url.split("?")[0]}?x-oss-process=image/resize,w_${px}/format,png`],
        delay: 100,
        hot: [...browserHotspots[it.rule]] as [number, number],
      })),
    );
  },
  palette(url: string): Promise<string[] | null> {
    return isDesktop ? invoke<string[] | null>("tryon_palette", { url }) : Promise.resolve(null);
  },
};

// ---------------------------------------------------------------------------------------------
// Effects, windows, tray, updates

export const fxApi = {
  async configure(config: FxConfig): Promise<null> {
    return isDesktop ? invoke<null>("fx_configure", { config }) : null;
  },
  async current(): Promise<FxConfig | null> {
    return isDesktop ? invoke<FxConfig | null>("fx_current") : null;
  },
  async suppress(on: boolean): Promise<null> {
    return isDesktop ? invoke<null>("fx_suppress", { on }) : null;
  },
};

/** Lazily loaded page modules (the window controls and the opener). */
export const lazyModules = {
  window: () => import("./window"),
  opener: () => import("./opener"),
};

export const windowApi = {
  async show(): Promise<void> {
    if (isDesktop) await (await lazyModules.window()).show();
  },
  async minimize(): Promise<void> {
    if (isDesktop) await (await lazyModules.window()).minimize();
  },
  async toggleMaximize(): Promise<void> {
    if (isDesktop) await (await lazyModules.window()).toggleMaximize();
  },
  async close(): Promise<void> {
    if (isDesktop) await (await lazyModules.window()).close();
  },
};

export async function openExternal(url: string): Promise<void> {
  if (isDesktop) {
    await (await lazyModules.opener()).openUrl(url);
    return;
  }
  window.open(url, "_blank", "noopener");
}

export const wechatApi = {
  qrStart(): Promise<WechatQr> {
    return isDesktop ? invoke<WechatQr>("wechat_qr_start") : desktopOnly();
  },
  /** `last` is the previous poll's numeric code (404 after a scan, 403 after a cancel). */
  qrPoll(uuid: string, last: number | null = null): Promise<WechatPoll> {
    return invoke<WechatPoll>("wechat_qr_poll", { uuid, last });
  },
  openWindow(): Promise<null> {
    return isDesktop ? invoke<null>("wechat_window_open") : desktopOnly();
  },
  onCode(cb: (code: string) => void): Promise<Unlisten> {
    return on<string>("wechat:code", cb);
  },
};

export const updaterApi = {
  async check(): Promise<UpdateInfo | null> {
    return isDesktop ? invoke<UpdateInfo | null>("update_check") : null;
  },
  install(): Promise<null> {
    return invoke<null>("update_install");
  },
  restart(): Promise<void> {
    return invoke<void>("update_restart");
  },
  onProgress(cb: (p: UpdateProgress) => void): Promise<Unlisten> {
    return on<UpdateProgress>("update:progress", cb);
  },
};

export type TrayAction = "fx" | "restore";

export const trayApi = {
  async sync(sync: TraySync): Promise<null> {
    return isDesktop ? invoke<null>("tray_sync", { sync }) : null;
  },
  async setCloseToTray(enabled: boolean): Promise<null> {
    return isDesktop ? invoke<null>("app_set_close_to_tray", { enabled }) : null;
  },
  async onAction(cb: (action: TrayAction) => void): Promise<Unlisten> {
    if (!isDesktop) return noop;
    const offFx = listen("tray:fx", () => cb("fx"));
    const offRestore = listen("tray:restore", () => cb("restore"));
    return () => {
      offFx();
      offRestore();
    };
  },
};

// ---------------------------------------------------------------------------------------------
// Creation studio

/** The letters and digits after the last '.', lower-cased, when the name ends with them. */
export function fileExt(name: string): string {
  const m = /\.([A-Za-z0-9]+)$/.exec(name);
  return m ? m[1].toLowerCase() : "";
}

/** Loose pack files joined as length-prefixed name and data entries (little-endian u32). */
export function packBundle(files: { name: string; bytes: Uint8Array }[]): Uint8Array {
  const enc = new TextEncoder();
  const names = files.map((f) => enc.encode(f.name));
  const total = files.reduce((n, f, i) => n + 8 + names[i].length + f.bytes.length, 0);
  const out = new Uint8Array(total);
  const view = new DataView(out.buffer);
  let at = 0;
  files.forEach((f, i) => {
    view.setUint32(at, names[i].length, true);
    out.set(names[i], at + 4);
    at += 4 + names[i].length;
    view.setUint32(at, f.bytes.length, true);
    out.set(f.bytes, at + 4);
    at += 4 + f.bytes.length;
  });
  return out;
}

function draftCall<T>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  return isDesktop ? invoke<T>(cmd, args) : desktopOnly();
}

export const draftApi = {
  view: () => draftCall<DraftView>("draft_view"),
  create: () => draftCall<DraftView>("draft_new"),
  applyPack: (picks: PackPick[], merge = false) =>
    draftCall<DraftView>("draft_apply_pack", {
      picks: picks.map((p) => ({ state: p.state, file: p.file })),
      merge,
    }),
  cancelPack: () => draftCall<DraftView>("draft_cancel_pack"),
  copy: (from: string, to: string) => draftCall<DraftView>("draft_copy_state", { from, to }),
  remove: (key: string) => draftCall<DraftView>("draft_remove_state", { key }),
  hotspot: (key: string, x: number, y: number) =>
    draftCall<DraftView>("draft_set_hotspot", { key, x, y }),
  frameMs: (key: string, ms: number) => draftCall<DraftView>("draft_set_frame_ms", { key, ms }),
  meta: (name: string, description: string, tagIds: string[]) =>
    draftCall<DraftView>("draft_set_meta", { name, description, tagIds }),
  tryon: (px: number) => draftCall<TryonFrames[]>("draft_tryon", { px }),
  openUpload: (id: string, url: string, name: string, description: string, tagIds: string[]) =>
    draftCall<DraftView>("draft_open_upload", { id, url, name, description, tagIds }),

  async importFile(file: FileLike & { name: string }, state: string): Promise<DraftView> {
    if (!isDesktop) throw new DesktopOnlyError();
    return invokeRaw<DraftView>("draft_import", await bytesOf(file), {
      "x-state": state,
      "x-ext": fileExt(file.name),
    });
  },

  async scanPack(files: (FileLike & { name: string })[]): Promise<PackScanView> {
    if (!isDesktop) throw new DesktopOnlyError();
    if (files.length === 1) {
      const ext = fileExt(files[0].name);
      if (ext === "cape" || ext === "zip") {
        return invokeRaw<PackScanView>("draft_scan_pack", await bytesOf(files[0]), {
          "x-ext": ext,
        });
      }
    }
    const parts = await Promise.all(
      files.map(async (f) => ({ name: f.name, bytes: await bytesOf(f) })),
    );
    return invokeRaw<PackScanView>("draft_scan_pack", packBundle(parts), { "x-ext": "files" });
  },

  async upload(
    name: string,
    description: string,
    publish: boolean,
    cover: FileLike | null = null,
    removeCover = false,
    onProgress?: (sent: number, total: number) => void,
    tagIds: string[] = [],
  ): Promise<string> {
    if (!isDesktop) throw new DesktopOnlyError();
    const coverBytes = cover ? await bytesOf(cover) : new Uint8Array(0);
    await invokeRaw<null>("draft_set_cover", coverBytes, { "x-mime": cover ? cover.type || "" : "" });
    const off = onProgress
      ? listen<[number, number]>("upload:progress", (p) => onProgress(p[0], p[1]))
      : noop;
    try {
      const reply = await invoke<ApiResponse>("draft_upload", {
        name,
        description,
        publish,
        removeCover,
        tagIds,
      });
      const { data } = readEnvelope<{ uploadId?: string }>(reply);
      return (data as { uploadId?: string }).uploadId as string;
    } finally {
      off();
    }
  },
};

/** Address of a draft frame under the skin scheme; the revision makes each edit a new URL. */
export function draftFrameUrl(key: string, frame: number, revision: number): string {
  return `${skinSrc(`draft/${key}/${frame}`)}?v=${revision}`;
}

// ---------------------------------------------------------------------------------------------
// Self-test commands (the walk runs only inside the shell). Their failures are plain texts.

export const selftestApi = {
  log: (msg: string) => invoke<null>("selftest_log", { msg }),
  report: (report: unknown) => invoke<never>("selftest_report", { report }),
  sleep: (ms: number) => invoke<null>("selftest_sleep", { ms }),
  snapshot: (name: string) => invoke<unknown>("selftest_snapshot", { name }),
  overlayProbe: () => invoke<Record<string, unknown>>("selftest_overlay_probe"),
  native: () =>
    invoke<{
      trayReady: boolean;
      trayRegistered: boolean;
      closeToTray: boolean;
      windows: string[];
      mainVisible: boolean;
    }>("selftest_native"),
  showMain: () => invoke<null>("selftest_show_main"),
  wechatRedirect: () => invoke<boolean>("selftest_wechat_redirect"),
  packFile: () => invoke<Uint8Array>("selftest_pack_file"),
  packName: () => invoke<string | null>("selftest_pack_name"),
  coverFile: () => invoke<Uint8Array>("selftest_cover_file"),
};
