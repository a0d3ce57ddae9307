import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { initI18n } from "../../../src/i18n";
import { i18n } from "../../../src/i18n/instance";
import { CoverPicker, shownCover } from "../../../src/screens/upload/CoverPicker";
import { checkCoverFile, coverScale, edgeColorOf } from "../../../src/screens/upload/coverImage";
import { initialAppData, useAppStore } from "../../../src/stores/app";
import { initialCoverData, useCoverStore } from "../../../src/stores/cover";

beforeAll(async () => {
  await initI18n("en");
});
let revoked: string[] = [];
beforeEach(() => {
  useCoverStore.setState(initialCoverData());
  useAppStore.setState(initialAppData());
  revoked = [];
  URL.revokeObjectURL = vi.fn((u: string) => void revoked.push(u));
});
afterEach(cleanup);

/** A w x h RGBA image of one colour. */
function solid(w: number, h: number, rgba: [number, number, number, number]) {
  const px = new Uint8ClampedArray(w * h * 4);
  for (let i = 0; i < w * h; i++) px.set(rgba, i * 4);
  return px;
}

describe("cover file rules", () => {
  it.each([
    ["image/png", 31_457_280, "ok"],
    ["image/png", 31_457_281, "tooBig"],
    ["image/gif", 10, "ok"],
    ["image/webp", 10, "ok"],
    ["image/bmp", 10, "badType"],
    ["", 10, "badType"],
  ])("%s of %i bytes: %s", (type, size, want) => expect(checkCoverFile({ type, size })).toBe(want));

  it.each([
    [4000, 1000, 0.5],
    [1500, 900, 1200 / 900],
    [2000, 1200, 1],
  ])("%i x %i scales by %f", (w, h, r) => expect(coverScale(w, h)).toBeCloseTo(r, 9));
});

describe("edge colour", () => {
  it("is the median of the outer two rows and columns of an opaque image", () => {
    const px = solid(10, 6, [200, 10, 10, 255]);
    // A few odd pixels on the edge do not move the median.
    px.set([0, 0, 0, 255], 0);
    px.set([0, 0, 0, 255], (5 * 10 + 9) * 4);
    // The middle of the image is not looked at.
    px.set([1, 2, 3, 255], (3 * 10 + 4) * 4);
    expect(edgeColorOf(px, 10, 6)).toBe("rgb(200, 10, 10)");
  });

  it("is transparent when any pixel of the two-pixel ring is not opaque", () => {
    const ring = solid(10, 10, [20, 30, 40, 255]);
    ring.set([20, 30, 40, 249], (1 * 10 + 5) * 4); // second row
    expect(edgeColorOf(ring, 10, 10)).toBe("transparent");
    const inner = solid(10, 10, [20, 30, 40, 255]);
    inner.set([20, 30, 40, 0], (2 * 10 + 5) * 4); // third row: inside the ring
    expect(edgeColorOf(inner, 10, 10)).toBe("rgb(20, 30, 40)");
  });
});

describe("cover store", () => {
  const file = (name: string) => new File(["x"], name, { type: "image/png" });

  it("removing an opened upload's cover then choosing a file sends the file and no removal", () => {
    const s = useCoverStore.getState();
    s.reset("7", "https://img.example/cover.png");
    s.clear();
    expect(useCoverStore.getState().remove).toBe(true);
    s.pick(file("a.png"), "rgb(1, 2, 3)", "blob:a");
    expect(useCoverStore.getState()).toMatchObject({ remove: false, preview: "blob:a" });
    s.sent();
    // The sent file now shows as the existing cover; its object URL stays alive.
    expect(useCoverStore.getState()).toMatchObject({
      existing: "blob:a",
      file: null,
      remove: false,
    });
    expect(revoked).toEqual([]);
  });

  it("a removal that is uploaded leaves no cover", () => {
    const s = useCoverStore.getState();
    s.reset("7", "https://img.example/cover.png");
    s.clear();
    s.sent();
    expect(useCoverStore.getState()).toMatchObject({ existing: null, remove: false });
  });

  it("revokes the object URLs it drops, and clearing without a cover removes nothing", () => {
    const s = useCoverStore.getState();
    s.reset("1", null);
    s.pick(file("a.png"), "transparent", "blob:a");
    s.pick(file("b.png"), "transparent", "blob:b");
    s.clear();
    expect(revoked).toEqual(["blob:a", "blob:b"]);
    expect(useCoverStore.getState().remove).toBe(false);
    s.pick(file("c.png"), "transparent", "blob:c");
    s.reset("2", null);
    expect(revoked).toEqual(["blob:a", "blob:b", "blob:c"]);
  });

  it("shows the new image, else the existing one (its animated twin first), else none", () => {
    const base = { preview: null, existing: null, remove: false, fill: "rgb(9, 9, 9)" };
    expect(shownCover({ ...base, preview: "blob:p" })).toEqual({
      src: "blob:p",
      background: "rgb(9, 9, 9)",
    });
    expect(
      shownCover({ ...base, existing: "https://i.example/u/custom-cover-anim.jpg?v=2" }).src,
    ).toBe("https://i.example/u/custom-cover-anim.gif");
    expect(shownCover({ ...base, existing: "https://i.example/u/c.png" })).toEqual({
      src: "https://i.example/u/c.png?x-oss-process=image/resize,w_1000",
      background: "transparent",
    });
    // The cover just sent is a local object URL: it gets no thumbnail query.
    expect(shownCover({ ...base, existing: "blob:http://x/1" }).src).toBe("blob:http://x/1");
    expect(
      shownCover({ ...base, existing: "https://i.example/u/c.png", remove: true }).src,
    ).toBeNull();
  });
});

describe("CoverPicker", () => {
  const drop = (el: Element, f: File) => fireEvent.drop(el, { dataTransfer: { files: [f] } });

  it("refuses a wrong type or an over-large file with a toast and keeps the store", async () => {
    const { container } = render(<CoverPicker />);
    const row = container.querySelector(".cover-row")!;
    await act(async () => drop(row, new File(["x"], "a.bmp", { type: "image/bmp" })));
    const big = new File(["x"], "b.png", { type: "image/png" });
    Object.defineProperty(big, "size", { value: 31_457_281 });
    await act(async () => drop(row, big));
    expect(useAppStore.getState().toasts.map((t) => t.text)).toEqual([
      i18n.t("up.coverBadType"),
      i18n.t("up.coverTooBig"),
    ]);
    expect(useCoverStore.getState()).toEqual(expect.objectContaining(initialCoverData()));
  });

  it("offers to choose a cover when none is shown, and to change or remove one that is", () => {
    const { container, rerender } = render(<CoverPicker />);
    expect(container.querySelector(".cover-auto")?.textContent).toBe(i18n.t("up.coverAuto"));
    expect(container.textContent).not.toContain(i18n.t("up.coverRemove"));
    act(() => useCoverStore.getState().reset("1", "https://i.example/c.png"));
    rerender(<CoverPicker />);
    expect(container.querySelector(".cover-box img")?.getAttribute("src")).toContain("w_1000");
    fireEvent.click(container.querySelector(".cover-actions .ghost")!);
    expect(useCoverStore.getState().remove).toBe(true);
    expect(container.querySelector(".cover-box img")).toBeNull();
  });
});
