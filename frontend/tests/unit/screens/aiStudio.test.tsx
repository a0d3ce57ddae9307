import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { dropCached } from "../../../src/api/cache";
import { api } from "../../../src/api/endpoints";
import { ApiError } from "../../../src/api/envelope";
import { initI18n } from "../../../src/i18n";
import { i18n } from "../../../src/i18n/instance";
import { AiStudioPage } from "../../../src/screens/ai/AiStudioPage";
import { initialAppData, useAppStore } from "../../../src/stores/app";
import { useSettingsStore } from "../../../src/stores/settings";

beforeAll(async () => {
  await initI18n("en");
});
beforeEach(() => {
  dropCached("ai:quota");
  dropCached("ai:works");
  useAppStore.setState({
    ...initialAppData(),
    auth: "in",
    user: { userId: "u1", nickName: "Me" },
  });
  useSettingsStore.setState({ aiIdea: "", aiStyle: "cute" });
  vi.spyOn(api, "aiWorks").mockResolvedValue({ list: [], total: 0 });
  URL.createObjectURL = vi.fn(() => "blob:ref");
  URL.revokeObjectURL = vi.fn();
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const t = (k: string) => i18n.t(k);
const lastToast = () => useAppStore.getState().toasts.at(-1)?.text;
const quota = (q: Record<string, unknown>) => vi.spyOn(api, "aiQuota").mockResolvedValue(q);
/** Renders the page and lets its first loads (quota, works) come in. */
async function show() {
  let view!: ReturnType<typeof render>;
  await act(async () => {
    view = render(<AiStudioPage route={{ name: "create" }} restored={false} />);
  });
  return view;
}
const candidatesDone = (taskId: string) => ({
  taskId,
  kind: "candidates",
  status: "done",
  progress: 100,
  result: [
    { index: 0, url: "https://h/a.png" },
    { index: 1, url: "https://h/b.png" },
  ],
});
/** The make button once it can be pressed (the quota has come and nothing runs). */
/** Runs `check` until it passes, letting the page's promises and renders run in between. */
async function settle<T>(check: () => T): Promise<T> {
  const end = Date.now() + 5000;
  for (;;) {
    try {
      return check();
    } catch (e) {
      if (Date.now() > end) throw e;
      await act(() => new Promise((r) => setTimeout(r, 20)));
    }
  }
}

const goButton = () =>
  settle(() => {
    const b = screen.getByRole("button", { name: t("ai.genCandidates") });
    expect(b).toHaveProperty("disabled", false);
    return b;
  });

describe("AI studio page", () => {
  it("an idea of blanks does nothing alone; with a reference image the empty idea and the image go", async () => {
    quota({ enabled: true });
    const send = vi.spyOn(api, "aiCandidates").mockResolvedValue("c1");
    vi.spyOn(api, "aiTask").mockResolvedValue(candidatesDone("c1"));
    useSettingsStore.setState({ aiIdea: "   " });
    const { container } = await show();
    const go = await settle(() => screen.getByRole("button", { name: t("ai.genCandidates") }));
    await settle(() => expect(api.aiQuota).toHaveBeenCalled());
    expect(go).toHaveProperty("disabled", true);
    const image = new File([new Uint8Array([137, 80])], "ref.png", { type: "image/png" });
    const input = container.querySelector('input[type="file"]') as HTMLInputElement;
    fireEvent.change(input, { target: { files: [image] } });
    await act(async () => fireEvent.click(await goButton()));
    expect(send).toHaveBeenCalledWith("", "cute", image);
    expect(
      await settle(() => screen.getAllByRole("button", { name: new RegExp(t("ai.useThis")) })),
    ).toHaveLength(2);
  });

  it("refuses a reference image of another type before any request", async () => {
    quota({ enabled: true });
    const { container } = await show();
    const input = container.querySelector('input[type="file"]') as HTMLInputElement;
    fireEvent.change(input, {
      target: { files: [new File(["x"], "notes.txt", { type: "text/plain" })] },
    });
    expect(lastToast()).toBe(t("ai.refType"));
    expect(container.querySelector(".ai-ref-img")).toBeNull();
  });

  it("a generation that fails without a code shows the AI_FAILED text and returns to the candidates", async () => {
    quota({ enabled: true });
    useSettingsStore.setState({ aiIdea: "a cat" });
    vi.spyOn(api, "aiCandidates").mockResolvedValue("c1");
    vi.spyOn(api, "aiGenerate").mockResolvedValue("g1");
    vi.spyOn(api, "aiTask").mockImplementation(async (id: string) =>
      id === "c1"
        ? candidatesDone("c1")
        : { taskId: "g1", kind: "generate", status: "failed", progress: 100 },
    );
    await show();
    await act(async () => fireEvent.click(await goButton()));
    const pick = await settle(() =>
      screen.getAllByRole("button", { name: new RegExp(t("ai.useThis")) }),
    );
    await act(async () => fireEvent.click(pick[1]));
    expect(api.aiGenerate).toHaveBeenCalledWith("c1", 1);
    await settle(() => expect(lastToast()).toBe(t("err.code.AI_FAILED")));
    expect(await settle(() => screen.getByText(t("ai.pickTitle")))).toBeTruthy();
  });

  it("a refused poll (404) ends the run with its text and the idea step is usable again", async () => {
    quota({ enabled: true });
    useSettingsStore.setState({ aiIdea: "a cat" });
    vi.spyOn(api, "aiCandidates").mockResolvedValue("c1");
    vi.spyOn(api, "aiTask").mockRejectedValue(new ApiError("", 404, null, "AI_TASK_NOT_FOUND"));
    await show();
    await act(async () => fireEvent.click(await goButton()));
    await settle(() => expect(lastToast()).toBe(t("err.code.AI_TASK_NOT_FOUND")));
    expect(api.aiTask).toHaveBeenCalledTimes(1);
    expect(await goButton()).toBeTruthy();
  });

  it("resumes the platform's running task once: its idea fills the empty box, the candidates show", async () => {
    quota({ enabled: true, activeTaskId: "c9" });
    const poll = vi
      .spyOn(api, "aiTask")
      .mockResolvedValue({ ...candidatesDone("c9"), idea: "a fox" });
    await show();
    await settle(() => expect(lastToast()).toBe(t("ai.resuming")));
    expect(useSettingsStore.getState().aiIdea).toBe("a fox");
    expect(
      await settle(() => screen.getAllByRole("button", { name: new RegExp(t("ai.useThis")) })),
    ).toHaveLength(2);
    // One look-up of the task and one poll; going back to the idea starts nothing again.
    expect(poll).toHaveBeenCalledTimes(2);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: t("common.back") })));
    await goButton();
    expect(poll).toHaveBeenCalledTimes(2);
  });

  it.each([
    ["signed out", { auth: "out", user: null }, null, "ai.loginFirst"],
    ["the feature closed", {}, { enabled: false }, "ai.unavailable"],
  ] as const)(
    "%s: the notice shows and the make button stays disabled",
    async (_, app, q, notice) => {
      useAppStore.setState(app as never);
      const spy = q ? quota(q) : vi.spyOn(api, "aiQuota");
      useSettingsStore.setState({ aiIdea: "a cat" });
      await show();
      expect(await settle(() => screen.getByText(t(notice)))).toBeTruthy();
      expect(screen.getByRole("button", { name: t("ai.genCandidates") })).toHaveProperty(
        "disabled",
        true,
      );
      if (!q) expect(spy).not.toHaveBeenCalled();
    },
  );
});
