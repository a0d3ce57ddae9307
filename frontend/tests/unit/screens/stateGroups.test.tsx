import { cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { ROLE_KEYS } from "../../../src/bridge/types";
import { StateGlyph } from "../../../src/screens/create/StateGlyph";
import { R, STATE_GLYPHS, spinnerArc } from "../../../src/screens/create/glyphs";
import {
  fallbackState,
  platformCoverage,
  platformStates,
  platformText,
  stateGroups,
} from "../../../src/screens/create/stateGroups";

afterEach(cleanup);

describe("state groups", () => {
  it("hold the 21 roles, each once, in four groups", () => {
    const keys = stateGroups.flatMap((g) => g.keys);
    expect(stateGroups.map((g) => g.id)).toEqual(["basic", "resize", "win", "mac"]);
    expect(keys).toHaveLength(21);
    expect(new Set(keys)).toEqual(new Set(ROLE_KEYS));
  });

  it("list 17 Windows and 16 macOS roles, twelve on both", () => {
    expect(platformStates.win).toHaveLength(17);
    expect(platformStates.mac).toHaveLength(16);
    expect(platformStates.win.filter((k) => platformStates.mac.includes(k))).toHaveLength(12);
  });

  it.each([
    ["arrow", "up.onBoth"],
    ["pen", "up.onWin"],
    ["zoomIn", "up.onMac"],
  ] as const)("words %s as %s", (key, text) => expect(platformText(key)).toBe(text));

  it("counts a draft's states against each platform", () => {
    expect(platformCoverage(["arrow", "pen", "copy", "nonsense"], "win")).toEqual({
      have: 2,
      of: 17,
    });
    expect(platformCoverage(["arrow", "pen", "copy"], "mac")).toEqual({ have: 2, of: 16 });
  });

  it.each([
    ["arrow", "arrow"],
    ["zoomOut", "arrow"],
    ["pen", "crosshair"],
    ["appStarting", "wait"],
  ])("stands %s in with %s", (key, sub) => expect(fallbackState(key)).toBe(sub));
});

describe("standard glyphs", () => {
  it("exist for every role, with a hot point on the grid", () => {
    for (const k of ROLE_KEYS) {
      const g = STATE_GLYPHS[k];
      expect(g, k).toBeDefined();
      expect(g.body.length, k).toBeGreaterThan(0);
      for (const v of g.hot) expect(v >= 0 && v <= 64, k).toBe(true);
    }
  });

  it("draw rounded and plain rectangles", () => {
    expect(R(0, 0, 10, 4, 0)).toBe("M0 0H10V4H0Z");
    expect(R(0, 0, 10, 4, 2)).toBe(
      "M2 0H8A2 2 0 0 1 10 2V2A2 2 0 0 1 8 4H2A2 2 0 0 1 0 2V2A2 2 0 0 1 2 0Z",
    );
  });

  it("start the spinner at the top of its circle", () => {
    // 0.66 of a half turn past the top of a circle of radius 10 about (0, 0): 28.8 degrees.
    expect(spinnerArc({ cx: 0, cy: 0, r: 10 })).toBe("M0 -10A10 10 0 0 1 8.76 4.82");
  });

  it("render as a hidden SVG of the given size, with the hot dot on request", () => {
    const { container } = render(<StateGlyph k="hand" size={56} hot />);
    const svg = container.querySelector("svg.state-glyph")!;
    expect(svg.getAttribute("viewBox")).toBe("-4 -4 72 72");
    expect(svg.getAttribute("width")).toBe("56");
    expect(svg.getAttribute("aria-hidden")).toBe("true");
    const dot = svg.querySelector(".state-glyph-hot")!;
    expect([dot.getAttribute("cx"), dot.getAttribute("cy")]).toEqual(["27", "2"]);
    expect(render(<StateGlyph k="hand" />).container.querySelector(".state-glyph-hot")).toBeNull();
  });

  it("turn the busy spinner unless still", () => {
    const turning = render(<StateGlyph k="wait" />).container;
    expect(turning.querySelector(".state-glyph-spinner animateTransform")).not.toBeNull();
    const still = render(<StateGlyph k="wait" still />).container;
    expect(still.querySelector(".state-glyph-spinner")).not.toBeNull();
    expect(still.querySelector("animateTransform")).toBeNull();
  });

  it("badge the arrow roles that carry a sign", () => {
    for (const k of ["help", "pin", "person", "copy", "alias"] as const) {
      const { container } = render(<StateGlyph k={k} still />);
      expect(container.querySelector('circle[cx="47"][cy="45"]'), k).not.toBeNull();
      cleanup();
    }
  });
});
