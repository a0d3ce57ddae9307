import { describe, expect, it } from "vitest";
import { FxCatalog, FX_CATEGORIES } from "../../../src/fx";
import { overlaySettings } from "../../../src/fx/overlayConfig";

const base = {
  enabled: true,
  trail: "stardust",
  click: "ripple",
  screen: "rain",
  k: 1.3,
  tint: ["#123456"],
  fps: 30,
};

describe("overlay settings from a configuration", () => {
  it.each([
    ["none yet", null, { trail: null, click: null, screen: null, k: 1, tint: null }, 60],
    [
      "effects on",
      base,
      { trail: "stardust", click: "ripple", screen: "rain", k: 1.3, tint: ["#123456"] },
      30,
    ],
    [
      "effects off",
      { ...base, enabled: false },
      { trail: null, click: null, screen: null, k: 1.3, tint: ["#123456"] },
      30,
    ],
    [
      "k written as null",
      { ...base, k: null as unknown as number },
      { trail: "stardust", click: "ripple", screen: "rain", k: 1, tint: ["#123456"] },
      30,
    ],
  ])("%s", (_name, config, layers, fps) => {
    expect(overlaySettings(config)).toEqual({ layers, fps });
  });
});

describe("catalogue", () => {
  it("lists the effects in their order with categories that all exist", () => {
    expect(FxCatalog.trail.map((e) => e.id)).toEqual([
      "stardust",
      "neon",
      "fire",
      "petals",
      "bubbles",
      "matrix",
      "atom",
      "paws",
      "snowflake",
      "comet",
      "fireflies",
      "rainbow",
    ]);
    expect(FxCatalog.click.map((e) => e.id)).toEqual([
      "ripple",
      "burst",
      "hearts",
      "rune",
      "shock",
      "combo",
    ]);
    expect(FxCatalog.screen.map((e) => `${e.id}:${e.cat}`)).toEqual([
      "snowfall:nature",
      "starfield:science",
      "rain:nature",
      "sakura:nature",
      "aurora:science",
    ]);
    const all = [...FxCatalog.trail, ...FxCatalog.click, ...FxCatalog.screen];
    expect(all.every((e) => FX_CATEGORIES.includes(e.cat))).toBe(true);
  });
});
