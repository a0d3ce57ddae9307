import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useAppStore, initialAppData } from "../../../src/stores/app";
import { useNavStore, currentRoute, initialNavData } from "../../../src/stores/nav";
import { pickState, skinStates, hotspotRuleByRole } from "../../../src/stores/cursorTables";
import { ROLE_KEYS } from "../../../src/bridge/types";

beforeEach(() => {
  useAppStore.setState(initialAppData());
  useNavStore.setState(initialNavData());
});
afterEach(() => vi.useRealTimers());

describe("toasts", () => {
  it("shows three at most, the oldest going first, each with its own lifetime", () => {
    vi.useFakeTimers();
    const { toast } = useAppStore.getState();
    const a = toast("a");
    toast("b", "x");
    toast("c", "info", { label: "go", run: () => {} });
    toast("d");
    const toasts = useAppStore.getState().toasts;
    expect(toasts.map((t) => t.text)).toEqual(["b", "c", "d"]);
    expect(toasts.map((t) => t.icon)).toEqual(["x", "info", "check"]);
    expect(toasts.some((t) => t.id === a)).toBe(false);
    vi.advanceTimersByTime(3200);
    expect(useAppStore.getState().toasts.map((t) => t.text)).toEqual(["c"]);
    vi.advanceTimersByTime(3799);
    expect(useAppStore.getState().toasts.map((t) => t.text)).toEqual(["c"]);
    vi.advanceTimersByTime(1);
    expect(useAppStore.getState().toasts).toEqual([]);
  });

  it("dismiss removes a toast early and its timer then finds nothing", () => {
    vi.useFakeTimers();
    const id = useAppStore.getState().toast("a");
    useAppStore.getState().toast("b");
    useAppStore.getState().dismiss(id);
    expect(useAppStore.getState().toasts.map((t) => t.text)).toEqual(["b"]);
    vi.advanceTimersByTime(3200);
    expect(useAppStore.getState().toasts).toEqual([]);
  });
});

describe("navigation history", () => {
  it("go to the current route adds nothing; go after two backs drops the forward entries", () => {
    const nav = useNavStore.getState();
    nav.go({ name: "home" });
    expect(useNavStore.getState().stack).toHaveLength(1);
    nav.go({ name: "discover" });
    nav.go({ name: "detail", id: "7" });
    nav.go({ name: "detail", id: "7" });
    expect(useNavStore.getState().stack).toHaveLength(3);
    nav.back();
    nav.back();
    expect(useNavStore.getState()).toMatchObject({ index: 0, pop: true });
    nav.back();
    expect(useNavStore.getState().index).toBe(0);
    nav.go({ name: "settings" });
    const s = useNavStore.getState();
    expect(s.stack.map((e) => e.route.name)).toEqual(["home", "settings"]);
    expect(s).toMatchObject({ index: 1, pop: false });
  });

  it("forward, replace and saveScroll act on the current entry", () => {
    const nav = useNavStore.getState();
    nav.go({ name: "library", tab: "favs" });
    nav.saveScroll(120);
    nav.back();
    nav.saveScroll(40);
    nav.forward();
    expect(useNavStore.getState()).toMatchObject({ index: 1, pop: true });
    nav.forward();
    expect(useNavStore.getState().index).toBe(1);
    nav.replace({ name: "library", tab: "ai" });
    const s = useNavStore.getState();
    expect(s.stack[1]).toEqual({ route: { name: "library", tab: "ai" }, scroll: 120 });
    expect(s.stack[0].scroll).toBe(40);
    expect(currentRoute(s)).toEqual({ name: "library", tab: "ai" });
  });
});

describe("cursor state tables", () => {
  const detail = {
    winList: [
      { name: "正常选择", url: "https://i/a.png?x=1", hotSpot: { x: 4, y: 8, size: 32 } },
      { name: "沿对角线调整大小 1", url: "https://i/b.GIF?v=2" },
      { name: "未知状态", url: "https://i/c.png" },
      { name: "链接选择", url: "" },
      { name: "忙", url: "https://i/wait.gif", hotSpot: { x: 1, y: 1, size: 0 } },
    ],
    macList: [{ name: "正常选择", url: "https://i/m.png" }],
  };

  it("reads the states of a platform, skipping unknown names and entries without a URL", () => {
    expect(skinStates(detail, "win")).toEqual([
      {
        key: "arrow",
        url: "https://i/a.png?x=1",
        sys: "Arrow",
        animated: false,
        hot: [0.125, 0.25],
      },
      { key: "nwse", url: "https://i/b.GIF?v=2", sys: "SizeNWSE", animated: true, hot: null },
      { key: "wait", url: "https://i/wait.gif", sys: "Wait", animated: true, hot: null },
    ]);
    expect(skinStates(detail, "mac").map((s) => s.key)).toEqual(["arrow"]);
    expect(skinStates(null, "win")).toEqual([]);
  });

  it.each([
    ["pin", ["arrow", "hand"], "arrow"],
    ["appStarting", ["hand", "wait"], "wait"],
    ["pen", ["hand", "crosshair"], "crosshair"],
    ["ibeam", ["hand", "ibeam"], "ibeam"],
    ["zoomIn", ["hand"], "hand"],
  ])("pickState(%s) over %j gives %s", (key, keys, expected) => {
    expect(
      pickState(
        keys.map((k) => ({ key: k })),
        key,
      )?.key,
    ).toBe(expected);
  });

  it("pickState of an empty list gives nothing; every role has a hotspot rule", () => {
    expect(pickState([], "arrow")).toBeUndefined();
    for (const k of ROLE_KEYS) expect(hotspotRuleByRole[k]).toBeDefined();
    expect(hotspotRuleByRole.pen).toBe("bottomleft");
    expect(hotspotRuleByRole.up).toBe("top");
  });
});
