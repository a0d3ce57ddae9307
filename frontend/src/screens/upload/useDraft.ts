// The upload editor's page state: the draft with its answers, the typed metadata and its
// delayed save, the categories, the selected state, the pack import and the upload.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { api } from "../../api/endpoints";
import { ApiError } from "../../api/envelope";
import type { DraftView } from "../../bridge/types";
import { isDesktop } from "../../controller";
import {
  applyPack,
  cancelPack,
  importStateFile,
  isCurrentAnswer,
  isPackImport,
  newDraft,
  openUploadForEdit,
  scanPack,
  setDraftMeta,
  uploadDraftSet,
  viewDraft,
} from "../../controller/draft";
import { errorText, uploadErrorText } from "../../i18n";
import { useAppStore } from "../../stores/app";
import { useCoverStore } from "../../stores/cover";
import { useNavStore } from "../../stores/nav";
import { useSettingsStore } from "../../stores/settings";
import { isInReview, useMyUploads } from "../uploads/myUploads";
import {
  META_SAVE_MS,
  checkMeta,
  formOf,
  isChanged,
  metaMatches,
  statusLine,
  targetName,
  uploadButton,
  type MetaForm,
  type Progress,
} from "./editorRules";
import { cleanPackName } from "./nameRules";
import type { PackScan } from "./packReview";

/** `samePixels`: the command changes no image (hotspot, frame time, metadata). */
export type DraftRun = (call: Promise<DraftView>, samePixels?: boolean) => Promise<boolean>;

interface Shown {
  draft: DraftView | null;
  /** The revision the frame images are addressed by: the last one whose pixels may differ. */
  frames: number;
}

/** The shown draft after an answer; an overtaken answer leaves it as it is. */
export function nextShown(shown: Shown, answer: DraftView, samePixels = false): Shown {
  if (!isCurrentAnswer(shown.draft, answer)) return shown;
  const keep = samePixels && shown.draft !== null && shown.draft.session === answer.session;
  return { draft: answer, frames: keep ? shown.frames : answer.revision };
}

/**
 * The page's copy of the back end's draft. Every command answers the whole draft; an answer
 * overtaken by a newer one already shown is dropped, so the last edit always wins. Frame
 * images are addressed by the last revision that may have changed pixels, so that dragging a
 * hotspot does not fetch every state's frames again on each move.
 */
function useDraftView(
  onError: (e: unknown) => void,
  isPackOpen: () => boolean,
  editId: string | undefined,
): [DraftView | null, DraftRun, boolean, (on: boolean) => void, (d: DraftView) => void, number] {
  const [shown, setShown] = useState<Shown>({ draft: null, frames: 0 });
  const [resumed, setResumed] = useState(false);
  const errorRef = useRef(onError);
  errorRef.current = onError;

  const show = useCallback(
    (d: DraftView, samePixels = false) => setShown((s) => nextShown(s, d, samePixels)),
    [],
  );
  const setDraft = useCallback((d: DraftView) => show(d), [show]);
  const run = useCallback<DraftRun>(
    async (call, samePixels = false) => {
      try {
        show(await call, samePixels);
        return true;
      } catch (e) {
        errorRef.current(e);
        return false;
      }
    },
    [show],
  );

  const entered = useRef(false);
  const packOpen = useRef(isPackOpen);
  packOpen.current = isPackOpen;
  useEffect(() => {
    if (!isDesktop || entered.current) return;
    entered.current = true;
    void (async () => {
      if (editId) {
        // The route loses `edit` at once, so going back or forward never reopens the upload.
        useNavStore.getState().replace({ name: "upload" });
        try {
          setDraft(await openUploadForEdit(editId));
          return;
        } catch (e) {
          errorRef.current(e);
        }
      }
      try {
        const view = await viewDraft();
        if (packOpen.current() || view.dirty) {
          setDraft(view);
          if (view.dirty) setResumed(true);
        } else {
          setDraft(await newDraft());
        }
      } catch (e) {
        errorRef.current(e);
      }
    })();
  }, [editId, setDraft]);

  return [shown.draft, run, resumed, setResumed, setDraft, shown.frames];
}

export interface Category {
  id: string;
  label: string;
}

/** Everything the editor's parts show and do; `view` is there once a draft is shown. */
export function useDraft(edit: string | undefined) {
  const { t } = useTranslation();
  const toast = useAppStore((s) => s.toast);
  const auth = useAppStore((s) => s.auth);
  const go = useNavStore((s) => s.go);
  const agreed = useSettingsStore((s) => s.agreedCreator);
  const cover = useCoverStore();

  const onError = useCallback((e: unknown) => toast(errorText(e), "x"), [toast]);
  const [pack, setPack] = useState<PackScan | null>(null);
  const [chooserOpen, setChooserOpen] = useState(false);
  const packRef = useRef(pack);
  packRef.current = pack;
  const [draft, run, resumed, setResumed, setDraft, frameRev] = useDraftView(
    onError,
    () => packRef.current !== null,
    edit,
  );
  const draftRef = useRef(draft);
  draftRef.current = draft;

  const [selected, setSelected] = useState<string>("arrow");
  const [busy, setBusy] = useState(false);
  const [progress, setProgress] = useState<Progress | null>(null);
  const [publish, setPublish] = useState(true);
  const [form, setForm] = useState<MetaForm>({ name: "", description: "", tagIds: [] });
  const [formSession, setFormSession] = useState<number | null>(null);
  const mine = useMyUploads(auth === "in");

  // Form and cover follow the draft's session, before the new draft's fields can be seen or
  // touched: reset after the paint, a box checked at once was unchecked again.
  const session = draft?.session ?? null;
  const meta = useRef<{ timer: number; args: [string, string, string[]] } | null>(null);
  useLayoutEffect(() => {
    const d = draftRef.current;
    if (!d) return;
    if (meta.current) {
      window.clearTimeout(meta.current.timer);
      meta.current = null;
    }
    if (useCoverStore.getState().session !== String(d.session))
      useCoverStore.getState().reset(String(d.session), null);
    setForm(formOf(d));
    setFormSession(d.session);
  }, [session]);

  // Metadata reaches the draft 400 ms after typing stops.
  useEffect(() => {
    const d = draftRef.current;
    if (!d || formSession !== d.session) return;
    if (meta.current) window.clearTimeout(meta.current.timer);
    meta.current = null;
    if (metaMatches(form, d)) return;
    const args: [string, string, string[]] = [targetName(form.name), form.description, form.tagIds];
    meta.current = {
      args,
      timer: window.setTimeout(() => {
        meta.current = null;
        void run(setDraftMeta(...args), true);
      }, META_SAVE_MS),
    };
  }, [form, formSession, run]);

  // Leaving the page (or the window) sends what is still waiting, so no typed text is lost.
  useEffect(() => {
    const flush = () => {
      const pending = meta.current;
      if (!pending) return;
      window.clearTimeout(pending.timer);
      meta.current = null;
      void run(setDraftMeta(...pending.args), true);
    };
    window.addEventListener("pagehide", flush);
    return () => {
      window.removeEventListener("pagehide", flush);
      flush();
    };
  }, [run]);

  // Categories.
  const [categories, setCategories] = useState<Category[]>([]);
  const [catFailed, setCatFailed] = useState(false);
  const loadCategories = useCallback(async () => {
    setCatFailed(false);
    try {
      const list = (await api.tagList()) as unknown as { id: unknown; label?: unknown }[];
      setCategories(list.map((c) => ({ id: String(c.id), label: String(c.label ?? "") })));
    } catch {
      setCatFailed(true);
    }
  }, []);
  useEffect(() => {
    if (isDesktop) void loadCategories();
  }, [loadCategories]);

  const startNew = async () => {
    if (await run(newDraft())) setResumed(false);
  };

  // Imports.
  const scanFiles = async (files: File[]) => {
    try {
      setPack((await scanPack(files)) as unknown as PackScan);
    } catch (e) {
      onError(e);
    }
  };
  const importInto = async (key: string, files: File[]) => {
    if (files.length === 0) return;
    if (isPackImport(files)) await scanFiles(files);
    else await run(importStateFile(files[0], key));
  };
  const closePack = () => {
    setPack(null);
    // The answer is no draft view: the pending pack is simply gone.
    void cancelPack().catch(() => undefined);
  };
  const confirmPack = async (picks: { state: string; file: number }[], merge: boolean) => {
    try {
      const next = await applyPack(picks, merge);
      setDraft(next);
      // A blank name takes the pack's, cleaned of site tags and file words; the auto-save sends
      // it. Without this the back end's raw pack name would come back into the form later.
      if (next.name !== "Untitled")
        setForm((f) => (f.name.trim() === "" ? { ...f, name: cleanPackName(next.name) } : f));
      setPack(null);
      setSelected("arrow");
      toast(t("pack.done", { n: picks.length, count: picks.length }));
    } catch (e) {
      onError(e);
      throw e;
    }
  };

  function editorView(d: DraftView) {
    const entry = d.id ? (mine.data?.list?.find((i) => String(i.id) === d.id) ?? null) : null;
    const listed = entry?.review === "listed";
    const inReview = entry ? isInReview(entry) : false;
    const changed = isChanged(form, d, cover);
    const saved = d.id !== null && !changed;
    const check = checkMeta(form);
    return {
      draft: d,
      entry,
      listed,
      inReview,
      saved,
      current: d.states.find((s) => s.key === selected) ?? null,
      status: statusLine(d, form, saved),
      button: uploadButton({
        busy,
        processing: mine.processing,
        hasId: d.id !== null,
        problem: d.problem !== null,
        metaBlocked: check.blocked,
        saved,
        agreed,
        inReview,
      }),
    };
  }
  const view = draft ? editorView(draft) : null;

  const submit = async () => {
    if (!view) return;
    if (auth !== "in") {
      useAppStore.getState().patch({ modal: "login" });
      return;
    }
    const { listed, inReview } = view;
    const hadId = view.draft.id !== null;
    setBusy(true);
    setProgress(null);
    const store = useCoverStore.getState();
    try {
      await uploadDraftSet(
        form.name.trim(),
        form.description,
        listed || inReview ? false : publish,
        store.file,
        store.remove && !store.file,
        (sent, total) => setProgress({ sent, total }),
        form.tagIds,
      );
      useCoverStore.getState().sent();
      await run(viewDraft());
      setResumed(false);
      mine.reload();
      toast(t(!hadId ? "up.uploaded" : listed ? "up.savedListed" : "up.saved"), "check", {
        label: t("up.viewProgress"),
        run: () => go({ name: "library", tab: "uploads" }),
      });
    } catch (e) {
      if (e instanceof ApiError && e.code === "UPLOAD_BUSY") mine.reload();
      toast(uploadErrorText(e), "x");
    } finally {
      setBusy(false);
      setProgress(null);
    }
  };

  return {
    auth,
    agreed,
    view,
    run,
    resumed,
    frameRev,
    startNew,
    uploadsTotal: auth === "in" ? (mine.data?.total ?? null) : null,
    selected,
    setSelected,
    form,
    setForm,
    categories,
    catFailed,
    loadCategories,
    pack,
    chooserOpen,
    setChooserOpen,
    scanFiles,
    importInto,
    closePack,
    confirmPack,
    busy,
    progress,
    publish,
    setPublish,
    submit,
  };
}

export type DraftEditor = ReturnType<typeof useDraft>;
export type EditorView = NonNullable<DraftEditor["view"]>;
