import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { createFakeShell, envMock, transportMock, type FakeShell } from "../controller/fakeShell";

const h = vi.hoisted(() => ({ shell: { desktop: true } as unknown as FakeShell }));

vi.mock("../../../src/bridge/transport", () => transportMock(() => h.shell));
vi.mock("../../../src/bridge/env", async (orig) =>
  envMock(await orig<typeof import("../../../src/bridge/env")>(), () => h.shell),
);

import { initI18n } from "../../../src/i18n";
import { i18n } from "../../../src/i18n/instance";
import { SettingsPage } from "../../../src/screens/settings/SettingsPage";
import { initialAppData, useAppStore } from "../../../src/stores/app";
import { useSettingsStore } from "../../../src/stores/settings";

beforeAll(async () => {
  await initI18n("en");
}, 60_000);

beforeEach(() => {
  h.shell = createFakeShell();
  useAppStore.setState(initialAppData());
  useSettingsStore.setState({ closeToTray: true });
});
afterEach(() => cleanup());

const page = () => render(<SettingsPage route={{ name: "settings" }} restored={false} />);

describe("settings page", () => {
  it("hides the window to the tray or quits, as the close action chosen says", () => {
    page();
    const group = within(screen.getByRole("group", { name: i18n.t("set.closeAction") }));
    const tray = group.getByRole("button", { name: i18n.t("set.toTray") });
    const quit = group.getByRole("button", { name: i18n.t("set.quit") });
    expect([tray.getAttribute("aria-pressed"), quit.getAttribute("aria-pressed")]).toEqual([
      "true",
      "false",
    ]);
    fireEvent.click(quit);
    expect(useSettingsStore.getState().closeToTray).toBe(false);
    expect(quit.getAttribute("aria-pressed")).toBe("true");
    fireEvent.click(quit);
    expect(useSettingsStore.getState().closeToTray).toBe(false);
    fireEvent.click(tray);
    expect(useSettingsStore.getState().closeToTray).toBe(true);
    expect(tray.getAttribute("aria-pressed")).toBe("true");
  });

  it("checks for updates by hand: the newest version is toasted, an offer opens its dialog", async () => {
    h.shell.commands.update_check = () => null;
    page();
    const check = screen.getByRole("button", { name: i18n.t("set.check") });
    fireEvent.click(check);
    await waitFor(() =>
      expect(useAppStore.getState().toasts.map((t) => t.text)).toEqual([i18n.t("toast.upToDate")]),
    );
    expect(h.shell.calls.filter((c) => c.cmd === "update_check")).toHaveLength(1);
    expect(useAppStore.getState().modal).toBeNull();

    const offer = { version: "2.1.0", currentVersion: "2.0.0", notes: "", date: null };
    h.shell.commands.update_check = () => offer;
    fireEvent.click(check);
    await waitFor(() => expect(useAppStore.getState().modal).toBe("update"));
    expect(useAppStore.getState().update.info).toEqual(offer);
  });

  it("offers neither the close action nor the update check outside the desktop shell", () => {
    h.shell.desktop = false;
    page();
    expect(screen.queryByRole("group", { name: i18n.t("set.closeAction") })).toBeNull();
    expect(screen.queryByRole("button", { name: i18n.t("set.check") })).toBeNull();
  });
});
