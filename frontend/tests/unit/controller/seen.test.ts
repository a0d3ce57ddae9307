import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { createFakeShell, transportMock, type FakeShell } from "./fakeShell";

const h = vi.hoisted(() => ({ shell: null as unknown as FakeShell }));
vi.mock("../../../src/bridge/transport", () => transportMock(() => h.shell));

let visibility: DocumentVisibilityState = "visible";
Object.defineProperty(document, "visibilityState", { configurable: true, get: () => visibility });
const setVisibility = (v: DocumentVisibilityState) => {
  visibility = v;
  document.dispatchEvent(new Event("visibilitychange"));
};

beforeAll(async () => {
  h.shell = createFakeShell();
  await import("../../../src/controller/seen");
}, 60_000);

beforeEach(() => {
  vi.resetModules();
  h.shell = createFakeShell();
  visibility = "visible";
});
afterEach(() => setVisibility("visible"));

describe("the page is seen", () => {
  it("while the document is visible and the shell has not hidden or minimised the window", async () => {
    const { watchSeen } = await import("../../../src/controller/seen");
    const { useAppStore } = await import("../../../src/stores/app");
    const { FxScheduler } = await import("../../../src/fx");
    await watchSeen();
    const now = () => [useAppStore.getState().seen, FxScheduler.paused];
    expect(now()).toEqual([true, false]);
    // The shell's word and the document's state, each alone and together.
    const steps: [() => void, [boolean, boolean]][] = [
      [() => h.shell.emit("window:shown", { shown: false }), [false, true]],
      [() => setVisibility("hidden"), [false, true]],
      [() => h.shell.emit("window:shown", { shown: true }), [false, true]],
      [() => setVisibility("visible"), [true, false]],
      [() => setVisibility("hidden"), [false, true]],
      [() => setVisibility("visible"), [true, false]],
    ];
    for (const [step, want] of steps) {
      step();
      expect(now()).toEqual(want);
    }
  });

  it("starts hidden when the document is, and a browser without a shell follows the document alone", async () => {
    h.shell.desktop = false;
    visibility = "hidden";
    const { watchSeen } = await import("../../../src/controller/seen");
    const { useAppStore } = await import("../../../src/stores/app");
    await watchSeen();
    expect(useAppStore.getState().seen).toBe(false);
    expect(h.shell.listeners.has("window:shown")).toBe(false);
    setVisibility("visible");
    expect(useAppStore.getState().seen).toBe(true);
  });
});
