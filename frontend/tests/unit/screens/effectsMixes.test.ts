import { describe, expect, it } from "vitest";
import { FX_PRESETS, sameMix, withMix } from "../../../src/screens/effects/mixes";
import { FxCatalog } from "../../../src/fx";

const mix = (n: number) => ({ trail: `t${n}`, click: null, screen: null });

describe("saved effect mixes", () => {
  it("keeps one entry per mix and only the last 12", () => {
    const once = withMix([], mix(1));
    expect(withMix(once, { ...mix(1) })).toBe(once);
    let list = once;
    for (let n = 2; n <= 13; n++) list = withMix(list, mix(n));
    expect(list).toHaveLength(12);
    expect(list[0]).toEqual(mix(2));
    expect(list.at(-1)).toEqual(mix(13));
  });

  it("compares the three slots only", () => {
    expect(
      sameMix({ trail: "a", click: "b", screen: null }, { trail: "a", click: "b", screen: null }),
    ).toBe(true);
    expect(
      sameMix({ trail: "a", click: "b", screen: null }, { trail: "a", click: "b", screen: "rain" }),
    ).toBe(false);
  });

  it("builds every preset from effects of the catalogue", () => {
    for (const p of FX_PRESETS) {
      expect(FxCatalog.trail.some((e) => e.id === p.trail)).toBe(true);
      expect(FxCatalog.click.some((e) => e.id === p.click)).toBe(true);
      expect(FxCatalog.screen.some((e) => e.id === p.screen)).toBe(true);
    }
  });
});
