import { useTranslation } from "react-i18next";
import { useNavStore } from "../../stores/nav";
import { useSettingsStore } from "../../stores/settings";
import { Icon, type IconProps } from "../../ui/kit/Icon";
import { formatBytes } from "../../ui/kit/format";
import { progressView, type Progress } from "./editorRules";
import type { DraftEditor, EditorView } from "./useDraft";

/** Publish and the creator agreement, the status line, the upload button and its progress. */
export function EditorFooter({ editor, view }: { editor: DraftEditor; view: EditorView }) {
  const { t } = useTranslation();
  const go = useNavStore((s) => s.go);
  const { agreed, publish, busy } = editor;
  const { listed, inReview, saved, status, button } = view;
  return (
    <footer className="up-foot editor-f">
      {!listed && !inReview && (
        <label className="up-check up-publish" title={t("up.publishHint")}>
          <input
            type="checkbox"
            checked={publish}
            onChange={(e) => editor.setPublish(e.target.checked)}
          />
          <span>{t("up.publish")}</span>
        </label>
      )}
      <label className="up-check up-agree">
        <input
          type="checkbox"
          checked={agreed}
          onChange={(e) => useSettingsStore.getState().set({ agreedCreator: e.target.checked })}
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
        <button type="button" className="link" onClick={editor.startNew}>
          {t("up.next")}
        </button>
      )}
      {busy && <UploadProgress progress={editor.progress} />}
      <button
        type="button"
        className="btn primary large full up-submit"
        disabled={button.disabled}
        onClick={() => void editor.submit()}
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
