import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { createFakeShell, transportMock, type FakeShell } from "./fakeShell";

const h = vi.hoisted(() => ({ shell: null as unknown as FakeShell }));
vi.mock("../../../src/bridge/transport", () => transportMock(() => h.shell));

type Engine = typeof import("../../../src/controller/tryon");
let tryon: Engine;

const state = (key: string, url: string, hot: [number, number] | null = null, animated = false) =>
  ({ key, url, sys: key, animated, hot }) as never;
const frames = (key: string, n: number, delay = 100, hot: [number, number] = [0.5, 0.5]) => ({
  key,
  frames: Array.from({ length: n }, (_, i) => `data:image/png;base64,${key}${i}`),
  delay,
  hot,
});

// The first import transforms the whole module graph; under load that can take longer than a
// hook's default time, so it is done once here with room to spare (later imports are quick).
beforeAll(async () => {
  h.shell = createFakeShell();
  await import("../../../src/controller/tryon");
}, 60_000);

beforeEach(async () => {
  vi.resetModules();
  h.shell = createFakeShell();
  tryon = await import("../../../src/controller/tryon");
});
afterEach(() => {
  document.head.querySelectorAll("style[data-tryon]").forEach((el) => el.remove());
  vi.useRealTimers();
});

describe("cursor rules", () => {
  it.each([
    ["a quote and a rule end", 'data:x"){}body{cursor:none', '"data:x\\"){}body{cursor:none"'],
    ["a backslash", "a\\b", '"a\\\\b"'],
    ["a line feed", "a\nb", '"a\\a b"'],
  ])("a URL with %s stays inside its string", (_n, text, quoted) => {
    expect(tryon.cssString(text)).toBe(quoted);
  });

  it("quotes a card id in its selector", () => {
    expect(tryon.cardSelector('7"] *{x')).toBe('[data-card="7\\"] *{x"]');
  });

  it("uses the arrow's suffixes as they are and gives every other key its children too", () => {
    expect(tryon.selectorsFor("#fit", "arrow")).toEqual(["#fit", "#fit *", "#fit [data-c=arrow]"]);
    expect(tryon.selectorsFor("#fit", "no")).toEqual([
      "#fit :disabled",
      "#fit :disabled *",
      "#fit [aria-disabled=true]",
      "#fit [aria-disabled=true] *",
      "#fit [data-c=no]",
      "#fit [data-c=no] *",
    ]);
    expect(tryon.selectorsFor("#fit", "zoomIn")).toEqual([
      "#fit [data-c=zoomIn]",
      "#fit [data-c=zoomIn] *",
    ]);
  });

  it.each([
    [[0.5, 0.5], 48, "24 24"],
    [[1.25, 0], 32, "31 0"],
    [[-0.2, null], 32, "0 0"],
  ])("hotspot %j at %i px is %s", (hot, px, xy) => {
    const rule = tryon.cursorRule(
      "#fit",
      "arrow",
      { key: "arrow", frames: ["data:a"], delay: 0, hot: hot as never },
      0,
      px,
    );
    expect(rule).toBe(`#fit,#fit *,#fit [data-c=arrow]{cursor:url("data:a") ${xy},auto!important}`);
  });

  it.each([
    [0, 10, 4, 0],
    [29, 10, 4, 0],
    [30, 10, 4, 1],
    [250, 100, 3, 2],
    [300, 100, 3, 0],
  ])(
    "at %i ms a %i ms frame of %i shows frame %i (never shorter than 30 ms)",
    (now, delay, count, frame) => {
      expect(tryon.frameAt(now, delay, count)).toBe(frame);
    },
  );
});

describe("loading frames", () => {
  it("renders each resolved state once, keeps the catalogue hotspot (clamped) and caches the load", async () => {
    let calls = 0;
    h.shell.commands.tryon_load = (args) => {
      calls++;
      return (args!.items as { key: string }[]).map((i) => frames(i.key, 1, 100, [0.1, 0.2]));
    };
    const states = [state("arrow", "https://i/a.png", [1.25, 0]), state("hand", "https://i/h.png")];
    const map = await tryon.loadTryOnFrames("7|win", states, ["arrow", "hand", "up", "copy"], 32);
    expect(h.shell.calls[0].args).toEqual({
      items: [
        { key: "arrow", url: "https://i/a.png", rule: "topleft" },
        { key: "hand", url: "https://i/h.png", rule: "top" },
      ],
      px: 32,
    });
    expect(map.arrow.hot).toEqual([1, 0]);
    expect(map.hand.hot).toEqual([0.1, 0.2]);
    await tryon.loadTryOnFrames("7|win", states, ["hand", "arrow"], 32);
    expect(calls).toBe(1);
    await tryon.loadTryOnFrames("7|win", states, ["hand", "arrow"], 48);
    expect(calls).toBe(2);
  });

  it("does not keep a failed load, so the next call tries again", async () => {
    h.shell.commands.tryon_load = () => {
      throw { kind: "tryon", status: null, message: "no", code: null };
    };
    const states = [state("arrow", "https://i/a.png")];
    await expect(tryon.loadTryOnFrames("8|win", states, ["arrow"], 32)).rejects.toMatchObject({
      kind: "tryon",
    });
    h.shell.commands.tryon_load = () => [frames("arrow", 1)];
    await expect(tryon.loadTryOnFrames("8|win", states, ["arrow"], 32)).resolves.toHaveProperty(
      "arrow",
    );
  });
});

describe("scopes", () => {
  const styles = (name: string) =>
    [...document.head.querySelectorAll("style")].filter(
      (el) => el.getAttribute("data-tryon") === name,
    );

  // The pointer over an element: the page sees it enter through the bubbling mouseover.
  const pointerOver = (el: Element | null) =>
    el
      ? el.dispatchEvent(new MouseEvent("mouseover", { bubbles: true }))
      : document.body.dispatchEvent(
          new MouseEvent("mouseout", { bubbles: true, relatedTarget: null }),
        );
  afterEach(() => {
    pointerOver(null);
    document.body.replaceChildren();
  });

  it("writes static rules once after the animated ones, animates on one clock and clears cleanly", () => {
    vi.useFakeTimers();
    document.body.innerHTML = '<div id="fit"><div class="try"><span id="in"></span></div></div>';
    pointerOver(document.getElementById("in"));
    const states = [state("arrow", "a"), state("wait", "w.gif", null, true)];
    const map = { arrow: frames("arrow", 1), wait: frames("wait", 3, 10) };
    tryon.setTryOnScope("fit", "#fit", map, states, 32, ["arrow", "wait", "help"]);
    tryon.setTryOnScope("try", ".try", map, states, 32, ["wait"]);
    const fit = styles("fit");
    expect(fit).toHaveLength(2);
    expect(fit[1].textContent).toContain("arrow0");
    expect(fit[1].textContent).toContain("#fit [data-c=help]");
    const seen = new Set<string>();
    for (let i = 0; i < 6; i++) {
      vi.advanceTimersByTime(tryon.TICK_MS);
      const a = /wait(\d)/.exec(fit[0].textContent!)![1];
      const b = /wait(\d)/.exec(styles("try")[0].textContent!)![1];
      expect(a).toBe(b);
      seen.add(a);
    }
    expect(seen.size).toBeGreaterThan(1);
    expect(tryon.tryOnSnapshot()).toEqual([
      { name: "fit", states: 3, animated: 1, imageSet: false },
      { name: "try", states: 1, animated: 1, imageSet: false },
    ]);
    tryon.clearTryOnScope("fit");
    tryon.clearTryOnScope("try");
    expect(document.head.querySelectorAll("style[data-tryon]")).toHaveLength(0);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("swaps frames only while the pointer is over the scope and the page is seen, resuming on the clock", async () => {
    vi.useFakeTimers();
    const { useAppStore } = await import("../../../src/stores/app");
    document.body.innerHTML = '<div id="fit"><span id="in"></span></div><p id="out"></p>';
    const states = [state("wait", "w.gif", null, true)];
    tryon.setTryOnScope("fit", "#fit", { wait: frames("wait", 5, 100) }, states, 32, ["wait"]);
    const rule = () => styles("fit")[0]!.textContent!;
    const frameShown = () => Number(/wait(\d)/.exec(rule())![1]);
    const clockFrame = () => Math.floor(performance.now() / 100) % 5;
    // Set up with the pointer elsewhere: the first frame is written, and no timer runs.
    expect(frameShown()).toBe(clockFrame());
    expect(vi.getTimerCount()).toBe(0);
    const before = rule();
    vi.advanceTimersByTime(250);
    expect(rule()).toBe(before);

    pointerOver(document.getElementById("in"));
    expect(vi.getTimerCount()).toBe(1);
    expect(frameShown()).toBe(clockFrame()); // in step with the clock at once
    vi.advanceTimersByTime(230);
    expect(frameShown()).toBe(clockFrame());

    for (const [pause, resume] of [
      [
        () => pointerOver(document.getElementById("out")),
        () => pointerOver(document.getElementById("in")),
      ],
      [() => pointerOver(null), () => pointerOver(document.getElementById("in"))],
      [
        () => useAppStore.getState().patch({ seen: false }),
        () => useAppStore.getState().patch({ seen: true }),
      ],
    ] as const) {
      pause();
      expect(vi.getTimerCount()).toBe(0);
      const held = rule();
      vi.advanceTimersByTime(340);
      expect(rule()).toBe(held);
      resume();
      expect(vi.getTimerCount()).toBe(1);
      expect(frameShown()).toBe(clockFrame());
    }
    tryon.clearTryOnScope("fit");
    expect(vi.getTimerCount()).toBe(0);
  });

  it("a scope set up under the pointer animates at once", () => {
    vi.useFakeTimers();
    document.body.innerHTML = '<div data-card="7"><img id="in" /></div>';
    pointerOver(document.getElementById("in"));
    tryon.setTryOnScope(
      "card",
      tryon.cardSelector("7"),
      { wait: frames("wait", 3) },
      [state("wait", "w", null, true)],
      32,
      ["wait"],
    );
    expect(vi.getTimerCount()).toBe(1);
    tryon.clearTryOnScope("card");
  });

  it("one name is one live scope: a second card replaces the first", () => {
    const states = [state("arrow", "a")];
    tryon.setTryOnScope(
      "card",
      tryon.cardSelector("1"),
      { arrow: frames("arrow", 1) },
      states,
      32,
      ["arrow"],
    );
    tryon.setTryOnScope(
      "card",
      tryon.cardSelector("2"),
      { arrow: frames("arrow", 1) },
      states,
      32,
      ["arrow"],
    );
    const css = styles("card")
      .map((s) => s.textContent)
      .join("");
    expect(css).toContain('[data-card="2"]');
    expect(css).not.toContain('[data-card="1"]');
  });

  it.each([
    ["https://c/u/custom-cover-anim.png?x=1", "https://c/u/custom-cover-anim.gif"],
    ["https://c/u/custom-cover-anim.jpg", "https://c/u/custom-cover-anim.gif"],
    ["https://c/u/cover.png", null],
    ["https://c/u/custom-cover-anim.webp", null],
  ])("animatedCoverUrl(%s)", (url, out) => {
    expect(tryon.animatedCoverUrl(url)).toBe(out);
  });
});
