import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { i18n, initI18n } from "../../../src/i18n";
import { useAppStore, initialAppData } from "../../../src/stores/app";
import { useNavStore, initialNavData, type Route } from "../../../src/stores/nav";
import { useSettingsStore } from "../../../src/stores/settings";
import { AppFrame } from "../../../src/ui/frame/AppFrame";
import { ModalHost, closerOf } from "../../../src/ui/frame/ModalHost";
import { navGroupOf } from "../../../src/ui/frame/nav";
import { Sidebar } from "../../../src/ui/frame/Sidebar";
import { ToastStack } from "../../../src/ui/frame/ToastStack";
import { TopBar } from "../../../src/ui/frame/TopBar";
import * as notice from "../../../src/controller/notice";

beforeAll(async () => {
  await initI18n("en");
});
beforeEach(async () => {
  useAppStore.setState(initialAppData());
  useNavStore.setState(initialNavData());
  useSettingsStore.getState().set({ lang: "en", theme: "system" });
  await i18n.changeLanguage("en");
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("navGroupOf", () => {
  it.each<[Route, string]>([
    [{ name: "detail", id: "7" }, "discover"],
    [{ name: "doc", id: "guide" }, "upload"],
    [{ name: "doc", id: "privacy-policy" }, "settings"],
    [{ name: "library", tab: "favs" }, "library"],
    [{ name: "create" }, "create"],
    [{ name: "home" }, "home"],
  ])("%j → %s", (route, group) => {
    expect(navGroupOf(route)).toBe(group);
  });
});

describe("scroll keeping", () => {
  it("restores each entry's scroll and never writes an old page's scroll into the new entry", async () => {
    vi.useFakeTimers({ toFake: ["requestAnimationFrame", "cancelAnimationFrame"] });
    const { container } = render(<AppFrame />);
    const view = container.querySelector("main.view#view") as HTMLElement;
    expect(view.tabIndex).toBe(-1);
    view.scrollTop = 300;
    fireEvent.scroll(view);
    act(() => vi.advanceTimersToNextFrame());
    expect(useNavStore.getState().stack[0].scroll).toBe(300);

    act(() => useNavStore.getState().go({ name: "effects" }));
    expect(view.scrollTop).toBe(0);
    // A late scroll event of the home page, delivered after the switch, must not land.
    view.scrollTop = 120;
    fireEvent.scroll(view);
    act(() => useNavStore.getState().back());
    act(() => vi.advanceTimersToNextFrame());
    expect(view.scrollTop).toBe(300);
    expect(useNavStore.getState().stack[1].scroll).toBe(0);
    expect(useNavStore.getState().stack[0].scroll).toBe(300);
  });
});

describe("top bar", () => {
  it("typing on the detail page opens discover with a fresh filter; clearing does not navigate", () => {
    useNavStore.getState().go({ name: "detail", id: "42" });
    useAppStore.getState().patch({ discover: { tag: "t1", q: "", sort: "hot" } });
    render(<TopBar />);
    const input = screen.getByRole("searchbox");
    expect(input.getAttribute("placeholder")).toBe("Search cursors");
    fireEvent.change(input, { target: { value: "  " } });
    expect(useNavStore.getState().stack.at(-1)!.route.name).toBe("detail");
    fireEvent.change(input, { target: { value: "cat" } });
    expect(useAppStore.getState().discover).toEqual({ tag: null, q: "cat", sort: "new" });
    expect(useNavStore.getState().stack.at(-1)!.route).toEqual({ name: "discover" });
    act(() => useNavStore.getState().back());
    fireEvent.change(input, { target: { value: "" } });
    expect(useNavStore.getState().stack[useNavStore.getState().index].route.name).toBe("detail");
  });

  it("Ctrl+K and Cmd+K focus and select the search field", () => {
    render(<TopBar />);
    const input = screen.getByRole("searchbox") as HTMLInputElement;
    for (const mod of [{ ctrlKey: true }, { metaKey: true }]) {
      input.blur();
      const ev = new KeyboardEvent("keydown", { key: "k", cancelable: true, ...mod });
      document.dispatchEvent(ev);
      expect(ev.defaultPrevented).toBe(true);
      expect(document.activeElement).toBe(input);
    }
  });

  it("offers the window buttons except on macOS, and the theme button flips light and dark", () => {
    const { container, unmount } = render(<TopBar />);
    expect(container.querySelectorAll(".win-btn")).toHaveLength(3);
    expect(container.querySelector(".search-key")!.textContent).toBe("Ctrl K");
    fireEvent.click(screen.getByRole("button", { name: "Switch to dark" }));
    expect(useSettingsStore.getState().theme).toBe("dark");
    fireEvent.click(screen.getByRole("button", { name: "Switch to light" }));
    expect(useSettingsStore.getState().theme).toBe("light");
    unmount();
    useAppStore.getState().patch({ info: { ...useAppStore.getState().info, os: "mac" } });
    const mac = render(<TopBar />);
    expect(mac.container.querySelectorAll(".win-btn")).toHaveLength(0);
    expect(mac.container.querySelector(".search-key")!.textContent).toBe("⌘K");
  });

  it("the language menu lists five languages, sets lang and closes on a choice or Escape", () => {
    render(<TopBar />);
    fireEvent.click(screen.getByRole("button", { name: "Language" }));
    const items = screen.getAllByRole("menuitemradio");
    expect(items.map((i) => i.textContent)).toEqual([
      "简体中文zh-CN",
      "繁體中文zh-TW",
      "Englishen",
      "日本語ja",
      "Русскийru",
    ]);
    expect(items[2].getAttribute("aria-checked")).toBe("true");
    fireEvent.keyDown(document, { key: "Escape" });
    expect(screen.queryByRole("menu")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Language" }));
    fireEvent.click(screen.getAllByRole("menuitemradio")[4]);
    expect(useSettingsStore.getState().lang).toBe("ru");
    expect(screen.queryByRole("menu")).toBeNull();
  });
});

describe("toasts", () => {
  it("shows at most three, the oldest going first; an action dismisses its toast, then runs", () => {
    vi.useFakeTimers();
    const run = vi.fn(() =>
      expect(useAppStore.getState().toasts.some((t) => t.text === "four")).toBe(false),
    );
    render(<ToastStack />);
    act(() => {
      for (const t of ["one", "two", "three"]) useAppStore.getState().toast(t);
      useAppStore.getState().toast("four", "upload", { label: "View", run });
    });
    const texts = () =>
      [...document.querySelectorAll(".toast .toast-text")].map((e) => e.textContent);
    expect(texts()).toEqual(["two", "three", "four"]);
    expect(document.querySelector(".toasts")!.getAttribute("role")).toBe("status");
    act(() => vi.advanceTimersByTime(3200));
    expect(texts()).toEqual(["four"]);
    fireEvent.click(screen.getByRole("button", { name: "View" }));
    expect(run).toHaveBeenCalledTimes(1);
    expect(texts()).toEqual([]);
  });

  it("keeps a toast with an action for 7 s", () => {
    vi.useFakeTimers();
    render(<ToastStack />);
    act(
      () => void useAppStore.getState().toast("saved", "check", { label: "Open", run: () => {} }),
    );
    act(() => vi.advanceTimersByTime(6999));
    expect(document.querySelectorAll(".toast")).toHaveLength(1);
    act(() => vi.advanceTimersByTime(1));
    expect(document.querySelectorAll(".toast")).toHaveLength(0);
  });
});

describe("sidebar", () => {
  it("summarises the chosen effects, or says none or off", () => {
    const { container } = render(<Sidebar />);
    const summary = () => container.querySelector(".fx-summary")!.textContent;
    act(() => useSettingsStore.getState().setFx({ enabled: false }));
    expect(summary()).toBe("Off");
    act(() =>
      useSettingsStore
        .getState()
        .setFx({ enabled: true, trail: "stardust", click: "ripple", screen: null }),
    );
    expect(summary()).toBe("Stardust · Ripple");
    act(() => useSettingsStore.getState().setFx({ trail: null, click: null }));
    expect(summary()).toBe("None");
    fireEvent.click(screen.getByRole("switch", { name: "Effects" }));
    expect(useSettingsStore.getState().fx.enabled).toBe(false);
  });

  it("shows the applied skin, the update row only with a newer version, and marks the current item", () => {
    const { container } = render(<Sidebar />);
    expect(container.querySelector(".cur-name")!.textContent).toBe("System default");
    expect(container.querySelector(".cur-update")).toBeNull();
    act(() =>
      useAppStore.getState().patch({
        status: {
          applied: {
            id: "9",
            name: "Pink",
            cover: "https://img/c.png?a=1",
            appliedAt: 1,
            version: 2,
          },
          scale: 1,
        },
      }),
    );
    expect(container.querySelector(".cur-name")!.textContent).toBe("Pink");
    expect(container.querySelector(".cur-thumb img")!.getAttribute("src")).toBe(
      "https://img/c.png?x-oss-process=image/resize,w_120",
    );
    expect(container.querySelector(".cur-update")).toBeNull();
    expect(screen.getByRole("button", { name: "Restore default" })).toBeTruthy();
    act(() => useAppStore.getState().patch({ appliedUpdate: 3 }));
    expect(container.querySelector(".cur-update .btn.primary")!.textContent).toBe("Update");
    act(() => useNavStore.getState().go({ name: "detail", id: "9" }));
    expect(container.querySelector('.nav-item[aria-current="page"]')!.textContent).toBe("Discover");
    // The size row belongs to the desktop shell only.
    expect(container.querySelector(".size-row")).toBeNull();
  });

  it("offers sign-in when signed out and the avatar when signed in", () => {
    const { container } = render(<Sidebar />);
    fireEvent.click(screen.getByRole("button", { name: "Sign in" }));
    expect(useAppStore.getState().modal).toBe("login");
    act(() => useAppStore.getState().patch({ auth: "in", user: { userId: 1, nickName: "Ода" } }));
    expect(container.querySelector(".acct-name")!.textContent).toBe("Ода");
    fireEvent.click(container.querySelector(".acct-av")!);
    expect(useNavStore.getState().stack.at(-1)!.route).toEqual({ name: "library" });
    fireEvent.click(screen.getByRole("button", { name: "Settings" }));
    expect(screen.getByRole("button", { name: "Settings" }).getAttribute("aria-current")).toBe(
      "page",
    );
  });
});

describe("dialog host", () => {
  it("shows the one open dialog and closes each the way its table says", () => {
    const close = vi.spyOn(notice, "closeNotice").mockImplementation(() => {});
    const dialogs = {
      support: ({ onClose }: { onClose: () => void }) => (
        <button onClick={onClose}>support-dialog</button>
      ),
    };
    render(<ModalHost dialogs={dialogs} />);
    expect(document.body.textContent).toBe("");
    act(() => useAppStore.getState().patch({ modal: "support" }));
    fireEvent.click(screen.getByText("support-dialog"));
    expect(useAppStore.getState().modal).toBeNull();
    closerOf("notice")();
    expect(close).toHaveBeenCalledTimes(1);
    act(() => useAppStore.getState().patch({ modal: "profile" }));
    expect(document.body.textContent).toBe("");
  });
});

describe("useIsDark", () => {
  it("follows the system live with theme system, and the pinned theme otherwise", async () => {
    const { useIsDark } = await import("../../../src/ui/frame/useIsDark");
    let dark = true;
    const listeners = new Set<() => void>();
    vi.stubGlobal("matchMedia", (q: string) => ({
      media: q,
      get matches() {
        return dark;
      },
      addEventListener: (_: string, fn: () => void) => listeners.add(fn),
      removeEventListener: (_: string, fn: () => void) => listeners.delete(fn),
    }));
    function Probe() {
      return <span data-testid="d">{String(useIsDark())}</span>;
    }
    render(<Probe />);
    const value = () => screen.getByTestId("d").textContent;
    expect(value()).toBe("true");
    act(() => {
      dark = false;
      listeners.forEach((fn) => fn());
    });
    expect(value()).toBe("false");
    act(() => useSettingsStore.getState().set({ theme: "dark" }));
    expect(value()).toBe("true");
    act(() => {
      dark = true;
      useSettingsStore.getState().set({ theme: "light" });
    });
    expect(value()).toBe("false");
    vi.unstubAllGlobals();
  });
});
