// Records exchanged with the back end: command arguments, answers and event payloads.

export type CursorRoleKey =
  | "arrow"
  | "help"
  | "appStarting"
  | "wait"
  | "crosshair"
  | "ibeam"
  | "pen"
  | "no"
  | "ns"
  | "we"
  | "nwse"
  | "nesw"
  | "move"
  | "up"
  | "hand"
  | "pin"
  | "person"
  | "copy"
  | "zoomIn"
  | "zoomOut"
  | "alias";

/** The 21 cursor roles in their fixed order. */
export const ROLE_KEYS: readonly CursorRoleKey[] = [
  "arrow",
  "help",
  "appStarting",
  "wait",
  "crosshair",
  "ibeam",
  "pen",
  "no",
  "ns",
  "we",
  "nwse",
  "nesw",
  "move",
  "up",
  "hand",
  "pin",
  "person",
  "copy",
  "zoomIn",
  "zoomOut",
  "alias",
];

export type OsName = "win" | "mac" | "linux";

export interface AppInfo {
  version: string;
  os: string;
  osVersion: string;
  arch: string;
  /** The running system by its own name and release, for the about line. */
  system?: string;
  selftest: boolean;
  selftestMode?: string | null;
}

export interface Applied {
  id: string;
  name: string;
  cover: string | null;
  appliedAt: number;
  version: number | null;
}

export interface CursorStatus {
  applied: Applied | null;
  scale: number | null;
}

/** A catalogue skin as the apply flow sends it. */
export interface SkinItem {
  id: string;
  name: string;
  cover?: string | null;
}

export type HotspotRule = "topleft" | "top" | "bottomleft" | "center";

export interface TryonRequest {
  key: string;
  url: string;
  rule: HotspotRule;
}

export interface TryonFrames {
  key: string;
  frames: string[];
  delay: number;
  hot: [number | null, number | null];
}

export interface FxConfig {
  enabled: boolean;
  trail: string | null;
  click: string | null;
  screen: string | null;
  k: number;
  tint: string[] | null;
  fps: number;
}

export interface UpdateInfo {
  version: string;
  currentVersion: string;
  notes: string;
  date: string | null;
}

export interface UpdateProgress {
  downloaded: number;
  total: number | null;
}

export interface TrayState {
  present: boolean;
  reason: string | null;
}

export interface TraySync {
  show: string;
  fx: string;
  restore: string;
  quit: string;
  tooltip: string;
  fxEnabled: boolean;
  canRestore: boolean;
}

/** The labels of a text field's editing menu in the desktop program. */
export interface EditMenuLabels {
  cut: string;
  copy: string;
  paste: string;
  delete: string;
  selectAll: string;
}

export interface SessionInfo {
  loggedIn: boolean;
  migrated: boolean;
}

export interface ApiResponse {
  status: number;
  body: unknown;
}

export interface WechatQr {
  uuid: string;
  imageUrl: string;
}

export type WechatPoll =
  | { status: "waiting" | "scanned" | "canceled" | "expired" }
  | { status: "confirmed"; code: string };

/** The failure value of an application command. */
export interface AppErrorValue {
  kind: string;
  status: number | null;
  message: string;
  code: string | null;
}

export interface DraftStateView {
  key: CursorRoleKey;
  frames: number;
  size: number;
  hotspot: [number, number];
  frameMs: number;
}

export interface DraftProblem {
  code: string;
  args: Record<string, string>;
  message: string;
}

export interface DraftView {
  id: string | null;
  session: number;
  name: string;
  author: string;
  description: string;
  tags: string[];
  states: DraftStateView[];
  cover: null;
  workshop: null;
  revision: number;
  dirty: boolean;
  problem: DraftProblem | null;
}

export interface PackPick {
  state: string;
  file: number;
}

/** Answer of the pack scan; its members beyond these are read by the pack dialogs. */
export type PackScanView = Record<string, unknown>;

/** A file as the upload wrappers read it: its bytes, name and type. */
export interface FileLike {
  name?: string;
  type?: string;
  arrayBuffer(): Promise<ArrayBuffer>;
}
