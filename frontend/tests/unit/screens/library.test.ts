import { describe, expect, it } from "vitest";
import {
  LIBRARY_TABS,
  editRoute,
  mixSummary,
  recentOf,
  tabButtons,
  tabCount,
  tabInfo,
  withoutMix,
} from "../../../src/screens/library/libraryTabs";
import { systemLine } from "../../../src/screens/settings/SettingsPage";

describe("library tabs", () => {
  it("five tab buttons in order, the AI tab's sixth for a signed-in user; only mixes are open to a guest", () => {
    const five = ["recent", "favs", "downloads", "uploads", "mixes"];
    expect(tabButtons(false).map((t) => t.id)).toEqual(five);
    expect(tabButtons(true).map((t) => t.id)).toEqual([...five, "ai"]);
    expect(LIBRARY_TABS.filter((t) => !t.needsSignIn).map((t) => t.id)).toEqual(["mixes"]);
    expect(tabInfo("ai").id).toBe("ai");
    expect(tabInfo(undefined).id).toBe("recent");
  });

  const source = { signedIn: true, recent: 4, uploadsTotal: 7, mixes: 2 };
  it.each([
    ["recent", source, 4],
    ["recent", { ...source, signedIn: false }, null],
    ["uploads", source, 7],
    ["uploads", { ...source, uploadsTotal: null }, null],
    ["mixes", { ...source, signedIn: false }, 2],
    ["favs", source, null],
    ["downloads", source, null],
  ] as const)("count of %s", (tab, s, n) => expect(tabCount(tab, s)).toBe(n));

  it("recent entries are the signed-in user's; an empty list is one shared value", () => {
    const a = { id: "1", name: "A", at: 1 };
    expect(recentOf({ u1: [a], u2: [] }, "u1")).toEqual([a]);
    expect(recentOf({ u1: [a] }, 42)).toBe(recentOf({}, null));
    expect(recentOf({ u1: [a] }, undefined)).toEqual([]);
  });
});

describe("effect mixes", () => {
  const t = (k: string) => `<${k}>`;
  it.each([
    [
      { trail: "stardust", click: "ripple", screen: "snowfall" },
      "<fxn.stardust> · <fxn.ripple> · <fxn.snowfall>",
    ],
    [{ trail: null, click: "ripple", screen: null }, "<fxn.ripple>"],
    [{ trail: null, click: null, screen: null }, "<fx.none>"],
  ])("%o reads %s", (mix, text) => expect(mixSummary(mix, t)).toBe(text));

  it("removing the second of three keeps the order, so the third becomes number 2", () => {
    const m = (trail: string) => ({ trail, click: null, screen: null });
    expect(withoutMix([m("a"), m("b"), m("c")], 1)).toEqual([m("a"), m("c")]);
  });
});

describe("editing an upload", () => {
  it.each([
    ["the open draft's upload with unsaved changes", { id: "9", dirty: true }, { name: "upload" }],
    ["the open draft's upload, saved", { id: "9", dirty: false }, { name: "upload", edit: "9" }],
    [
      "another upload over a changed draft",
      { id: "3", dirty: true },
      { name: "upload", edit: "9" },
    ],
    ["no draft link", { id: null, dirty: false }, { name: "upload", edit: "9" }],
  ])("%s", (_, draft, route) => expect(editRoute("9", draft)).toEqual(route));
});

describe("about line", () => {
  it.each([
    [{ os: "win", osVersion: "10.0.19045", arch: "x86_64" }, "Windows · 10.0.19045 · x86_64"],
    [{ os: "mac", osVersion: "", arch: "arm64" }, "macOS · arm64"],
    [{ os: "linux", osVersion: "", arch: "" }, "Linux"],
    // The stand-in build answers os "win"; the line names the system it really runs on.
    [
      { os: "win", osVersion: "6.1.0", arch: "x86_64", system: "Linux 6.1.0-18-amd64" },
      "Linux 6.1.0-18-amd64 · x86_64",
    ],
  ])("%o", (info, line) => expect(systemLine(info)).toBe(line));
});
