import { useMemo, useState, type DragEvent } from "react";
import { useTranslation } from "react-i18next";
import { imageUrl } from "../../api/image";
import { applySkin } from "../../controller";
import { useAppStore } from "../../stores/app";
import { skinStates, viewPlatform, type ViewPlatform } from "../../stores/cursorTables";
import { useNavStore } from "../../stores/nav";
import { useSettingsStore } from "../../stores/settings";
import type { PageProps } from "../../ui/frame/routes";
import { EmptyState, Spinner } from "../../ui/kit/controls";
import { Icon } from "../../ui/kit/Icon";
import { useFilePicker } from "../../ui/kit/useFilePicker";
import { FittingRoom } from "../detail/FittingRoom";
import { StateCells } from "../detail/StateCells";
import { CardGrid } from "../shared/cards";
import { AI_IDEA_MAX, AI_REF_ACCEPT, AI_STYLES, aiWorkCard } from "./aiTasks";
import { AI_STEPS, useAiStudio, type AiStudio } from "./useAiStudio";
import "../../styles/ai.css";

const EXAMPLES = ["ai.egCat", "ai.egCyber", "ai.egPixel"] as const;

const percent = (p: number) => Math.round(p * 100);

export function AiStudioPage(_props: PageProps) {
  const { t } = useTranslation();
  const studio = useAiStudio();
  return (
    <div className="ai-page">
      <header className="ai-head">
        <h1 className="t-page">{t("nav.create")}</h1>
        <p className="muted">{t("home.aiDesc")}</p>
      </header>
      <AiNotice studio={studio} />
      <StepsBar current={studio.step} />
      {studio.step === "idea" && <IdeaPanel studio={studio} />}
      {studio.step === "picking" && <PickPanel studio={studio} />}
      {studio.step === "generating" && <ProgressPanel studio={studio} />}
      {studio.step === "result" && studio.result && <ResultView studio={studio} />}
      <MyWorks studio={studio} />
    </div>
  );
}

function AiNotice({ studio }: { studio: AiStudio }) {
  const { t } = useTranslation();
  if (!studio.signedIn) {
    return (
      <div className="ai-notice panel" role="status">
        <Icon name="info" size={16} />
        <span>{t("ai.loginFirst")}</span>
        <button
          type="button"
          className="btn small primary"
          onClick={() => useAppStore.getState().patch({ modal: "login" })}
        >
          {t("auth.signIn")}
        </button>
      </div>
    );
  }
  if (studio.unavailable) {
    return (
      <div className="ai-notice panel" role="status">
        <Icon name="info" size={16} />
        <span>{t("ai.unavailable")}</span>
      </div>
    );
  }
  return null;
}

function StepsBar({ current }: { current: string }) {
  const { t } = useTranslation();
  const at = AI_STEPS.indexOf(current as (typeof AI_STEPS)[number]);
  return (
    <ol className="ai-steps">
      {AI_STEPS.map((s, i) => {
        const state = i < at ? "done" : i === at ? "on" : undefined;
        return (
          <li
            key={s}
            className={state}
            data-step={s}
            aria-current={state === "on" ? "step" : undefined}
          >
            <span className="ai-step-n">
              {state === "done" ? <Icon name="check" size={13} /> : i + 1}
            </span>
            <span>{t(`ai.step${i + 1}`)}</span>
          </li>
        );
      })}
    </ol>
  );
}

function IdeaPanel({ studio }: { studio: AiStudio }) {
  const { t } = useTranslation();
  const [over, setOver] = useState(false);
  const [picker, openPicker] = useFilePicker(AI_REF_ACCEPT, (files) => studio.pickRef(files[0]));
  const { busy, ref } = studio;
  const empty = studio.idea.trim() === "" && !ref;

  const onDrop = (e: DragEvent<HTMLElement>) => {
    e.preventDefault();
    setOver(false);
    if (busy) return;
    const file = e.dataTransfer.files[0];
    if (file) studio.pickRef(file);
  };

  return (
    <section
      className={`panel ai-idea${over ? " over" : ""}`}
      onDragOver={(e) => {
        e.preventDefault();
        if (!busy) setOver(true);
      }}
      onDragLeave={() => setOver(false)}
      onDrop={onDrop}
    >
      {picker}
      <label className="ai-label" htmlFor="ai-idea">
        {t("ai.ideaLabel")}
      </label>
      <textarea
        id="ai-idea"
        className="field"
        rows={3}
        maxLength={AI_IDEA_MAX}
        value={studio.idea}
        placeholder={t(ref ? "ai.ideaPhRef" : "ai.ideaPh")}
        disabled={busy}
        onChange={(e) => studio.setIdea(e.currentTarget.value)}
      />
      <div className="chips ai-examples">
        {EXAMPLES.map((k) => (
          <button
            key={k}
            type="button"
            className="chip"
            disabled={busy}
            onClick={() => studio.setIdea(t(k))}
          >
            {t(k)}
          </button>
        ))}
      </div>
      <div className="ai-field">
        <span className="ai-label">{t("ai.refLabel")}</span>
        {ref ? (
          <div className="ai-ref">
            <span className="ai-ref-img checker">
              <img src={ref.url} alt="" draggable={false} />
            </span>
            <span className="ai-ref-text">
              <span className="ai-ref-name" title={ref.file.name}>
                {ref.file.name}
              </span>
              <span className="fine">{t("ai.refHint")}</span>
            </span>
            <button type="button" className="btn small" disabled={busy} onClick={openPicker}>
              {t("ai.refChange")}
            </button>
            <button
              type="button"
              className="icon-btn"
              aria-label={t("ai.refRemove")}
              title={t("ai.refRemove")}
              disabled={busy}
              onClick={studio.clearRef}
            >
              <Icon name="x" size={16} />
            </button>
          </div>
        ) : (
          <div className="ai-ref">
            <button type="button" className="btn small" disabled={busy} onClick={openPicker}>
              <Icon name="plus" size={14} />
              {t("ai.refAdd")}
            </button>
            <span className="fine">{t("ai.refHint")}</span>
          </div>
        )}
      </div>
      <div className="ai-field">
        <span className="ai-label">{t("ai.style")}</span>
        <div className="chips ai-styles">
          {AI_STYLES.map((s) => (
            <button
              key={s.id}
              type="button"
              className="chip"
              aria-pressed={studio.style === s.id}
              disabled={busy}
              onClick={() => studio.setStyle(s.id)}
            >
              {t(s.label)}
            </button>
          ))}
        </div>
      </div>
      {busy ? (
        <div className="ai-bar-row" role="status">
          <div className="ai-bar">
            <span style={{ width: `${percent(studio.candProgress)}%` }} />
          </div>
          <span className="muted">{t("ai.candProgress", { n: percent(studio.candProgress) })}</span>
        </div>
      ) : (
        <button
          type="button"
          className="btn primary large ai-go"
          disabled={empty || !studio.allowed}
          onClick={studio.makeCandidates}
        >
          <Icon name="wand" size={18} />
          {t("ai.genCandidates")}
        </button>
      )}
    </section>
  );
}

function PickPanel({ studio }: { studio: AiStudio }) {
  const { t } = useTranslation();
  return (
    <section className="panel ai-pick">
      <h2 className="sec-title">{t("ai.pickTitle")}</h2>
      <p className="muted sec-sub">{t("ai.pickSub")}</p>
      <div className="ai-cands">
        {studio.candidates.map((c) => (
          <button
            key={c.id}
            type="button"
            className="ai-cand"
            onClick={() => studio.chooseCandidate(c)}
          >
            <span className="ai-cand-img checker">
              <img src={imageUrl(c.preview, 512)} alt="" draggable={false} />
            </span>
            <span className="ai-cand-mark">
              <Icon name="wand" size={14} />
              {t("ai.useThis")}
            </span>
          </button>
        ))}
      </div>
      <div className="ai-pick-links">
        <button type="button" className="link" disabled={studio.busy} onClick={studio.backToIdea}>
          {t("common.back")}
        </button>
        <button type="button" className="link" disabled={studio.busy} onClick={studio.regenerate}>
          <Icon name="refresh" size={14} />
          {t("ai.regen")}
        </button>
      </div>
    </section>
  );
}

function ProgressPanel({ studio }: { studio: AiStudio }) {
  const { t } = useTranslation();
  const n = percent(studio.genProgress);
  return (
    <section className="panel ai-progress" role="status">
      {studio.chosen && (
        <span className="ai-cand-img checker">
          <img src={imageUrl(studio.chosen.preview, 512)} alt="" draggable={false} />
        </span>
      )}
      <div className="ai-bar">
        <span style={{ width: `${n}%` }} />
      </div>
      <p className="ai-gen-text">{t("ai.genProgress", { n })}</p>
      <p className="muted">{t("ai.genWait")}</p>
    </section>
  );
}

interface Detail {
  cursors?: { id?: string | number; name?: string; coverUrl?: string };
}

function ResultView({ studio }: { studio: AiStudio }) {
  const { t } = useTranslation();
  const viewPlat = useSettingsStore((s) => s.viewPlat);
  const tryPx = useSettingsStore((s) => s.tryPx);
  const applying = useAppStore((s) => s.applying);
  const platform: ViewPlatform = viewPlat ?? viewPlatform();
  const detail = studio.result?.detail as Detail | undefined;
  const states = useMemo(() => skinStates(detail, platform), [detail, platform]);
  if (states.length === 0) return <EmptyState icon="info">{t("disc.empty")}</EmptyState>;
  const c = detail?.cursors ?? {};
  const id = String(c.id ?? "");
  const name = String(c.name ?? "");
  return (
    <section className="ai-result">
      <div className="ai-result-head">
        <span className="badge ai" title={t("ai.privateTip")}>
          <Icon name="sparkles" size={12} />
          {t("ai.private")}
        </span>
        <h2 className="sec-title">{name}</h2>
      </div>
      <FittingRoom id={id} platform={platform} states={states} px={tryPx} />
      <section className="det-states">
        <h3 className="sec-title">{t("det.allStates")}</h3>
        <p className="muted sec-sub">
          {platform === "mac" ? "macOS" : "Windows"} ·{" "}
          {t("common.states", { n: states.length, count: states.length })}
        </p>
        <StateCells states={states} />
      </section>
      <div className="ai-actions">
        <button
          type="button"
          className="btn primary large"
          disabled={applying !== null}
          onClick={() => void applySkin({ id, name, cover: c.coverUrl ?? null })}
        >
          {applying ? <Spinner /> : <Icon name="check" size={18} />}
          {applying ? t(`apply.${applying.stage}`) : t("common.applySystem")}
        </button>
        <button
          type="button"
          className="btn large"
          onClick={() => useNavStore.getState().go({ name: "detail", id })}
        >
          <Icon name="external" size={16} />
          {t("ai.openDetail")}
        </button>
        <button type="button" className="btn large ghost" onClick={studio.another}>
          <Icon name="wand" size={16} />
          {t("ai.another")}
        </button>
      </div>
    </section>
  );
}

function MyWorks({ studio }: { studio: AiStudio }) {
  const { t } = useTranslation();
  const user = useAppStore((s) => s.user);
  const list = studio.works?.list ?? [];
  if (!studio.signedIn || list.length === 0) return null;
  const total = typeof studio.works?.total === "number" ? studio.works.total : list.length;
  return (
    <section className="ai-works">
      <h2 className="sec-title">{t("ai.myWorks")}</h2>
      <p className="muted sec-sub">{t("ai.myWorksSub", { n: total, count: total })}</p>
      <CardGrid items={list.map((w) => aiWorkCard(w, user))} />
    </section>
  );
}
