import { afterEach, describe, expect, it, vi } from "vitest";
import { api } from "../../../src/api/endpoints";
import { ApiError } from "../../../src/api/envelope";
import {
  AI_POLL_MS,
  aiWorkCard,
  candidatesOf,
  generateFromCandidate,
  isAbortError,
  pollAiTask,
  refImageProblem,
  requestCandidates,
  type AiTask,
} from "../../../src/screens/ai/aiTasks";

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const task = (over: Partial<AiTask> = {}): AiTask => ({
  taskId: "t1",
  kind: "candidates",
  status: "running",
  progress: 0,
  ...over,
});

/** Feeds the poll these answers in turn (an Error is thrown), the last one again and again. */
function scriptPolls(answers: (AiTask | Error)[]) {
  let i = 0;
  return vi.spyOn(api, "aiTask").mockImplementation(async () => {
    const a = answers[Math.min(i++, answers.length - 1)];
    if (a instanceof Error) throw a;
    return a as unknown as Record<string, unknown>;
  });
}

/** Runs the poll to its end with the clock driven by hand; answers what it ended with. */
async function runPoll(signal = new AbortController().signal) {
  vi.useFakeTimers();
  const seen: number[] = [];
  const ended = pollAiTask("t1", (p) => seen.push(p), signal).then(
    (t) => ({ ok: true as const, value: t }),
    (e: unknown) => ({ ok: false as const, error: e }),
  );
  for (let n = 0; n < 10; n++) await vi.advanceTimersByTimeAsync(AI_POLL_MS);
  return { ...(await ended), seen };
}

describe("pollAiTask", () => {
  it.each([
    {
      name: "a server error and no connection are polled again until the task is done",
      answers: [
        new ApiError("", 503),
        new ApiError("", 0),
        task({ progress: 50 }),
        task({ status: "done", progress: 100 }),
      ],
      polls: 4,
      seen: [0.5, 1],
      ends: "done",
    },
    {
      name: "a refusal (404) ends the poll with it",
      answers: [task({ progress: 30 }), new ApiError("gone", 404, null, "AI_TASK_NOT_FOUND")],
      polls: 2,
      seen: [0.3],
      ends: "AI_TASK_NOT_FOUND",
    },
    {
      name: "a failed task without a code fails as AI_FAILED",
      answers: [task({ status: "failed", progress: 100 })],
      polls: 1,
      seen: [1],
      ends: "AI_FAILED",
    },
    {
      name: "a failed task names its own code",
      answers: [task({ status: "failed", errorCode: "AI_CONTENT_REJECTED" })],
      polls: 1,
      seen: [0],
      ends: "AI_CONTENT_REJECTED",
    },
  ])("$name", async ({ answers, polls, seen, ends }) => {
    const spy = scriptPolls(answers);
    const r = await runPoll();
    expect(spy).toHaveBeenCalledTimes(polls);
    expect(r.seen).toEqual(seen);
    if (ends === "done") {
      expect(r.ok).toBe(true);
    } else {
      expect(r.ok).toBe(false);
      const e = (r as { error: ApiError }).error;
      expect(e).toBeInstanceOf(ApiError);
      expect(e.code).toBe(ends);
      if (ends.startsWith("AI_") && ends !== "AI_TASK_NOT_FOUND") {
        expect(e.status).toBe(422);
        expect(e.data).toEqual({ taskId: "t1" });
      }
    }
  });

  it("polls 2 s apart: nothing is asked before the interval has passed", async () => {
    vi.useFakeTimers();
    const spy = scriptPolls([task()]);
    const c = new AbortController();
    const ended = pollAiTask("t1", () => {}, c.signal).catch((e: unknown) => e);
    await vi.advanceTimersByTimeAsync(AI_POLL_MS - 1);
    expect(spy).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(spy).toHaveBeenCalledTimes(2);
    c.abort();
    expect(isAbortError(await ended)).toBe(true);
  });

  it("an abort during the wait ends the poll at once, with no further request", async () => {
    vi.useFakeTimers();
    const spy = scriptPolls([task()]);
    const c = new AbortController();
    const ended = pollAiTask("t1", () => {}, c.signal).catch((e: unknown) => e);
    await vi.advanceTimersByTimeAsync(500);
    c.abort();
    expect(isAbortError(await ended)).toBe(true);
    await vi.advanceTimersByTimeAsync(10 * AI_POLL_MS);
    expect(spy).toHaveBeenCalledTimes(1);
  });

  it("an abort while a request is in flight drops its answer: no progress, no next poll", async () => {
    let answer!: (t: AiTask) => void;
    const spy = vi
      .spyOn(api, "aiTask")
      .mockImplementation(() => new Promise((r) => (answer = r as never)));
    const c = new AbortController();
    const onProgress = vi.fn();
    const ended = pollAiTask("t1", onProgress, c.signal).catch((e: unknown) => e);
    c.abort();
    answer(task({ status: "done", progress: 100 }));
    expect(isAbortError(await ended)).toBe(true);
    expect(onProgress).not.toHaveBeenCalled();
    expect(spy).toHaveBeenCalledTimes(1);
  });

  it("an aborted signal sends nothing", async () => {
    const spy = scriptPolls([task()]);
    const c = new AbortController();
    c.abort();
    expect(isAbortError(await pollAiTask("t1", () => {}, c.signal).catch((e: unknown) => e))).toBe(
      true,
    );
    expect(spy).not.toHaveBeenCalled();
  });
});

describe("the two tasks", () => {
  const signal = () => new AbortController().signal;
  const done = (result: unknown, kind = "candidates") =>
    task({ kind, status: "done", progress: 100, result });

  it("candidates: the idea is sent trimmed with the style, the reference image goes along", async () => {
    const send = vi.spyOn(api, "aiCandidates").mockResolvedValue("t1");
    scriptPolls([
      done([
        { index: 0, url: "https://h/a.png" },
        { index: 2, url: "https://h/c.png" },
      ]),
    ]);
    const ref = new File([new Uint8Array([1])], "ref.png", { type: "image/png" });
    const list = await requestCandidates("  a cat  ", "pixel", ref, () => {}, signal());
    expect(send).toHaveBeenCalledWith("a cat", "pixel", ref);
    expect(list).toEqual([
      { id: "t1:0", taskId: "t1", index: 0, preview: "https://h/a.png" },
      { id: "t1:2", taskId: "t1", index: 2, preview: "https://h/c.png" },
    ]);
  });

  it.each([
    ["an object", { images: [] }],
    ["null", null],
    ["a text", "a.png"],
  ])("a finished candidates task whose result is %s gives no candidates", (_, result) => {
    expect(candidatesOf(done(result))).toEqual([]);
  });

  it("generation: the chosen candidate is sent and the new skin looked up", async () => {
    const gen = vi.spyOn(api, "aiGenerate").mockResolvedValue("t2");
    scriptPolls([done({ cursorId: "ai-7" }, "generate")]);
    const detail = vi.spyOn(api, "detail").mockResolvedValue({ cursors: { id: "ai-7" } });
    const r = await generateFromCandidate(
      { id: "t1:3", taskId: "t1", index: 3, preview: "" },
      () => {},
      signal(),
    );
    expect(gen).toHaveBeenCalledWith("t1", 3);
    expect(detail).toHaveBeenCalledWith("ai-7");
    expect(r).toEqual({ taskId: "t1", detail: { cursors: { id: "ai-7" } } });
  });

  it.each([
    ["no result", undefined],
    ["a result without a skin", {}],
    ["a list", [{ cursorId: "x" }]],
  ])("a finished generation with %s fails as AI_FAILED", async (_, result) => {
    vi.spyOn(api, "aiGenerate").mockResolvedValue("t2");
    scriptPolls([done(result, "generate")]);
    const detail = vi.spyOn(api, "detail");
    const e = await generateFromCandidate(
      { id: "t1:0", taskId: "t1", index: 0, preview: "" },
      () => {},
      signal(),
    ).catch((x: unknown) => x);
    expect(e).toBeInstanceOf(ApiError);
    expect((e as ApiError).status).toBe(422);
    expect((e as ApiError).code).toBe("AI_FAILED");
    expect(detail).not.toHaveBeenCalled();
  });
});

describe("reference image", () => {
  it.each([
    ["photo.PNG", "", 100, null],
    ["photo.jpeg", "", 100, null],
    ["no-extension", "image/webp", 100, null],
    ["anim.gif", "image/gif", 10_485_760, null],
    ["anim.gif", "image/gif", 10_485_761, "ai.refTooLarge"],
    ["drawing.svg", "image/svg+xml", 100, "ai.refType"],
    ["notes.png.txt", "text/plain", 100, "ai.refType"],
  ])("%s (%s, %d bytes) → %s", (name, type, size, problem) => {
    expect(refImageProblem({ name, type, size })).toBe(problem);
  });
});

describe("AI works as cards", () => {
  it("carry the signed-in user as their maker, empty text and null when absent", () => {
    const work = {
      id: "ai-1",
      name: "Cat",
      coverUrl: "https://h/c.png",
      userId: "u",
      downloadCount: 3,
    };
    expect(aiWorkCard(work, { nickName: "Me", avatarUrlSmall: "https://h/me.png" })).toEqual({
      ...work,
      nickName: "Me",
      avatarUrl: "https://h/me.png",
    });
    expect(aiWorkCard(work, {})).toMatchObject({ nickName: "", avatarUrl: null });
  });
});
