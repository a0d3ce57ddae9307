// The AI studio's page state: the step, the two runs with their shared abort controller, the
// quota and works, the reference image and the resume of an unfinished task.
import { useCallback, useEffect, useRef, useState } from "react";
import { cacheKeys, cacheLifetimes, dropCached } from "../../api/cache";
import { api, type Page } from "../../api/endpoints";
import { useCachedValue } from "../../api/hooks";
import { errorText, translate } from "../../i18n";
import { useAppStore } from "../../stores/app";
import { useSettingsStore } from "../../stores/settings";
import {
  candidatesOf,
  generateFromCandidate,
  isAbortError,
  pollAiTask,
  refImageProblem,
  requestCandidates,
  resultOf,
  type AiCandidate,
  type AiResult,
  type AiTask,
} from "./aiTasks";

export type AiStep = "idea" | "picking" | "generating" | "result";
export const AI_STEPS: readonly AiStep[] = ["idea", "picking", "generating", "result"];

interface Quota {
  enabled?: boolean;
  activeTaskId?: string | null;
}

export interface RefImage {
  file: File;
  url: string;
}

export function useAiStudio() {
  const signedIn = useAppStore((s) => s.auth === "in" && s.user !== null);
  const idea = useSettingsStore((s) => s.aiIdea);
  const style = useSettingsStore((s) => s.aiStyle);
  const quota = useCachedValue<Quota>(
    signedIn ? cacheKeys.aiQuota : null,
    () => api.aiQuota() as Promise<Quota>,
    cacheLifetimes.aiQuota,
  );
  const works = useCachedValue<Page>(
    signedIn ? cacheKeys.aiWorks : null,
    () => api.aiWorks(1),
    cacheLifetimes.aiWorks,
  );
  const [step, setStep] = useState<AiStep>("idea");
  const [busy, setBusy] = useState(false);
  const [candProgress, setCandProgress] = useState(0);
  const [candidates, setCandidates] = useState<AiCandidate[]>([]);
  const [chosen, setChosen] = useState<AiCandidate | null>(null);
  const [genProgress, setGenProgress] = useState(0);
  const [result, setResult] = useState<AiResult | null>(null);
  const [ref, setRef] = useState<RefImage | null>(null);
  const run = useRef<AbortController | null>(null);
  const resumed = useRef(false);
  const busyRef = useRef(false);

  const reloadQuota = quota.reload;
  const reloadWorks = works.reload;

  /** Every run aborts the one before it. The cached quota no longer tells whether a task runs,
   *  so it is dropped: a visit within its lifetime still finds the task to resume. */
  const freshSignal = useCallback(() => {
    run.current?.abort();
    dropCached(cacheKeys.aiQuota);
    const c = new AbortController();
    run.current = c;
    return c.signal;
  }, []);

  // Leaving the page stops the poll; the platform goes on and the next visit resumes.
  // (A remount starts afresh, so the resume may run again.)
  useEffect(
    () => () => {
      run.current?.abort();
      resumed.current = false;
    },
    [],
  );

  // The reference image's address lives as long as it is shown.
  useEffect(() => (ref ? () => URL.revokeObjectURL(ref.url) : undefined), [ref]);

  const report = useCallback(
    (e: unknown) => {
      if (isAbortError(e)) return;
      useAppStore.getState().toast(errorText(e), "x");
      reloadQuota();
      reloadWorks();
    },
    [reloadQuota, reloadWorks],
  );

  const runCandidates = useCallback(
    async (make: (signal: AbortSignal) => Promise<AiCandidate[]>) => {
      if (busyRef.current) return;
      busyRef.current = true;
      setBusy(true);
      setCandProgress(0);
      const signal = freshSignal();
      try {
        const list = await make(signal);
        setCandidates(list);
        setStep("picking");
      } catch (e) {
        report(e);
      } finally {
        busyRef.current = false;
        setBusy(false);
        if (!signal.aborted) reloadQuota();
      }
    },
    [freshSignal, report, reloadQuota],
  );

  const runGeneration = useCallback(
    async (make: (signal: AbortSignal) => Promise<AiResult>, onFail: AiStep) => {
      setStep("generating");
      setGenProgress(0);
      const signal = freshSignal();
      try {
        const r = await make(signal);
        setResult(r);
        setStep("result");
        reloadQuota();
        reloadWorks();
      } catch (e) {
        report(e);
        if (!isAbortError(e)) setStep(onFail);
      }
    },
    [freshSignal, report, reloadQuota, reloadWorks],
  );

  const onCandProgress = useCallback((p: number) => setCandProgress(p), []);
  const onGenProgress = useCallback((p: number) => setGenProgress(p), []);

  const makeCandidates = useCallback(() => {
    const text = useSettingsStore.getState().aiIdea;
    if (text.trim() === "" && !ref) return;
    const chosenStyle = useSettingsStore.getState().aiStyle;
    void runCandidates((signal) =>
      requestCandidates(text, chosenStyle, ref?.file ?? null, onCandProgress, signal),
    );
  }, [ref, runCandidates, onCandProgress]);

  const chooseCandidate = useCallback(
    (c: AiCandidate) => {
      setChosen(c);
      void runGeneration((signal) => generateFromCandidate(c, onGenProgress, signal), "picking");
    },
    [runGeneration, onGenProgress],
  );

  // Resumes the task the platform still runs for this user, once per visit.
  const activeTaskId = quota.data?.activeTaskId ?? null;
  useEffect(() => {
    if (!activeTaskId || resumed.current || step !== "idea" || busyRef.current) return;
    resumed.current = true;
    const signal = freshSignal();
    void (async () => {
      let task: AiTask;
      try {
        task = (await api.aiTask(activeTaskId)) as unknown as AiTask;
      } catch (e) {
        if (!signal.aborted) report(e);
        return;
      }
      if (signal.aborted) return;
      const settings = useSettingsStore.getState();
      if (task.idea && settings.aiIdea.trim() === "") settings.set({ aiIdea: task.idea });
      useAppStore.getState().toast(translate("ai.resuming"), "wand");
      if (task.kind === "candidates") {
        void runCandidates(async (s) =>
          candidatesOf(await pollAiTask(activeTaskId, onCandProgress, s)),
        );
      } else {
        void runGeneration(
          async (s) => resultOf(await pollAiTask(activeTaskId, onGenProgress, s), s),
          "idea",
        );
      }
    })();
  }, [
    activeTaskId,
    step,
    freshSignal,
    report,
    runCandidates,
    runGeneration,
    onCandProgress,
    onGenProgress,
  ]);

  const pickRef = useCallback((file: File) => {
    const problem = refImageProblem(file);
    if (problem) {
      useAppStore.getState().toast(translate(problem), "x");
      return;
    }
    setRef({ file, url: URL.createObjectURL(file) });
  }, []);

  const backToIdea = useCallback(() => setStep("idea"), []);
  const regenerate = useCallback(() => {
    setStep("idea");
    makeCandidates();
  }, [makeCandidates]);
  const another = useCallback(() => {
    setStep("idea");
    setCandidates([]);
    setChosen(null);
    setResult(null);
  }, []);

  const enabled = quota.data?.enabled === true;
  const unavailable =
    signedIn &&
    ((quota.data !== undefined && !enabled) || (quota.data === undefined && !!quota.error));

  return {
    signedIn,
    allowed: signedIn && enabled,
    unavailable,
    idea,
    style,
    step,
    busy,
    candProgress,
    candidates,
    chosen,
    genProgress,
    result,
    ref,
    works: works.data,
    setIdea: (text: string) => useSettingsStore.getState().set({ aiIdea: text }),
    setStyle: (id: typeof style) => useSettingsStore.getState().set({ aiStyle: id }),
    pickRef,
    clearRef: () => setRef(null),
    makeCandidates,
    chooseCandidate,
    backToIdea,
    regenerate,
    another,
  };
}

export type AiStudio = ReturnType<typeof useAiStudio>;
