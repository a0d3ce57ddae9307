import { useCallback, useEffect, useRef, useState, type DragEvent, type PointerEvent } from "react";
import { useTranslation } from "react-i18next";
import { api } from "../../api/endpoints";
import { ApiError } from "../../api/envelope";
import type { CursorRoleKey, DraftStateView, DraftView } from "../../bridge/types";
import { isDesktop } from "../../controller";
import {
  applyPack,
  cancelPack,
  copyState,
  draftFrameUrl,
  draftTryon,
  hotspotAt,
  importStateFile,
  isPackImport,
  newDraft,
  removeState,
  scanPack,
  setDraftMeta,
  setFrameMs,
  setHotspot,
  uploadDraftSet,
  viewDraft,
} from "../../controller/draft";
import { clearTryOnScope, setTryOnScope, tryOnScale } from "../../controller/tryon";
import { errorText, uploadErrorText } from "../../i18n";
import { useAppStore } from "../../stores/app";
import { useCoverStore } from "../../stores/cover";
import { useNavStore } from "../../stores/nav";
import { useSettingsStore } from "../../stores/settings";
import type { PageProps } from "../../ui/frame/routes";
import { FrameAnimator } from "../../ui/kit/FrameAnimator";
import { Icon, type IconProps } from "../../ui/kit/Icon";
import { useFilePicker } from "../../ui/kit/useFilePicker";
import { formatBytes } from "../../ui/kit/format";
import { StateGlyph } from "../create/StateGlyph";
import { STATE_GLYPHS } from "../create/glyphs";
import { fallbackState, platformCoverage, platformText, stateGroups } from "../create/stateGroups";
import { tagText } from "../shared/tags";
import { isInReview, useMyUploads } from "../uploads/myUploads";
import { CoverPicker } from "./CoverPicker";
import {
  MAX_DESCRIPTION,
  MAX_NAME,
  MAX_TAGS,
  META_SAVE_MS,
  checkMeta,
  formOf,
  isChanged,
  metaMatches,
  progressView,
  statusLine,
  targetName,
  toggleTag,
  uploadButton,
  type MetaForm,
  type Progress,
} from "./editorRules";
import { PackChooserDialog } from "./PackChooserDialog";
import { PackReviewDialog } from "./PackReviewDialog";
import type { PackScan } from "./packReview";
import { useDraft } from "./useDraft";
import "../../styles/upload.css";
import "../../styles/editor.css";

const ONE_FILE = ".png,.gif,.cur,.ico,.ani";

interface Category {
  id: string;
  label: string;
}

/** Where a creator builds one skin from their own images and uploads it. */
export function UploadEditorPage({ route }: PageProps) {
  const { t } = useTranslation();
  const edit = route.name === "upload" ? route.edit : undefined;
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
  const [draft, run, resumed, setResumed, setDraft, frameRev] = useDraft(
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

  // Form and cover follow the draft's session.
  const session = draft?.session ?? null;
  const meta = useRef<{ timer: number; args: [string, string, string[]] } | null>(null);
  useEffect(() => {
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
  const [pickerInput, openPicker] = useFilePicker(ONE_FILE, (files) =>
    importInto(selected, files.slice(0, 1)),
  );
  const closePack = () => {
    setPack(null);
    // The answer is no draft view: the pending pack is simply gone.
    void cancelPack().catch(() => undefined);
  };
  const confirmPack = async (picks: { state: string; file: number }[], merge: boolean) => {
    try {
      setDraft(await applyPack(picks, merge));
      setPack(null);
    } catch (e) {
      onError(e);
      throw e;
    }
  };

  if (!isDesktop) {
    return (
      <div className="up-page">
        <Header draft={null} onImport={() => undefined} total={null} />
        <p className="notice">{t("err.desktopOnly")}</p>
      </div>
    );
  }

  const header = (
    <Header
      draft={draft}
      onImport={() => setChooserOpen(true)}
      total={auth === "in" ? (mine.data?.total ?? null) : null}
    />
  );
  if (!draft) return <div className="up-page">{header}</div>;

  const entry = draft.id ? (mine.data?.list?.find((i) => String(i.id) === draft.id) ?? null) : null;
  const listed = entry?.review === "listed";
  const inReview = entry ? isInReview(entry) : false;
  const changed = isChanged(form, draft, cover);
  const saved = draft.id !== null && !changed;
  const check = checkMeta(form);
  const current = draft.states.find((s) => s.key === selected) ?? null;
  const status = statusLine(draft, form, saved);
  const button = uploadButton({
    busy,
    processing: mine.processing,
    hasId: draft.id !== null,
    problem: draft.problem !== null,
    metaBlocked: check.blocked,
    saved,
    agreed,
    inReview,
  });

  const submit = async () => {
    if (auth !== "in") {
      useAppStore.getState().patch({ modal: "login" });
      return;
    }
    const hadId = draft.id !== null;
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

  const name = (key: string) => t(`state.${key}`);
  const present = draft.states.map((s) => s.key);

  return (
    <div className="up-page">
      {header}
      {pickerInput}
      {auth === "out" && (
        <div className="notice login">
          <span>{t("up.loginFirst")}</span>
          <button
            type="button"
            className="btn small primary"
            onClick={() => useAppStore.getState().patch({ modal: "login" })}
          >
            {t("auth.signIn")}
          </button>
        </div>
      )}
      {draft.id ? (
        <div className="notice resume editing">
          <b>{t("up.editingTitle", { name: entry?.name ?? draft.name })}</b>
          <span>{t(listed ? "up.editingListed" : "up.editingHint")}</span>
          <button type="button" className="link" onClick={startNew}>
            {t("up.newSet")}
          </button>
        </div>
      ) : (
        resumed &&
        draft.dirty && (
          <div className="notice resume">
            <b>
              {t("up.resume", {
                name: draft.name === "Untitled" ? t("up.untitled") : draft.name,
              })}
            </b>
            <button type="button" className="link" onClick={startNew}>
              {t("up.startOver")}
            </button>
          </div>
        )
      )}
      <div className="up-cols">
        <div className="up-main">
          <MetaFields
            form={form}
            setForm={setForm}
            categories={categories}
            failed={catFailed}
            retry={loadCategories}
          />
          <CoverPicker />
          <PlatformCoverage keys={present} />
          {stateGroups.map((g) => (
            <section className="up-group" key={g.id}>
              <h3 className="up-group-head">{t(`group.${g.id}`)}</h3>
              <div className="up-tiles">
                {g.keys.map((k) => (
                  <StateTile
                    key={k}
                    k={k}
                    state={draft.states.find((s) => s.key === k) ?? null}
                    revision={frameRev}
                    selected={selected === k}
                    onSelect={() => setSelected(k)}
                    onFiles={(files) => {
                      setSelected(k);
                      void importInto(k, files);
                    }}
                  />
                ))}
              </div>
            </section>
          ))}
        </div>
        <aside className="up-aside editor panel">
          <h2 className="up-aside-head">
            {name(selected)}
            {current && (
              <span className="muted">
                {" "}
                {t("up.size", { n: current.size })} · {t("up.frames", { n: current.frames })}
              </span>
            )}
          </h2>
          <StandardLook k={selected as CursorRoleKey} />
          {current ? (
            <>
              <HotspotEditor
                state={current}
                revision={frameRev}
                onPoint={(x, y) => void run(setHotspot(current.key, x, y), true)}
              />
              <p className="up-hot-line">
                {t("up.hotspotHint")}{" "}
                <span className="mono" data-hotspot>
                  ({current.hotspot[0]}, {current.hotspot[1]})
                </span>
              </p>
              {current.frames > 1 && (
                <label className="up-speed">
                  <span>{t("up.speed")}</span>
                  <input
                    type="range"
                    min={16}
                    max={500}
                    step={4}
                    value={current.frameMs}
                    onChange={(e) =>
                      void run(setFrameMs(current.key, Number(e.target.value)), true)
                    }
                  />
                  <span className="mono" data-frame-ms>
                    {current.frameMs} ms
                  </span>
                </label>
              )}
              <div className="up-state-btns row">
                <button type="button" className="btn small" onClick={openPicker}>
                  {t("up.replace")}
                </button>
                <button
                  type="button"
                  className="btn small danger"
                  onClick={() => void run(removeState(current.key))}
                >
                  {t("up.remove")}
                </button>
              </div>
            </>
          ) : (
            <>
              <DropZone onFiles={(files) => void importInto(selected, files)} onPick={openPicker} />
              {draft.states.length > 0 && (
                <select
                  className="field up-copy"
                  value=""
                  aria-label={t("up.copyFrom")}
                  onChange={(e) => {
                    const from = e.target.value;
                    if (from) void run(copyState(from, selected));
                  }}
                >
                  <option value="">{t("up.copyFrom")}</option>
                  {draft.states.map((s) => (
                    <option key={s.key} value={s.key}>
                      {name(s.key)}
                    </option>
                  ))}
                </select>
              )}
            </>
          )}
          <div className="up-label">{t("up.tryIt")}</div>
          <TryArea draft={draft} selected={selected} />
          <footer className="up-foot editor-f">
            {!listed && !inReview && (
              <label className="up-check up-publish" title={t("up.publishHint")}>
                <input
                  type="checkbox"
                  checked={publish}
                  onChange={(e) => setPublish(e.target.checked)}
                />
                <span>{t("up.publish")}</span>
              </label>
            )}
            <label className="up-check up-agree">
              <input
                type="checkbox"
                checked={agreed}
                onChange={(e) =>
                  useSettingsStore.getState().set({ agreedCreator: e.target.checked })
                }
              />
              <span>
                {t("up.agreeLead")}{" "}
                <button
                  type="button"
                  className="link"
                  onClick={(e) => {
                    e.preventDefault();
                    go({ name: "doc", id: "creator-agreement" });
                  }}
                >
                  {t("up.agreeLink")}
                </button>
              </span>
            </label>
            <p className={`up-status small ${status.tone}`} role="status">
              {t(status.key, status.args)}
            </p>
            {saved && (
              <button type="button" className="link" onClick={startNew}>
                {t("up.next")}
              </button>
            )}
            {busy && <UploadProgress progress={progress} />}
            <button
              type="button"
              className="btn primary large full up-submit"
              disabled={button.disabled}
              onClick={() => void submit()}
            >
              <Icon name={button.icon as IconProps["name"]} />
              {t(button.label)}
            </button>
            <p className={inReview ? "fine warn" : "fine"}>
              {t(
                inReview
                  ? "up.inReviewHint"
                  : listed
                    ? "up.editingListed"
                    : publish
                      ? "up.publishHint"
                      : "up.privateHint",
              )}
            </p>
          </footer>
        </aside>
      </div>
      {chooserOpen && (
        <PackChooserDialog
          onClose={() => setChooserOpen(false)}
          onFiles={(files) => {
            setChooserOpen(false);
            void scanFiles(files);
          }}
        />
      )}
      {pack && <PackReviewDialog pack={pack} onCancel={closePack} onConfirm={confirmPack} />}
    </div>
  );
}

function Header({
  draft,
  onImport,
  total,
}: {
  draft: DraftView | null;
  onImport: () => void;
  total: number | null;
}) {
  const { t } = useTranslation();
  const go = useNavStore((s) => s.go);
  const auth = useAppStore((s) => s.auth);
  return (
    <header className="up-head">
      <div>
        <h1 className="t-page">{t("nav.upload")}</h1>
        <p className="muted page-sub">{t("up.sub")}</p>
      </div>
      <div className="up-head-btns">
        <button
          type="button"
          className="btn small"
          onClick={() => go({ name: "doc", id: "guide" })}
        >
          <Icon name="info" size={16} />
          {t("up.guide")}
        </button>
        {auth === "in" && (
          <button
            type="button"
            className="btn small"
            onClick={() => go({ name: "library", tab: "uploads" })}
          >
            <Icon name="user" size={16} />
            {t("up.mine")}
            {total !== null && <span className="tag">{total}</span>}
          </button>
        )}
        {draft && (
          <button type="button" className="btn small primary" onClick={onImport}>
            <Icon name="layers" size={16} />
            {t("up.importSet")}
          </button>
        )}
      </div>
    </header>
  );
}

function MetaFields({
  form,
  setForm,
  categories,
  failed,
  retry,
}: {
  form: MetaForm;
  setForm: (f: MetaForm) => void;
  categories: Category[];
  failed: boolean;
  retry: () => void;
}) {
  const { t } = useTranslation();
  const full = form.tagIds.length >= MAX_TAGS;
  return (
    <div className="up-meta meta-form">
      <label className="up-field">
        <span className="form-label">{t("up.name")}</span>
        <input
          className="field"
          value={form.name}
          maxLength={MAX_NAME}
          placeholder={t("up.namePh")}
          onChange={(e) => setForm({ ...form, name: e.target.value })}
        />
        <span className="fine">{t("up.nameRule")}</span>
      </label>
      <label className="up-field wide">
        <span className="form-label">{t("up.description")}</span>
        <textarea
          className="field"
          rows={3}
          value={form.description}
          maxLength={MAX_DESCRIPTION}
          placeholder={t("up.descriptionPh")}
          onChange={(e) => setForm({ ...form, description: e.target.value })}
        />
      </label>
      <fieldset className="up-field wide up-cats">
        <legend className="form-label">
          {t("up.categories")} {form.tagIds.length}/{MAX_TAGS}
        </legend>
        {failed ? (
          <button type="button" className="link" onClick={retry}>
            {t("up.categoriesRetry")}
          </button>
        ) : (
          <div className="chips">
            {categories.map((c) => {
              const on = form.tagIds.includes(c.id);
              return (
                <label key={c.id} className={on ? "chip on" : "chip"} data-tag={c.id}>
                  <input
                    type="checkbox"
                    checked={on}
                    disabled={!on && full}
                    onChange={(e) =>
                      setForm({ ...form, tagIds: toggleTag(form.tagIds, c.id, e.target.checked) })
                    }
                  />
                  {tagText({ id: c.id, label: c.label })}
                </label>
              );
            })}
          </div>
        )}
      </fieldset>
    </div>
  );
}

function PlatformCoverage({ keys }: { keys: string[] }) {
  const { t } = useTranslation();
  const win = platformCoverage(keys, "win");
  const mac = platformCoverage(keys, "mac");
  return (
    <p className="up-coverage">
      <span className="mono">
        Windows {win.have} / {win.of}
      </span>
      <span className="mono">
        macOS {mac.have} / {mac.of}
      </span>
      <span className="muted">{t("up.coverageHint")}</span>
    </p>
  );
}

/** Whether files are dragged over an element, and the handlers that hand dropped files on. */
function useFileDrop(onFiles: (files: File[]) => void) {
  const [over, setOver] = useState(false);
  const handlers = {
    onDragOver: (e: DragEvent) => {
      e.preventDefault();
      setOver(true);
    },
    onDragLeave: () => setOver(false),
    onDrop: (e: DragEvent) => {
      e.preventDefault();
      setOver(false);
      onFiles(Array.from(e.dataTransfer?.files ?? []));
    },
  };
  return [over, handlers] as const;
}

function StateTile({
  k,
  state,
  revision,
  selected,
  onSelect,
  onFiles,
}: {
  k: CursorRoleKey;
  state: DraftStateView | null;
  revision: number;
  selected: boolean;
  onSelect: () => void;
  onFiles: (files: File[]) => void;
}) {
  const { t } = useTranslation();
  const [over, drop] = useFileDrop(onFiles);
  const urlOf = useCallback((i: number) => draftFrameUrl(k, i, revision), [k, revision]);
  const cls = ["tile", selected && "sel", over && "over", !state && "empty"].filter(Boolean);
  return (
    <button
      type="button"
      className={cls.join(" ")}
      data-k={k}
      title={state ? t(`state.${k}`) : t("up.fallback", { name: t(`state.${fallbackState(k)}`) })}
      onClick={onSelect}
      {...drop}
    >
      <span className="tile-img checker">
        {state ? (
          <FrameAnimator
            className={state.size <= 64 ? "crisp" : undefined}
            urlOf={urlOf}
            count={state.frames}
            frameMs={state.frameMs}
          />
        ) : (
          <>
            <StateGlyph k={k} size={44} still />
            <span className="tile-plus">
              <Icon name="plus" size={12} />
            </span>
          </>
        )}
      </span>
      <span className="tile-name">{t(`state.${k}`)}</span>
    </button>
  );
}

function StandardLook({ k }: { k: CursorRoleKey }) {
  const { t } = useTranslation();
  if (!STATE_GLYPHS[k]) return null;
  return (
    <div className="up-std">
      <StateGlyph k={k} size={56} hot />
      <div>
        <b>{t("up.standard")}</b>
        <p className="muted">{t(`stateHint.${k}`)}</p>
        <p className="fine">
          {t(platformText(k))} · {t("up.stdHot")}
        </p>
      </div>
    </div>
  );
}

function HotspotEditor({
  state,
  revision,
  onPoint,
}: {
  state: DraftStateView;
  revision: number;
  onPoint: (x: number, y: number) => void;
}) {
  const urlOf = useCallback(
    (i: number) => draftFrameUrl(state.key, i, revision),
    [state.key, revision],
  );
  // A press sets the hotspot; moving while pressed sends each new pixel, so it can be dragged.
  const last = useRef<string | null>(null);
  const point = (e: PointerEvent<HTMLDivElement>) => {
    const r = e.currentTarget.getBoundingClientRect();
    const [x, y] = hotspotAt(e.clientX, e.clientY, r, state.size);
    if (last.current === `${x},${y}`) return;
    last.current = `${x},${y}`;
    onPoint(x, y);
  };
  const [hx, hy] = state.hotspot;
  return (
    <div
      className="up-hot checker"
      data-hotspot-box
      onPointerDown={(e) => {
        last.current = null;
        e.currentTarget.setPointerCapture?.(e.pointerId);
        point(e);
      }}
      onPointerMove={(e) => {
        if (e.buttons & 1) point(e);
      }}
    >
      <FrameAnimator
        className={state.size <= 64 ? "crisp" : undefined}
        urlOf={urlOf}
        count={state.frames}
        frameMs={state.frameMs}
      />
      <span
        className="up-hot-mark"
        style={{
          left: `${((hx + 0.5) / state.size) * 100}%`,
          top: `${((hy + 0.5) / state.size) * 100}%`,
        }}
      />
    </div>
  );
}

function DropZone({ onFiles, onPick }: { onFiles: (files: File[]) => void; onPick: () => void }) {
  const { t } = useTranslation();
  const [over, drop] = useFileDrop(onFiles);
  return (
    <div className={over ? "up-drop over" : "up-drop"} {...drop}>
      <Icon name="upload" size={22} />
      <span>{t("up.drop")}</span>
      <span className="fine mono">PNG · GIF · CUR · ANI</span>
      <button type="button" className="btn small" onClick={onPick}>
        {t("up.choose")}
      </button>
    </div>
  );
}

/** Wears the selected state (or the one standing in for it) as the area's own cursor. */
function TryArea({ draft, selected }: { draft: DraftView; selected: string }) {
  const { t } = useTranslation();
  const find = (k: string) => draft.states.find((s) => s.key === k);
  const s = find(selected) ?? find(fallbackState(selected)) ?? find("arrow");
  const key = s?.key ?? null;
  const revision = draft.revision;
  useEffect(() => {
    if (!key) return;
    let live = true;
    draftTryon(32 * tryOnScale).then(
      (list) => {
        const entry = list.find((f) => f.key === key);
        if (!live || !entry) return;
        setTryOnScope(
          "try",
          ".try",
          { arrow: entry },
          [{ key: "arrow", url: "", sys: "", animated: entry.frames.length > 1, hot: null }],
          32,
          ["arrow"],
        );
      },
      () => undefined,
    );
    return () => {
      live = false;
      clearTryOnScope("try");
    };
  }, [key, revision]);
  return (
    <div className="try" data-try={key ?? ""}>
      <span className="muted">{t("up.tryHint")}</span>
      <p className="selectable">{t("up.trySample")}</p>
    </div>
  );
}

export function UploadProgress({ progress }: { progress: Progress | null }) {
  const { t } = useTranslation();
  const view = progressView(progress);
  return (
    <div className="up-progress up-send">
      <div
        className={view.width === null ? "up-bar busy" : "up-bar"}
        role="progressbar"
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={view.value}
      >
        <span style={{ width: `${view.width ?? 100}%` }} />
      </div>
      <span className="fine">
        {progress
          ? t(view.text, {
              sent: formatBytes(progress.sent),
              total: formatBytes(progress.total),
              pct: view.pct,
            })
          : t("up.preparing")}
      </span>
    </div>
  );
}
