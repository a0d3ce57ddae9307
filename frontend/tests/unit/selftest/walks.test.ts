import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const h = vi.hoisted(() => ({
  calls: [] as [string, unknown][],
  native: [] as unknown[],
  updateCheck: (): Promise<unknown> => Promise.resolve(null),
}));

vi.mock("../../../src/bridge/selftest", () => ({
  selftestApi: {
    log: async (msg: string) => void h.calls.push(["log", msg]),
    report: async (report: unknown) => void h.calls.push(["report", report]),
    sleep: async (ms: number) => void h.calls.push(["sleep", ms]),
    snapshot: async (name: string) => {
      h.calls.push(["snapshot", name]);
      return false;
    },
    native: async () => h.native.shift(),
    showMain: async () => void h.calls.push(["showMain", null]),
  },
}));
vi.mock("../../../src/bridge/windows", () => ({
  windowApi: { close: async () => void h.calls.push(["close", null]) },
}));
vi.mock("../../../src/bridge/updater", () => ({
  updaterApi: { check: () => h.updateCheck() },
}));

import { runWalk, waitUntil, errorText } from "../../../src/selftest/steps";
import { editedName, pickTarget } from "../../../src/selftest/edit";
import { checkForUpdate, closeMainToTray } from "../../../src/selftest/full";
import {
  draftSummary,
  isCustomCover,
  isStillSource,
  packSummary,
  tileImagesReady,
} from "../../../src/selftest/upload";
import type { UploadItem } from "../../../src/screens/uploads/myUploads";
import type { DraftView } from "../../../src/bridge/types";
import type { PackScan } from "../../../src/screens/upload/packReview";

beforeEach(() => {
  h.calls = [];
  h.native = [];
});
afterEach(() => vi.restoreAllMocks());

describe("waitUntil", () => {
  // The clock moves only when the walk sleeps, so the timeout is counted in steps.
  function clocked() {
    let now = 0;
    vi.spyOn(performance, "now").mockImplementation(() => now);
    const sleeps: number[] = [];
    const sleep = async (ms: number) => {
      sleeps.push(ms);
      now += ms;
    };
    return { sleeps, sleep };
  }

  it.each([
    { name: "holds at once", trueFrom: 0, want: true, ticks: 0 },
    { name: "holds at the third test", trueFrom: 2, want: true, ticks: 2 },
    { name: "holds on the last test before the time is up", trueFrom: 5, want: true, ticks: 5 },
    { name: "never holds", trueFrom: 99, want: false, ticks: 5 },
  ])("$name", async ({ trueFrom, want, ticks }) => {
    const { sleeps, sleep } = clocked();
    let tests = 0;
    let ticked = 0;
    const got = await waitUntil(
      () => tests++ >= trueFrom,
      1000,
      200,
      () => void ticked++,
      sleep,
    );
    expect(got).toBe(want);
    expect(ticked).toBe(ticks);
    expect(sleeps).toEqual(Array(ticks).fill(200));
  });

  it("counts a condition that throws as not holding", async () => {
    const { sleep } = clocked();
    let n = 0;
    const got = await waitUntil(
      () => {
        if (n++ < 1) throw new Error("not rendered yet");
        return true;
      },
      1000,
      200,
      undefined,
      sleep,
    );
    expect(got).toBe(true);
  });
});

describe("runWalk", () => {
  const report = () => h.calls.find(([k]) => k === "report")?.[1] as Record<string, unknown>;

  it("sends the report with what the steps set and an empty errors list", async () => {
    await runWalk(async (r) => {
      r.b = 1;
      r.a = true;
    }, errorText);
    expect(report()).toEqual({ b: 1, a: true, errors: [] });
    expect(Object.keys(report())).toEqual(["b", "a", "errors"]);
  });

  it.each([
    {
      name: "a plain-text refusal as its JSON text",
      thrown: "QL_SELFTEST_PACK not set",
      want: '"QL_SELFTEST_PACK not set"',
    },
    { name: "an error as its message", thrown: new Error("boom"), want: "boom" },
    {
      name: "an error object of the back end as JSON",
      thrown: { kind: "io" },
      want: '{"kind":"io"}',
    },
  ])("ends the steps on a throw and reports $name", async ({ thrown, want }) => {
    let after = false;
    let cleaned = false;
    await runWalk(
      async (r) => {
        r.first = 1;
        throw thrown;
        after = true;
      },
      errorText,
      () => void (cleaned = true),
    );
    expect(after).toBe(false);
    expect(cleaned).toBe(true);
    expect(report()).toEqual({ first: 1, errors: [want] });
  });

  it("puts the full walk's prefix before a thrown error", async () => {
    await runWalk(
      async () => {
        throw new Error("no card");
      },
      (e) => `selftest: ${errorText(e)}`,
    );
    expect(report().errors).toEqual(["selftest: no card"]);
  });

  it("collects an unhandled rejection raised while the walk runs", async () => {
    await runWalk(async () => {
      window.dispatchEvent(
        Object.assign(new Event("unhandledrejection"), { reason: new Error("late failure") }),
      );
    }, errorText);
    expect(report().errors).toEqual(["late failure"]);
  });
});

describe("closing main to the tray", () => {
  const native = (trayReady: boolean, mainVisible: boolean, closeToTray = true) => ({
    trayReady,
    trayRegistered: trayReady,
    closeToTray,
    windows: ["main"],
    mainVisible,
  });

  it("closes and shows main again when the tray is ready", async () => {
    h.native = [native(true, true), native(true, false), native(true, true)];
    const r: Record<string, unknown> = {};
    const errors: string[] = [];
    const sleeps: number[] = [];
    await closeMainToTray(r, errors, async (ms) => void sleeps.push(ms));
    expect(sleeps).toEqual([700, 400]);
    expect(h.calls.map(([k]) => k)).toEqual(["close", "showMain"]);
    expect(r.afterClose).toEqual(native(true, false));
    expect(r.afterShow).toEqual(native(true, true));
    expect(errors).toEqual([]);
  });

  it("leaves main open and says why when there is no tray", async () => {
    h.native = [native(false, true)];
    const r: Record<string, unknown> = {};
    const errors: string[] = [];
    await closeMainToTray(r, errors);
    expect(h.calls.map(([k]) => k)).toEqual([]);
    expect(r.native).toEqual(native(false, true));
    expect(r.afterClose).toBeNull();
    expect(errors).toHaveLength(1);
  });

  it("leaves main open and says why when the user's close action is to quit", async () => {
    h.native = [native(true, true, false)];
    const r: Record<string, unknown> = {};
    const errors: string[] = [];
    await closeMainToTray(r, errors, async () => {});
    expect(h.calls.map(([k]) => k)).toEqual([]);
    expect([r.afterClose, r.afterShow]).toEqual([null, null]);
    expect(errors).toEqual(["selftest: the close action is quit, so window main was not closed"]);
  });
});

describe("the update check in the report", () => {
  it.each([
    {
      name: "a failure value of the back end as its message",
      thrown: { kind: "network", status: null, message: "could not reach the host", code: null },
      want: "could not reach the host",
    },
    { name: "an error as its message", thrown: new Error("bad signature"), want: "bad signature" },
    {
      name: "a long message cut at 160",
      thrown: { kind: "io", message: "x".repeat(400) },
      want: "x".repeat(160),
    },
  ])("holds $name", async ({ thrown, want }) => {
    h.updateCheck = () => Promise.reject(thrown);
    expect(await checkForUpdate()).toEqual({ ok: false, error: want });
  });

  it("holds the answer when the check succeeds", async () => {
    const offer = { version: "2.1.0", currentVersion: "2.0.0", notes: "", date: null };
    h.updateCheck = () => Promise.resolve(offer);
    expect(await checkForUpdate()).toEqual({ ok: true, update: offer });
  });
});

describe("the editor's tile images", () => {
  afterEach(() => (document.body.innerHTML = ""));
  const tile = (inner: string, empty = false) =>
    `<button class="tile${empty ? " empty" : ""}"><span class="tile-img">${inner}</span></button>`;

  it("are ready at once when no tile has a state", () => {
    document.body.innerHTML = Array(21).fill(tile("<i></i>", true)).join("");
    expect(tileImagesReady()).toBe(true);
  });

  it("are not ready while a filled tile has no image or an image is still loading", () => {
    document.body.innerHTML = tile("") + tile("<i></i>", true);
    expect(tileImagesReady()).toBe(false);
    // An image the page has not loaded yet (no pixels).
    document.body.innerHTML = tile('<img src="skin://localhost/draft/arrow/0">');
    expect(tileImagesReady()).toBe(false);
    const img = document.querySelector("img")!;
    Object.defineProperties(img, { complete: { value: true }, naturalWidth: { value: 32 } });
    expect(tileImagesReady()).toBe(true);
  });
});

describe("report texts", () => {
  it("writes the pack's proposal and failures as the harness reads them", () => {
    const scan: PackScan = {
      name: "Neon",
      files: [
        { name: "Normal.cur", frames: 1, size: 32, preview: null, error: null },
        { name: "Busy.ani", frames: 4, size: 32, preview: null, error: null },
        { name: "Broken.cur", frames: 0, size: 0, preview: null, error: "not a cursor" },
      ],
      proposal: [
        { state: "arrow", file: 0, via: "inf" },
        { state: "wait", file: 1, via: "name" },
      ],
      existing: [],
    };
    expect(packSummary(scan)).toEqual({
      name: "Neon",
      files: 3,
      proposal: ["arrow<-Normal.cur(inf)", "wait<-Busy.ani(name)"],
      failed: ["Broken.cur: not a cursor"],
    });
    const view = {
      states: [{ key: "wait", frames: 4, size: 32, hotspot: [1, 1], frameMs: 100 }],
      problem: null,
    } as unknown as DraftView;
    expect(draftSummary(view)).toEqual({ states: ["wait:32px*4@100ms"], problem: null });
  });

  it.each([
    ["https://h/files/up1/custom-cover.png?v=2", true],
    ["https://h/files/up1/custom-cover-anim.jpg?v=3", true],
    ["https://h/files/up1/custom-cover.png", false],
    ["https://h/files/up1/custom-cover?v=2", false],
    ["https://h/files/up1/cover.png?v=2", false],
    ["not a url", false],
    [null, false],
  ])("custom cover %s: %s", (url, want) => {
    expect(isCustomCover(url)).toBe(want);
  });

  it.each([
    ["https://h/a/custom-cover-anim.jpg?v=1", true],
    ["https://h/a/custom-cover-anim.gif?v=1", false],
    ["https://h/a/x.GIF", false],
    ["", false],
    [null, false],
  ])("still image source %s: %s", (src, want) => {
    expect(isStillSource(src)).toBe(want);
  });
});

describe("the edit walk's choices", () => {
  const item = (id: number, over: Partial<UploadItem>): UploadItem => ({
    id,
    name: `n${id}`,
    status: "done",
    cursorId: `c${id}`,
    review: "pending",
    ...over,
  });

  it.each([
    {
      name: "prefers one never sent to review",
      list: [item(1, {}), item(2, { review: "none" })],
      want: 2,
    },
    { name: "else the first that may be edited", list: [item(1, {}), item(2, {})], want: 1 },
    {
      name: "skips listed, unfinished and uncatalogued ones",
      list: [
        item(1, { review: "listed" }),
        item(2, { status: "running", review: "none" }),
        item(3, { cursorId: null, review: "none" }),
        item(4, { cursorId: "", review: "none" }),
        item(5, { review: "rejected" }),
      ],
      want: 5,
    },
    { name: "none at all", list: [item(1, { review: "listed" })], want: null },
  ])("$name", ({ list, want }) => {
    expect(pickTarget(list)?.id ?? null).toBe(want);
  });

  it("gives each save a new name and keeps the original part", () => {
    const first = editedName("自检上传 08:00:00", new Date(2026, 11, 27, 8, 5, 9));
    expect(first).toBe("自检上传 08:00:00 改05:09");
    const again = editedName(first, new Date(2026, 11, 27, 8, 6, 10));
    expect(again).toBe("自检上传 08:00:00 改06:10");
  });
});
