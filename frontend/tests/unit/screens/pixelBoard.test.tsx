import { cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import {
  BUILD_MS,
  PENCIL_REST,
  PixelBoard,
  cellDelay,
  pencilPath,
} from "../../../src/screens/home/PixelBoard";

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

const reduceMotion = (on: boolean) =>
  vi.stubGlobal("matchMedia", (q: string) => ({
    matches: on && q.includes("reduce"),
    media: q,
    addEventListener() {},
    removeEventListener() {},
  }));

describe("pixel board", () => {
  it("draws a dot per cell behind the arrow, fading out through a radial mask", () => {
    const { container } = render(<PixelBoard replay={0} />);
    const svg = container.querySelector("svg")!;
    const grid = svg.querySelector("rect.pb-grid")!;
    expect(grid.getAttribute("fill")).toBe("url(#pb-dots)");
    expect([grid.getAttribute("width"), grid.getAttribute("height")]).toEqual(["150", "210"]);
    // One dot of radius 1 in every 10-unit cell.
    const pattern = svg.querySelector("pattern#pb-dots")!;
    expect(pattern.getAttribute("patternUnits")).toBe("userSpaceOnUse");
    expect([pattern.getAttribute("width"), pattern.getAttribute("height")]).toEqual(["10", "10"]);
    const dots = pattern.querySelectorAll("circle");
    expect(dots).toHaveLength(1);
    expect(dots[0].getAttribute("r")).toBe("1");
    // The mask is lit in the middle and dark at the edges.
    const mask = svg.querySelector(grid.getAttribute("mask")!.slice(4, -1))!;
    const glow = svg.querySelector(mask.querySelector("rect")!.getAttribute("fill")!.slice(4, -1))!;
    expect(glow.tagName.toLowerCase()).toBe("radialgradient");
    const stops = [...glow.querySelectorAll("stop")].map((s) => s.getAttribute("stop-color"));
    expect([stops[0], stops[stops.length - 1]]).toEqual(["#fff", "#000"]);
    // The grid lies behind the drawing.
    const drawing = svg.querySelector("rect.pb-x")!;
    expect(grid.compareDocumentPosition(drawing) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
  });

  it("rests a drawn pencil at cell (12.4, 18.4) in the pencil's colours", () => {
    const { container } = render(<PixelBoard replay={0} />);
    const pencil = container.querySelector("g.pb-pencil")!;
    expect(pencil.getAttribute("transform")).toBe("translate(124 184)");
    expect(PENCIL_REST).toEqual({ x: 124, y: 184 });
    const fills = new Set(
      [...pencil.querySelectorAll("[fill]")].map((e) => e.getAttribute("fill")),
    );
    for (const c of ["#F4D7A8", "#2A2F45", "#FFC23D", "#F0A81E", "#C9CEDA", "#FF8FB3"])
      expect(fills.has(c), c).toBe(true);
    expect(pencil.querySelector("g")!.getAttribute("transform")).toBe("rotate(45) scale(1.25)");
  });

  it("moves the pencil to each cell's centre as the cell shows, and back to the rest", () => {
    const path = pencilPath();
    const n = path.length - 2;
    expect(n).toBe(97);
    expect(path[0]).toEqual({ offset: 0, x: 124, y: 184 });
    expect(path[n + 1]).toEqual({ offset: 1, x: 124, y: 184 });
    // The first cell is the arrow's tip (row 1, column 1, two cells in), the last the bottom
    // of its tail (row 17, column 8).
    expect(path[1]).toEqual({ offset: cellDelay(0, n) / BUILD_MS, x: 25, y: 25 });
    expect(path[n]).toEqual({ offset: cellDelay(n - 1, n) / BUILD_MS, x: 95, y: 185 });
    expect(path[n].offset).toBeCloseTo(0.88, 10);
    for (let i = 1; i < path.length; i++)
      expect(path[i].offset).toBeGreaterThan(path[i - 1].offset);
  });

  it("plays the build-up as one animation of the pencil beside the cells' pop-ins", () => {
    const { container } = render(<PixelBoard replay={0} />);
    expect(container.querySelector("g.pb-build")).not.toBeNull();
    expect(container.querySelector("g.pb-pencil")!.classList.contains("pb-pencil-run")).toBe(true);
    const css = document.querySelector("style[data-pixel-board]")!.textContent!;
    expect(css.startsWith("@keyframes pb-pencil{0%{transform:translate(124px,184px)}")).toBe(true);
    expect(css.endsWith("100%{transform:translate(124px,184px)}}")).toBe(true);
    expect(css.match(/%\{/g)).toHaveLength(99);
  });

  it("stands still with reduced motion: the drawing complete, the pencil at rest", () => {
    reduceMotion(true);
    const { container } = render(<PixelBoard replay={0} />);
    expect(container.querySelector("g.pb-build")).toBeNull();
    const pencil = container.querySelector("g.pb-pencil")!;
    expect(pencil.classList.contains("pb-pencil-run")).toBe(false);
    expect(pencil.getAttribute("transform")).toBe("translate(124 184)");
    expect(container.querySelectorAll("rect.pb-x, rect.pb-w")).toHaveLength(97);
  });
});
