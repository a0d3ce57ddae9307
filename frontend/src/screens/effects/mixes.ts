import type { FxMix } from "../../stores/settings";
import { MAX_MIXES } from "../../stores/settings";

export const FX_SLOTS = ["trail", "click", "screen"] as const;
export type FxSlotName = (typeof FX_SLOTS)[number];

export interface FxPreset extends FxMix {
  id: string;
  swatch: readonly [string, string];
}

export const FX_PRESETS: readonly FxPreset[] = [
  {
    id: "dream",
    trail: "stardust",
    click: "rune",
    screen: "starfield",
    swatch: ["#9B7BFF", "#FFD66B"],
  },
  {
    id: "winter",
    trail: "snowflake",
    click: "ripple",
    screen: "snowfall",
    swatch: ["#BFE3FF", "#5E9BFF"],
  },
  { id: "cyber", trail: "neon", click: "shock", screen: "rain", swatch: ["#2BFFD5", "#FF2BD6"] },
  {
    id: "spring",
    trail: "petals",
    click: "hearts",
    screen: "sakura",
    swatch: ["#FFC4D8", "#FF5C8A"],
  },
  {
    id: "halloween",
    trail: "fireflies",
    click: "burst",
    screen: "starfield",
    swatch: ["#FF7A1A", "#7B2FBE"],
  },
];

export function sameMix(a: FxMix, b: FxMix): boolean {
  return a.trail === b.trail && a.click === b.click && a.screen === b.screen;
}

/** The saved mixes after saving `mix`: the same list when it is there, else with it appended and
 *  the oldest beyond 12 dropped. */
export function withMix(mixes: FxMix[], mix: FxMix): FxMix[] {
  if (mixes.some((m) => sameMix(m, mix))) return mixes;
  return [...mixes, { trail: mix.trail, click: mix.click, screen: mix.screen }].slice(-MAX_MIXES);
}
