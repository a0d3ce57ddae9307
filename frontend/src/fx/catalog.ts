// The effects catalogue: every effect under its id, and the public list of ids and categories.
import type { ClickDef, FxCategory, ScreenDef, TrailDef } from "./core";
import { CLICK_DEFS } from "./clicks";
import { SCREEN_DEFS } from "./screens";
import { TRAIL_DEFS } from "./trails";

function byId<T extends { id: string }>(defs: readonly T[]): ReadonlyMap<string, T> {
  return new Map(defs.map((d) => [d.id, d]));
}

export const TRAILS: ReadonlyMap<string, TrailDef> = byId(TRAIL_DEFS);
export const CLICKS: ReadonlyMap<string, ClickDef> = byId(CLICK_DEFS);
export const SCREENS: ReadonlyMap<string, ScreenDef> = byId(SCREEN_DEFS);

export interface FxCatalogEntry {
  id: string;
  cat: FxCategory;
}

export type FxSlot = "trail" | "click" | "screen";

const entries = (defs: readonly { id: string; cat: FxCategory }[]): readonly FxCatalogEntry[] =>
  defs.map(({ id, cat }) => ({ id, cat }));

export const FxCatalog: Readonly<Record<FxSlot, readonly FxCatalogEntry[]>> = {
  trail: entries(TRAIL_DEFS),
  click: entries(CLICK_DEFS),
  screen: entries(SCREEN_DEFS),
};
