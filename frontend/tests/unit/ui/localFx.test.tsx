import { act, cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

afterEach(() => {
  cleanup();
  vi.resetModules();
  delete window.__LUMETTO__;
});

/** The component and the stores as a page inside or outside the desktop shell loads them. */
async function load(desktop: boolean) {
  if (desktop) {
    window.__LUMETTO__ = {
      ipc: "ipc://x/",
      skin: "skin://x/",
      label: "main",
      dispatch: () => {},
      listeners: new Map(),
    };
  }
  const { LocalFxCanvas } = await import("../../../src/ui/frame/LocalFxCanvas");
  const { FxScheduler } = await import("../../../src/fx");
  const { useSettingsStore } = await import("../../../src/stores/settings");
  return { LocalFxCanvas, FxScheduler, useSettingsStore };
}

describe("page-wide effects canvas", () => {
  it.each([
    ["in the desktop shell", true, 0],
    ["in a browser", false, 1],
  ])(
    "%s keeps the scheduler's cap at the settings' frame rate",
    async (_name, desktop, canvases) => {
      const { LocalFxCanvas, FxScheduler, useSettingsStore } = await load(desktop);
      const fx = useSettingsStore.getState().fx;
      useSettingsStore.getState().set({ fx: { ...fx, fps: 30 } });
      const { container } = render(<LocalFxCanvas />);
      expect(FxScheduler.fps).toBe(30);
      act(() => useSettingsStore.getState().setFx({ fps: 60 }));
      expect(FxScheduler.fps).toBe(60);
      expect(container.querySelectorAll("#fx-local-overlay")).toHaveLength(canvases);
    },
    // Loading the module graph afresh is slow on a busy machine.
    30_000,
  );
});
