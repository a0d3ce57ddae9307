// How the creation screens present the 21 cursor roles: four groups, the roles each platform
// uses, and the role that stands in for a missing one.
import type { CursorRoleKey } from "../../bridge/types";
import { fallbackRole } from "../../stores/cursorTables";

export type StateGroupId = "basic" | "resize" | "win" | "mac";

export interface StateGroup {
  id: StateGroupId;
  keys: readonly CursorRoleKey[];
}

/** Groups in order; a group's heading is the dictionary key `group.<id>`. */
export const stateGroups: readonly StateGroup[] = [
  {
    id: "basic",
    keys: ["arrow", "hand", "ibeam", "wait", "appStarting", "help", "crosshair", "no"],
  },
  { id: "resize", keys: ["move", "ns", "we", "nwse", "nesw"] },
  { id: "win", keys: ["pen", "up", "pin", "person"] },
  { id: "mac", keys: ["copy", "alias", "zoomIn", "zoomOut"] },
];

export const platformStates: Readonly<Record<"win" | "mac", readonly CursorRoleKey[]>> = {
  win: [
    "arrow",
    "appStarting",
    "help",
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
  ],
  mac: [
    "arrow",
    "help",
    "no",
    "wait",
    "crosshair",
    "ibeam",
    "move",
    "hand",
    "copy",
    "zoomIn",
    "zoomOut",
    "alias",
    "nwse",
    "nesw",
    "ns",
    "we",
  ],
};

/** The dictionary key that words on which platforms a role is used. */
export function platformText(key: CursorRoleKey): "up.onBoth" | "up.onWin" | "up.onMac" {
  const win = platformStates.win.includes(key);
  const mac = platformStates.mac.includes(key);
  if (win && mac) return "up.onBoth";
  return win ? "up.onWin" : "up.onMac";
}

/** How many of a platform's roles the given states cover ("n of 17", "n of 16"). */
export function platformCoverage(
  keys: Iterable<string>,
  platform: "win" | "mac",
): { have: number; of: number } {
  const present = new Set(keys);
  const list = platformStates[platform];
  return { have: list.filter((k) => present.has(k)).length, of: list.length };
}

/** The role shown for a missing one: the catalogue's fallback table. */
export const fallbackState = (key: string): CursorRoleKey => fallbackRole(key);
