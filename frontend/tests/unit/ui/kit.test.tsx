import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { useState } from "react";
import { initI18n } from "../../../src/i18n";
import { api } from "../../../src/api/endpoints";
import {
  Avatar,
  FrameAnimator,
  Modal,
  SlideTrack,
  SliderCaptcha,
  TRACK_MAX,
  avatarColor,
  coverWidth,
  formatCompact,
  formatDate,
  useFilePicker,
} from "../../../src/ui/kit";

beforeAll(async () => {
  await initI18n("en");
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("avatarColor and Avatar", () => {
  it("keeps the hash an unsigned 32-bit number for long names, astral characters counted once", () => {
    const long = "昵称".repeat(50) + "😀";
    let h = 0;
    for (const ch of long) h = (h * 31 + ch.codePointAt(0)!) % 2 ** 32;
    expect(avatarColor(long)).toBe(
      ["#FF7A59", "#5B8CFF", "#20B486", "#B36BFF", "#E29A00", "#FF5C8A"][h % 6],
    );
    expect(avatarColor("")).toBe("#FF7A59");
  });

  it("falls back to the initial when the image fails, and tries a new source again", () => {
    const { container, rerender } = render(<Avatar name="Ода" src="https://x/a.png" />);
    const img = container.querySelector("img")!;
    fireEvent.error(img);
    expect(container.querySelector("img")).toBeNull();
    expect(container.textContent).toBe("О");
    rerender(<Avatar name="Ода" src="https://x/b.png" />);
    expect(container.querySelector("img")?.getAttribute("src")).toBe("https://x/b.png");
    rerender(<Avatar name="" />);
    expect(container.textContent).toBe("?");
  });
});

describe("formatting", () => {
  it.each([
    [12345, "zh-CN", "1.2万"],
    [12000, "en", "12K"],
    [999, "en", "999"],
  ])("formatCompact(%d, %s)", (n, lang, want) => {
    expect(formatCompact(n, lang)).toBe(want);
  });

  it.each([
    ["2024-03-05 10:20:30", "en", "Mar 5, 2024"],
    [Date.UTC(2024, 2, 5, 12), "en", "Mar 5, 2024"],
    ["not a date", "en", ""],
    [null, "en", ""],
  ])("formatDate(%j, %s)", (v, lang, want) => {
    expect(formatDate(v as never, lang)).toBe(want);
  });

  it("asks for double-width covers on dense screens only", () => {
    vi.stubGlobal("devicePixelRatio", 2);
    expect(coverWidth()).toBe(1000);
    vi.stubGlobal("devicePixelRatio", 1);
    expect(coverWidth(300)).toBe(300);
    vi.unstubAllGlobals();
  });
});

describe("Modal", () => {
  function Host({ closable, onClose }: { closable: boolean; onClose: () => void }) {
    return (
      <Modal title="Dialog" onClose={onClose} closable={closable}>
        <input type="checkbox" aria-label="agree" />
        <input type="file" hidden aria-label="picker" />
        <input aria-label="name" />
      </Modal>
    );
  }

  it("focuses the first field that is not a checkbox and gives the focus back on closing", () => {
    const opener = document.createElement("button");
    document.body.appendChild(opener);
    opener.focus();
    const { unmount } = render(<Host closable onClose={() => {}} />);
    expect(document.activeElement?.getAttribute("aria-label")).toBe("name");
    unmount();
    expect(document.activeElement).toBe(opener);
    opener.remove();
  });

  it.each([
    ["Escape", (c: HTMLElement) => fireEvent.keyDown(document, { key: "Escape" }) && c],
    ["backdrop", (c: HTMLElement) => fireEvent.click(c.querySelector(".modal-back")!)],
  ])("%s closes a closable dialog and not a non-closable one", (_n, act_) => {
    const onClose = vi.fn();
    const { container, rerender } = render(<Host closable={false} onClose={onClose} />);
    expect(container.querySelector(".icon-btn.x")).toBeNull();
    act_(container);
    expect(onClose).not.toHaveBeenCalled();
    // The closable flag is read at the moment of the event.
    rerender(<Host closable onClose={onClose} />);
    act_(container);
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("has dialog semantics, the title as its label and a labelled close button", () => {
    const onClose = vi.fn();
    render(<Modal title="Sign in" icon="user" onClose={onClose} wide />);
    const dlg = screen.getByRole("dialog", { name: "Sign in" });
    expect(dlg.getAttribute("aria-modal")).toBe("true");
    expect(dlg.className).toBe("modal wide");
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});

describe("FrameAnimator", () => {
  it("shows frame 0, then advances every max(frameMs, 16) ms and wraps", () => {
    vi.useFakeTimers();
    const urlOf = (i: number) => `f${i}.png`;
    const { container, rerender } = render(<FrameAnimator urlOf={urlOf} count={3} frameMs={5} />);
    const src = () => container.querySelector("img")!.getAttribute("src");
    expect(src()).toBe("f0.png");
    act(() => vi.advanceTimersByTime(15));
    expect(src()).toBe("f0.png");
    act(() => vi.advanceTimersByTime(1));
    expect(src()).toBe("f1.png");
    act(() => vi.advanceTimersByTime(32));
    expect(src()).toBe("f0.png");
    rerender(<FrameAnimator urlOf={urlOf} count={0} frameMs={100} />);
    act(() => vi.advanceTimersByTime(500));
    expect(src()).toBe("f0.png");
    expect(container.querySelector("img")!.getAttribute("draggable")).toBe("false");
  });
});

describe("useFilePicker", () => {
  it("hands over chosen files and clears the input so the same file can be chosen again", () => {
    const got: File[][] = [];
    function Picker() {
      const [input, open] = useFilePicker(".png", (f) => got.push(f), true);
      const [opened, setOpened] = useState(0);
      return (
        <>
          {input}
          <button onClick={() => (open(), setOpened(opened + 1))}>open</button>
        </>
      );
    }
    const { container } = render(<Picker />);
    const input = container.querySelector("input[type=file]") as HTMLInputElement;
    const click = vi.spyOn(input, "click");
    fireEvent.click(screen.getByText("open"));
    expect(click).toHaveBeenCalled();
    const file = new File(["x"], "a.png", { type: "image/png" });
    Object.defineProperty(input, "files", { value: [file], configurable: true });
    fireEvent.change(input);
    expect(got).toEqual([[file]]);
    expect(input.value).toBe("");
    Object.defineProperty(input, "files", { value: [], configurable: true });
    fireEvent.change(input);
    expect(got).toHaveLength(1);
  });
});

describe("slider puzzle", () => {
  it("records a point at most every 16 ms and keeps the last 600", () => {
    const t0 = 1000;
    const track = new SlideTrack(t0);
    // 20 s of moves every 5 ms, sliding 0.01 px per ms.
    for (let t = 5; t <= 20000; t += 5) track.move(t0 + t, t / 100);
    const sent = track.release(t0 + 20000, 200);
    expect(track.points[1]).toEqual([20, 0]);
    expect(track.points[2]).toEqual([40, 0]);
    const gaps = track.points.slice(1, 50).map((p, i) => p[0] - track.points[i][0]);
    expect(new Set(gaps)).toEqual(new Set([20]));
    expect(sent).toHaveLength(TRACK_MAX);
    expect(sent[sent.length - 1]).toEqual([20000, 200]);
  });

  const PUZZLE = {
    captchaId: "c1",
    background: "bg.png",
    piece: "p.png",
    width: 300,
    height: 160,
    pieceSize: 50,
    pieceY: 40,
  };

  async function mount(onSolved: (a: unknown) => Promise<boolean>) {
    const spy = vi.spyOn(api, "captcha").mockResolvedValue(PUZZLE as never);
    const view = render(<SliderCaptcha onSolved={onSolved} />);
    await act(async () => {});
    const handle = view.container.querySelector(".captcha-handle") as HTMLButtonElement;
    return { ...view, handle, spy };
  }

  function slide(handle: HTMLElement, dx: number) {
    fireEvent.pointerDown(handle, { clientX: 100, pointerId: 1 });
    fireEvent.pointerMove(handle, { clientX: 100 + dx, pointerId: 1 });
    fireEvent.pointerUp(handle, { clientX: 100 + dx, pointerId: 1 });
  }

  it("sends nothing for a slide under 2 px and returns the slider to the start", async () => {
    const onSolved = vi.fn(async () => true);
    const { handle, container } = await mount(onSolved);
    slide(handle, 1);
    expect(onSolved).not.toHaveBeenCalled();
    expect(container.querySelector(".captcha")!.className).toBe("captcha ready");
    expect(handle.style.left).toBe("0px");
  });

  it("sends the rounded position clamped to the travel, then reloads 900 ms after a rejection", async () => {
    let answer: unknown;
    const onSolved = vi.fn(async (a: unknown) => ((answer = a), false));
    const { handle, container, spy } = await mount(onSolved);
    vi.useFakeTimers();
    slide(handle, 400.4);
    expect(onSolved).toHaveBeenCalledTimes(1);
    expect(answer).toMatchObject({ captchaId: "c1", captchaX: 250 });
    expect((answer as { captchaTrack: number[][] }).captchaTrack[0]).toEqual([0, 0]);
    await act(async () => {});
    expect(container.querySelector(".captcha")!.className).toBe("captcha fail");
    expect(container.textContent).toContain("Not quite. Try again");
    expect(spy).toHaveBeenCalledTimes(1);
    await act(async () => vi.advanceTimersByTime(899));
    expect(spy).toHaveBeenCalledTimes(1);
    await act(async () => vi.advanceTimersByTime(1));
    expect(spy).toHaveBeenCalledTimes(2);
  });

  it("shows the error text when the puzzle cannot be loaded", async () => {
    const { ApiError } = await import("../../../src/api/envelope");
    vi.spyOn(api, "captcha").mockRejectedValue(new ApiError("", 0));
    const { container } = render(<SliderCaptcha onSolved={async () => true} />);
    await act(async () => {});
    expect(container.querySelector(".captcha-tip")!.textContent).toBe(
      "Can't reach the server. Check your connection and try again",
    );
    expect(container.querySelector(".captcha-bg")).toBeNull();
  });

  it("a cancelled pointer puts the slider back to the start", async () => {
    const onSolved = vi.fn(async () => true);
    const { handle, container } = await mount(onSolved);
    fireEvent.pointerDown(handle, { clientX: 10, pointerId: 1 });
    fireEvent.pointerMove(handle, { clientX: 90, pointerId: 1 });
    expect(handle.style.left).toBe("80px");
    fireEvent.pointerCancel(handle, { pointerId: 1 });
    expect(handle.style.left).toBe("0px");
    expect(container.querySelector(".captcha")!.className).toBe("captcha ready");
    expect(onSolved).not.toHaveBeenCalled();
  });
});

describe("controls", () => {
  it("ErrorPanel announces its text and retries; Switch and Segmented report the new value", async () => {
    const { ErrorPanel, Segmented, Switch } = await import("../../../src/ui/kit");
    const retry = vi.fn();
    const onSwitch = vi.fn();
    const onSeg = vi.fn();
    render(
      <>
        <ErrorPanel text="Can't reach the server" onRetry={retry} />
        <Switch checked={false} onChange={onSwitch} label="Effects" />
        <Segmented
          label="Size"
          value={48}
          options={[
            { value: 0, label: "Default" },
            { value: 48, label: "48" },
          ]}
          onChange={onSeg}
          disabled
        />
      </>,
    );
    expect(screen.getByRole("alert").textContent).toContain("Can't reach the server");
    fireEvent.click(screen.getByRole("button", { name: "Retry" }));
    expect(retry).toHaveBeenCalledTimes(1);
    const sw = screen.getByRole("switch", { name: "Effects" });
    expect(sw.getAttribute("aria-checked")).toBe("false");
    fireEvent.click(sw);
    expect(onSwitch).toHaveBeenCalledWith(true);
    const group = screen.getByRole("group", { name: "Size" });
    const buttons = group.querySelectorAll("button");
    expect([...buttons].map((b) => b.getAttribute("aria-pressed"))).toEqual(["false", "true"]);
    fireEvent.click(buttons[0]);
    expect(onSeg).not.toHaveBeenCalled();
  });
});
