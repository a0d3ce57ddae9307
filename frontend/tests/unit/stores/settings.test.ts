import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// The settings store hydrates when its module loads, so each case seeds local storage and
// imports a fresh copy of the module.
async function loadWith(stored: string | null) {
  localStorage.clear();
  if (stored !== null) localStorage.setItem("ql.settings", stored);
  vi.resetModules();
  return import("../../../src/stores/settings");
}

function storedRecord() {
  const text = localStorage.getItem("ql.settings");
  return text === null ? null : JSON.parse(text);
}

beforeEach(() => localStorage.clear());
afterEach(() => vi.restoreAllMocks());

describe("settings hydration and migration", () => {
  it("keeps the defaults and writes nothing when nothing is stored", async () => {
    const { useSettingsStore, DEFAULT_FX } = await loadWith(null);
    const s = useSettingsStore.getState();
    expect(s.theme).toBe("system");
    expect(s.tryPx).toBe(48);
    expect(s.fx).toEqual(DEFAULT_FX);
    expect(s.closeToTray).toBe(true);
    expect(storedRecord()).toBeNull();
    s.set({ theme: "dark" });
    expect(storedRecord()).toMatchObject({ version: 3, state: { theme: "dark", tryPx: 48 } });
  });

  it("drops recent from version 2, keeps the other fields and writes version 3 back at once", async () => {
    const v2 = JSON.stringify({
      version: 2,
      state: { theme: "dark", recent: { u1: [{ id: "a", name: "A", at: 1 }] }, tryPx: 96 },
    });
    const { useSettingsStore } = await loadWith(v2);
    const s = useSettingsStore.getState();
    expect(s.recent).toEqual({});
    expect(s.theme).toBe("dark");
    expect(s.tryPx).toBe(96);
    const back = storedRecord();
    expect(back.version).toBe(3);
    expect(back.state.recent).toEqual({});
    expect(back.state.theme).toBe("dark");
    expect(Object.keys(back.state)).not.toContain("set");
  });

  it("keeps a stored recent of version 3", async () => {
    const recent = { u1: [{ id: "a", name: "A", at: 1 }] };
    const { useSettingsStore } = await loadWith(JSON.stringify({ version: 3, state: { recent } }));
    expect(useSettingsStore.getState().recent).toEqual(recent);
  });

  it.each([
    [
      "lacking fps",
      { enabled: true, trail: "comet" },
      { enabled: true, trail: "comet", fps: 60, k: 1 },
    ],
    ["lacking color and k", { enabled: false, fps: 30 }, { color: "auto", k: 1, fps: 30 }],
    [
      "whole",
      { enabled: true, trail: null, click: null, screen: "rain", k: 1.4, color: "theme", fps: 30 },
      { enabled: true, trail: null, click: null, screen: "rain", k: 1.4, color: "theme", fps: 30 },
    ],
  ])("completes a stored fx %s from the defaults", async (_name, fx, expected) => {
    const { useSettingsStore, DEFAULT_FX } = await loadWith(
      JSON.stringify({ version: 3, state: { fx } }),
    );
    const got = useSettingsStore.getState().fx;
    expect(got).toMatchObject(expected);
    expect(Object.keys(got).sort()).toEqual(Object.keys(DEFAULT_FX).sort());
  });

  it.each([
    ["not JSON", "{oops"],
    ["JSON without state", JSON.stringify({ version: 3 })],
    ["state that is not an object", JSON.stringify({ version: 3, state: [1, 2] })],
  ])("falls back to the defaults without rewriting %s", async (_name, text) => {
    const { useSettingsStore } = await loadWith(text);
    expect(useSettingsStore.getState().theme).toBe("system");
    expect(localStorage.getItem("ql.settings")).toBe(text);
  });

  it.each([
    ["a newer version", 4, true],
    ["a version that is not a number", "3", false],
    ["no version at all", undefined, false],
  ])("migrates, merges and writes back %s as version 3", async (_name, version, keepsRecent) => {
    const recent = { u1: [{ id: "a", name: "A", at: 1 }] };
    const text = JSON.stringify({
      version,
      state: { theme: "dark", recent, fx: { enabled: true }, extra: 1 },
    });
    const { useSettingsStore, DEFAULT_FX } = await loadWith(text);
    const s = useSettingsStore.getState();
    expect(s.theme).toBe("dark");
    expect(s.recent).toEqual(keepsRecent ? recent : {});
    expect(s.fx).toEqual({ ...DEFAULT_FX, enabled: true });
    const back = storedRecord();
    expect(back.version).toBe(3);
    expect(back.state.theme).toBe("dark");
    expect(back.state.fx).toEqual({ ...DEFAULT_FX, enabled: true });
    expect(back.state).not.toHaveProperty("extra");
  });

  it("keeps writing after loading a newer record", async () => {
    const { useSettingsStore } = await loadWith(
      JSON.stringify({ version: 4, state: { theme: "dark" } }),
    );
    useSettingsStore.getState().set({ lang: "en" });
    expect(storedRecord()).toMatchObject({ version: 3, state: { lang: "en", theme: "dark" } });
  });

  it("writes over a corrupt record at the next change", async () => {
    const { useSettingsStore } = await loadWith("{oops");
    useSettingsStore.getState().set({ lang: "ja" });
    expect(storedRecord()).toMatchObject({ version: 3, state: { lang: "ja" } });
  });

  it("ignores stored keys that are not settings, so actions survive", async () => {
    const { useSettingsStore } = await loadWith(
      JSON.stringify({ version: 3, state: { set: 5, setFx: "x", bogus: true, theme: "light" } }),
    );
    const s = useSettingsStore.getState() as unknown as Record<string, unknown>;
    expect(typeof s.set).toBe("function");
    expect(typeof s.setFx).toBe("function");
    expect(s.bogus).toBeUndefined();
    expect(s.theme).toBe("light");
  });

  it("works in memory and warns on each change when local storage throws", async () => {
    const { useSettingsStore } = await loadWith(null);
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("quota");
    });
    useSettingsStore.getState().set({ theme: "dark" });
    useSettingsStore.getState().set({ theme: "light" });
    expect(useSettingsStore.getState().theme).toBe("light");
    expect(warn).toHaveBeenCalledTimes(2);
  });
});

describe("settings actions", () => {
  it("setFx merges into fx", async () => {
    const { useSettingsStore } = await loadWith(null);
    useSettingsStore.getState().setFx({ enabled: true });
    expect(useSettingsStore.getState().fx).toMatchObject({
      enabled: true,
      trail: "stardust",
      fps: 60,
    });
  });

  it("pushRecent moves a known skin to the front with a new time and keeps 12 per user", async () => {
    vi.useFakeTimers();
    try {
      const { useSettingsStore } = await loadWith(null);
      const push = useSettingsStore.getState().pushRecent;
      vi.setSystemTime(1000);
      for (let i = 1; i <= 12; i++) push("u1", { id: String(i), name: `S${i}` });
      vi.setSystemTime(5000);
      push("u1", { id: "3", name: "S3" });
      let list = useSettingsStore.getState().recent.u1;
      expect(list).toHaveLength(12);
      expect(list[0]).toEqual({ id: "3", name: "S3", at: 5000 });
      expect(list.filter((r) => r.id === "3")).toHaveLength(1);
      push("u1", { id: "13", name: "S13" });
      list = useSettingsStore.getState().recent.u1;
      expect(list).toHaveLength(12);
      expect(list.map((r) => r.id)).not.toContain("1");
      push("u2", { id: "x", name: "X" });
      expect(useSettingsStore.getState().recent.u2).toHaveLength(1);
      expect(useSettingsStore.getState().recent.u1).toHaveLength(12);
    } finally {
      vi.useRealTimers();
    }
  });

  it("keeps the newest 12 mixes and the last 21 seen notices", async () => {
    const { useSettingsStore } = await loadWith(null);
    const mixes = Array.from({ length: 14 }, (_, i) => ({
      trail: `t${i}`,
      click: null,
      screen: null,
    }));
    useSettingsStore
      .getState()
      .set({ mixes, seenNotices: Array.from({ length: 25 }, (_, i) => `n${i}`) });
    const s = useSettingsStore.getState();
    expect(s.mixes.map((m) => m.trail)).toEqual(mixes.slice(2).map((m) => m.trail));
    expect(s.seenNotices[0]).toBe("n4");
    expect(s.seenNotices).toHaveLength(21);
  });
});

describe("detectLanguage", () => {
  it.each([
    [null, "zh-CN"],
    ["zh-CN", "zh-CN"],
    ["zh", "zh-CN"],
    ["zh-TW", "zh-TW"],
    ["zh-HK", "zh-TW"],
    ["zh-Hant-MO", "zh-TW"],
    ["ja-JP", "ja"],
    ["ru", "ru"],
    ["en-US", "en"],
    ["de-DE", "zh-CN"],
  ])("%s -> %s", async (lang, expected) => {
    const { detectLanguage } = await loadWith(null);
    expect(detectLanguage(lang)).toBe(expected);
  });
});
