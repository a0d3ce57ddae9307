import type { CursorRoleKey, HotspotRule } from "../bridge/types";
import { useAppStore } from "./app";

/** The platform's Chinese state names (white space removed) to role keys. */
export const stateKeyByName: Readonly<Record<string, CursorRoleKey>> = {
  正常选择: "arrow",
  后台运行: "appStarting",
  帮助选择: "help",
  忙: "wait",
  精确选择: "crosshair",
  文本选择: "ibeam",
  手写: "pen",
  不可用: "no",
  垂直调整大小: "ns",
  水平调整大小: "we",
  沿对角线调整大小1: "nwse",
  沿对角线调整大小2: "nesw",
  移动: "move",
  候选: "up",
  链接选择: "hand",
  位置选择: "pin",
  个人选择: "person",
  复制: "copy",
  放大: "zoomIn",
  缩小: "zoomOut",
  创建快捷方式: "alias",
};

export type ViewPlatform = "win" | "mac";

export const systemCursorNames: Readonly<
  Record<ViewPlatform, Partial<Record<CursorRoleKey, string>>>
> = {
  win: {
    arrow: "Arrow",
    appStarting: "AppStarting",
    help: "Help",
    wait: "Wait",
    crosshair: "Crosshair",
    ibeam: "IBeam",
    pen: "NWPen",
    no: "No",
    ns: "SizeNS",
    we: "SizeWE",
    nwse: "SizeNWSE",
    nesw: "SizeNESW",
    move: "SizeAll",
    up: "UpArrow",
    hand: "Hand",
    pin: "Pin",
    person: "Person",
  },
  mac: {
    arrow: "Arrow",
    help: "Help",
    no: "Forbidden",
    wait: "Wait",
    crosshair: "Crosshair",
    ibeam: "IBeam",
    move: "Move",
    hand: "Pointing",
    copy: "Copy",
    zoomIn: "ZoomIn",
    zoomOut: "ZoomOut",
    alias: "Alias",
    nwse: "Window NW-SE",
    nesw: "Window NE-SW",
    ns: "Window N-S",
    we: "Window E-W",
  },
};

/** The role shown when a skin lacks one. */
export function fallbackRole(key: string): CursorRoleKey {
  if (key === "appStarting") return "wait";
  if (key === "pen") return "crosshair";
  return "arrow";
}

const RULES: Record<HotspotRule, CursorRoleKey[]> = {
  topleft: ["arrow", "help", "appStarting", "copy", "alias", "pin", "person"],
  top: ["hand", "up"],
  bottomleft: ["pen"],
  center: [
    "wait",
    "crosshair",
    "ibeam",
    "no",
    "ns",
    "we",
    "nwse",
    "nesw",
    "move",
    "zoomIn",
    "zoomOut",
  ],
};

export const hotspotRuleByRole: Readonly<Record<CursorRoleKey, HotspotRule>> = Object.fromEntries(
  (Object.entries(RULES) as [HotspotRule, CursorRoleKey[]][]).flatMap(([rule, keys]) =>
    keys.map((k) => [k, rule]),
  ),
) as Record<CursorRoleKey, HotspotRule>;

/** The platform whose cursor images the detail page shows by default. */
export function viewPlatform(): ViewPlatform {
  return useAppStore.getState().info.os === "mac" ? "mac" : "win";
}

export interface SkinState {
  key: CursorRoleKey;
  url: string;
  sys: string;
  animated: boolean;
  hot: [number, number] | null;
}

interface DetailStateEntry {
  name?: unknown;
  url?: unknown;
  hotSpot?: { x?: unknown; y?: unknown; size?: unknown } | null;
}

function isAnimatedUrl(url: string): boolean {
  return /\.gif$/i.test(url.split("?")[0]);
}

/** The cursor states of a skin detail for one platform. */
export function skinStates(detail: unknown, platform: ViewPlatform): SkinState[] {
  const d = (detail ?? {}) as Record<string, unknown>;
  const list = platform === "mac" ? d.macList : d.winList;
  if (!Array.isArray(list)) return [];
  const out: SkinState[] = [];
  for (const raw of list as DetailStateEntry[]) {
    if (!raw || typeof raw !== "object") continue;
    const name = typeof raw.name === "string" ? raw.name.replace(/\s+/g, "") : "";
    const key = Object.prototype.hasOwnProperty.call(stateKeyByName, name)
      ? stateKeyByName[name]
      : undefined;
    const url = typeof raw.url === "string" ? raw.url : "";
    if (!key || !url) continue;
    const hs = raw.hotSpot;
    const size = hs && typeof hs.size === "number" ? hs.size : 0;
    const hot: [number, number] | null =
      hs && size > 0 ? [Number(hs.x) / size, Number(hs.y) / size] : null;
    out.push({
      key,
      url,
      sys: systemCursorNames[platform][key] ?? "",
      animated: isAnimatedUrl(url),
      hot,
    });
  }
  return out;
}

/** The state of a role, else its fallback role's, else the first. */
export function pickState<T extends { key: string }>(states: T[], key: string): T | undefined {
  return (
    states.find((s) => s.key === key) ??
    states.find((s) => s.key === fallbackRole(key)) ??
    states[0]
  );
}
