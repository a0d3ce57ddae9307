import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { api } from "../../../src/api/endpoints";
import { initI18n } from "../../../src/i18n";
import { heroSlides } from "../../../src/screens/home/HomePage";
import { keyUnder } from "../../../src/screens/detail/FittingRoom";
import { pairFor, FX_PAIRS } from "../../../src/screens/detail/MatchingEffectsCard";
import { localText } from "../../../src/screens/notice/NoticeDialog";
import { PhoneSignIn } from "../../../src/screens/signin/PhoneSignIn";
import { MOBILE_RULE, NICKNAME_RULE } from "../../../src/screens/signin/rules";
import { UpdateDialog, updatePercent } from "../../../src/screens/update/UpdateDialog";
import { useAppStore, initialAppData } from "../../../src/stores/app";
import { ApplyRing } from "../../../src/ui/frame/Rings";
import { formatBytes } from "../../../src/ui/kit/format";

beforeAll(async () => {
  await initI18n("en");
});
beforeEach(() => useAppStore.setState(initialAppData()));
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("small rules of the screens", () => {
  it.each([
    [0, "0 KB"],
    [1, "1 KB"],
    [524288, "512 KB"],
    [1048575, "1024 KB"],
    [1048576, "1.0 MB"],
    [52428800, "50.0 MB"],
  ])("formatBytes(%i) = %s", (n, text) => expect(formatBytes(n)).toBe(text));

  it.each([
    ["13800138000", true],
    ["14212345678", false],
    ["16612345678", true],
    ["19412345678", false],
    ["12012345678", false],
    ["1380013800", false],
  ])("mobile %s is %s", (phone, ok) => expect(MOBILE_RULE.test(phone)).toBe(ok));

  it.each([
    ["小明_01-x", true],
    ["a".repeat(40), true],
    ["a".repeat(41), false],
    ["two words", false],
    ["", false],
  ])("nickname %j is %s", (name, ok) => expect(NICKNAME_RULE.test(name)).toBe(ok));

  it("gives a skin the same effects pair every time, from the id's hash", () => {
    expect(pairFor("1001")).toBe(pairFor("1001"));
    let h = 0;
    for (const c of "1001") h = (h * 31 + c.charCodeAt(0)) % 2 ** 32;
    expect(pairFor("1001")).toBe(FX_PAIRS[h % 6]);
  });

  it.each([
    ["plain", "ja", "plain"],
    [{ en: "Hi" }, "ja", "Hi"],
    [{ en: "Hi", "zh-CN": "你好" }, "ja", "你好"],
    [{ en: "Hi", ja: "やあ" }, "ja", "やあ"],
    [{}, "en", ""],
    [null, "en", ""],
  ])("localText(%j, %s)", (value, lang, text) => expect(localText(value, lang)).toBe(text));

  it.each([
    [10485760, null, null],
    [10485760, 52428800, 20],
    [60, 50, 100],
  ])("update percent of %i / %s is %s", (got, total, pct) =>
    expect(updatePercent(got, total)).toBe(pct),
  );

  it("takes one slide per skin from the three lists' first items", () => {
    const a = { id: 1, name: "A" };
    const slides = heroSlides(
      { maximumDownloadsList: [a], recommendedPointerList: [{ ...a }], latestUploadList: [] },
      (k) => k,
    );
    expect(slides).toEqual([{ item: a, label: "home.top1" }]);
  });

  it("finds the state under the pointer: a mark, then a link or button, else the arrow", () => {
    document.body.innerHTML =
      '<div id="fit"><div data-c="move"><span id="t">x</span></div><button><i id="b"></i></button><p id="p"></p></div>';
    const fit = document.getElementById("fit")!;
    expect(keyUnder(document.getElementById("t"), fit)).toBe("move");
    expect(keyUnder(document.getElementById("b"), fit)).toBe("hand");
    expect(keyUnder(document.getElementById("p"), fit)).toBe("arrow");
  });
});

describe("apply ring", () => {
  const applying = (stage: string) => ({ id: "1", name: "Cat", stage, received: 0, total: 0 });

  it("holds the applied state for 900 ms after done, and leaves at once after a failure", () => {
    vi.useFakeTimers();
    const { container } = render(<ApplyRing />);
    act(() => useAppStore.getState().patch({ applying: applying("install") }));
    expect(container.textContent).toContain("Installing");
    act(() => {
      useAppStore.getState().patch({ applying: applying("done") });
      useAppStore.getState().patch({ applying: null });
    });
    expect(container.textContent).toContain("Applied");
    act(() => vi.advanceTimersByTime(899));
    expect(container.textContent).toContain("Applied");
    act(() => vi.advanceTimersByTime(1));
    expect(container.textContent).toBe("");
    act(() => useAppStore.getState().patch({ applying: applying("download") }));
    act(() => useAppStore.getState().patch({ applying: null }));
    expect(container.textContent).toBe("");
  });
});

describe("phone sign-in", () => {
  it.each([
    ["12012345678", "123456", false, "Enter a valid mobile number"],
    ["13800138000", "12345", true, "Enter the 6-digit code"],
    ["13800138000", "123456", false, "Please accept the terms first"],
  ])("%s / %s (agreed %s) says %s and sends nothing", (phone, code, agree, message) => {
    const login = vi.spyOn(api, "loginByCode");
    const { container } = render(<PhoneSignIn onDone={() => {}} />);
    fireEvent.change(container.querySelector("#login-phone")!, { target: { value: phone } });
    fireEvent.change(container.querySelector("#login-code")!, { target: { value: code } });
    if (agree) fireEvent.click(container.querySelector("input[type=checkbox]")!);
    fireEvent.submit(container.querySelector("form")!);
    expect(screen.getByRole("alert").textContent).toBe(message);
    expect(login).not.toHaveBeenCalled();
  });
});

describe("update dialog", () => {
  const offer = { version: "2.1.0", currentVersion: "2.0.0", notes: "", date: "" };

  it.each([
    [null, "10.0 MB"],
    [52428800, "20% · 10.0 / 50.0 MB"],
  ])("shows the download of total %s as %s", (total, figures) => {
    useAppStore.getState().patch({
      update: {
        ...initialAppData().update,
        info: offer,
        phase: "downloading",
        downloaded: 10485760,
        total,
      },
    });
    const { container } = render(<UpdateDialog onClose={() => {}} />);
    expect(container.ownerDocument.querySelector(".upd-figures")!.textContent).toBe(figures);
    expect(container.ownerDocument.querySelector(".modal .icon-btn.x")).toBeNull();
  });

  it("Later puts off the offered version and closes", () => {
    useAppStore.getState().patch({
      modal: "update",
      update: { ...initialAppData().update, info: offer, phase: "available" },
    });
    render(<UpdateDialog onClose={() => {}} />);
    fireEvent.click(screen.getByRole("button", { name: "Later" }));
    expect(useAppStore.getState().update.dismissed).toBe("2.1.0");
    expect(useAppStore.getState().modal).toBeNull();
  });
});
