// Creation studio commands.
import { bytesOf, desktopOnly, noop } from "./calls";
import { isDesktop } from "./env";
import { DesktopOnlyError } from "./errors";
import { invoke, invokeRaw, listen, skinSrc } from "./transport";
import type {
  ApiResponse,
  DraftView,
  FileLike,
  PackPick,
  PackScanView,
  TryonFrames,
} from "./types";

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

  /** Sets the cover and uploads the draft; answers the platform's raw reply (api/ reads it). */
  async upload(
    name: string,
    description: string,
    publish: boolean,
    cover: FileLike | null = null,
    removeCover = false,
    onProgress?: (sent: number, total: number) => void,
    tagIds: string[] = [],
  ): Promise<ApiResponse> {
    if (!isDesktop) throw new DesktopOnlyError();
    const coverBytes = cover ? await bytesOf(cover) : new Uint8Array(0);
    await invokeRaw<null>("draft_set_cover", coverBytes, {
      "x-mime": cover ? cover.type || "" : "",
    });
    const off = onProgress
      ? listen<[number, number]>("upload:progress", (p) => onProgress(p[0], p[1]))
      : noop;
    try {
      return await invoke<ApiResponse>("draft_upload", {
        name,
        description,
        publish,
        removeCover,
        tagIds,
      });
    } finally {
      off();
    }
  },
};

/** Address of a draft frame under the skin scheme; the revision makes each edit a new URL. */
export function draftFrameUrl(key: string, frame: number, revision: number): string {
  return `${skinSrc(`draft/${key}/${frame}`)}?v=${revision}`;
}
