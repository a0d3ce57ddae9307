import { cleanup, fireEvent, render, waitFor } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { createFakeShell, envMock, transportMock, type FakeShell } from "../controller/fakeShell";

const h = vi.hoisted(() => ({ shell: { desktop: true } as unknown as FakeShell }));

vi.mock("../../../src/bridge/transport", () => transportMock(() => h.shell));
vi.mock("../../../src/bridge/env", async (orig) =>
  envMock(await orig<typeof import("../../../src/bridge/env")>(), () => h.shell),
);

import { initI18n } from "../../../src/i18n";
import { i18n } from "../../../src/i18n/instance";
import { WeChatSignIn } from "../../../src/screens/signin/WeChatSignIn";

beforeAll(async () => {
  await initI18n("en");
}, 60_000);

/** Poll answers the test hands out one at a time; each poll waits for the next one. */
function pollQueue() {
  const waiting: ((v: unknown) => void)[] = [];
  let polls = 0;
  return {
    poll: () =>
      new Promise((resolve) => {
        polls++;
        waiting.push(resolve);
      }),
    polls: () => polls,
    answer: (status: string) => waiting.shift()!({ status }),
  };
}

let polls: ReturnType<typeof pollQueue>;
beforeEach(() => {
  h.shell = createFakeShell();
  polls = pollQueue();
  h.shell.commands.wechat_qr_start = () => ({ uuid: "u1", imageUrl: "data:image/png;base64,AA==" });
  h.shell.commands.wechat_qr_poll = () => polls.poll();
  h.shell.commands.wechat_window_open = () =>
    Promise.reject({ kind: "network", status: null, message: "no window", code: null });
});
afterEach(() => cleanup());

describe("WeChat sign-in", () => {
  it("shows a failed sign-in window in the status line only and keeps the QR code usable", async () => {
    const { container } = render(<WeChatSignIn onDone={() => {}} />);
    const hint = () => container.querySelector(".wx-hint")!;
    await waitFor(() => expect(polls.polls()).toBe(1));
    expect(hint().textContent).toBe(i18n.t("auth.wxScan"));

    fireEvent.click(container.querySelector(".wx-fallback")!);
    await waitFor(() => expect(hint().textContent).toBe(i18n.t("err.network")));
    expect(hint().classList.contains("bad")).toBe(true);
    // The QR code stays in view, with no veil and no refresh over it.
    expect(container.querySelector(".wx-qr img")).not.toBeNull();
    expect(container.querySelector(".wx-veil")).toBeNull();

    // A poll that changes nothing leaves the error where the user can read it.
    polls.answer("waiting");
    await waitFor(() => expect(polls.polls()).toBe(2));
    expect(hint().textContent).toBe(i18n.t("err.network"));
    expect(container.querySelector(".wx-veil")).toBeNull();

    // A scan is news: the status line says so, the code is veiled with its check.
    polls.answer("scanned");
    await waitFor(() => expect(hint().textContent).toBe(i18n.t("auth.wxScanned")));
    expect(hint().classList.contains("bad")).toBe(false);
    expect(container.querySelector(".wx-veil.ok")).not.toBeNull();
  });
});
