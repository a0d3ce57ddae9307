import { useTranslation } from "react-i18next";
import { useAppStore } from "../../stores/app";
import { useNavStore } from "../../stores/nav";
import { Icon } from "../../ui/kit/Icon";
import type { DraftEditor, EditorView } from "./useDraft";

/** The page's title with the guide, the creator's uploads and, once a draft is shown, the pack
 *  import. */
export function EditorHeader({
  hasDraft,
  onImport,
  total,
}: {
  hasDraft: boolean;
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
        {hasDraft && (
          <button type="button" className="btn small primary" onClick={onImport}>
            <Icon name="layers" size={16} />
            {t("up.importSet")}
          </button>
        )}
      </div>
    </header>
  );
}

/** Sign in first; the upload being edited; a draft resumed from an earlier visit. */
export function EditorNotices({ editor, view }: { editor: DraftEditor; view: EditorView }) {
  const { t } = useTranslation();
  const { draft, entry, listed } = view;
  return (
    <>
      {editor.auth === "out" && (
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
          <button type="button" className="link" onClick={editor.startNew}>
            {t("up.newSet")}
          </button>
        </div>
      ) : (
        editor.resumed &&
        draft.dirty && (
          <div className="notice resume">
            <b>
              {t("up.resume", {
                name: draft.name === "Untitled" ? t("up.untitled") : draft.name,
              })}
            </b>
            <button type="button" className="link" onClick={editor.startNew}>
              {t("up.startOver")}
            </button>
          </div>
        )
      )}
    </>
  );
}
