import { useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { api } from "../../api/endpoints";
import { imageUrl } from "../../api/image";
import { applySkin } from "../../controller";
import { errorText } from "../../i18n";
import { useAppStore } from "../../stores/app";
import { useNavStore } from "../../stores/nav";
import { EmptyState, Spinner } from "../../ui/kit/controls";
import { coverWidth } from "../../ui/kit/format";
import { Icon } from "../../ui/kit/Icon";
import {
  REVIEW_ICONS,
  isEditShown,
  isInReview,
  isProcessing,
  isReady,
  rowActions,
  type MyUploads,
  type UploadItem,
} from "./myUploads";
import "../../styles/uploads.css";

interface Props {
  data: MyUploads | undefined;
  loading: boolean;
  reload: () => void;
  /** The upload the editor's draft belongs to, and whether it has unsaved changes. */
  editingId: string | null;
  draftDirty: boolean;
  onEdit: (item: UploadItem) => Promise<unknown>;
  actions?: ReactNode;
}

type Confirm = { id: string; kind: "delete" | "open" } | null;

const ACTIONS = {
  submit: { run: (id: string) => api.uploadPublish(id), done: "up.submitted" },
  withdraw: { run: (id: string) => api.uploadWithdraw(id), done: "up.withdrawn" },
  discard: { run: (id: string) => api.uploadDiscard(id), done: "up.discarded" },
  delete: { run: (id: string) => api.uploadDelete(id), done: "up.deleted" },
} as const;

/** "text：reason" when the reviewer gave one. */
const withReason = (text: string, reason?: string | null) => (reason ? `${text}：${reason}` : text);

/** The user's uploads with their build and review state and the actions each state allows. */
export function MyUploadsList({
  data,
  loading,
  reload,
  editingId,
  draftDirty,
  onEdit,
  actions,
}: Props) {
  const { t } = useTranslation();
  const toast = useAppStore((s) => s.toast);
  const applying = useAppStore((s) => s.applying !== null);
  const go = useNavStore((s) => s.go);
  const [confirm, setConfirm] = useState<Confirm>(null);
  const [opening, setOpening] = useState<string | null>(null);

  const run = async (kind: keyof typeof ACTIONS, item: UploadItem) => {
    setConfirm(null);
    try {
      await ACTIONS[kind].run(String(item.id));
      toast(t(ACTIONS[kind].done), "check");
    } catch (e) {
      toast(errorText(e), "x");
    } finally {
      reload();
    }
  };

  const open = async (item: UploadItem, confirmed = false) => {
    const id = String(item.id);
    if (!confirmed && draftDirty && id !== editingId) {
      setConfirm({ id, kind: "open" });
      return;
    }
    setConfirm(null);
    setOpening(id);
    try {
      await onEdit(item);
    } catch {
      // The editor reports a failed open.
    } finally {
      setOpening(null);
    }
  };

  const head = (
    <div className="up-mine-head">
      {data && (
        <span className="muted">
          {t("up.mineSub", { n: data.total, limit: data.limit, count: data.limit })}
        </span>
      )}
      {actions}
    </div>
  );
  if (!data)
    return (
      <div className="up-mine">
        {head}
        {loading && <Spinner />}
      </div>
    );
  if (data.list.length === 0)
    return (
      <div className="up-mine">
        {head}
        <EmptyState icon="upload">{t("up.mineEmpty")}</EmptyState>
      </div>
    );

  return (
    <div className="up-mine">
      {head}
      {data.list.map((item) => {
        const id = String(item.id);
        const ready = isReady(item);
        const processing = isProcessing(item);
        const asking = confirm?.id === id ? confirm.kind : null;
        const review = item.review ?? "none";
        return (
          <div key={id} className={ready ? "up-item" : "up-item wait"} data-upload={id}>
            <button
              type="button"
              className="up-cover checker"
              aria-label={item.name ?? ""}
              disabled={!ready}
              onClick={() => go({ name: "detail", id: String(item.cursorId) })}
            >
              {item.coverUrl ? (
                <img src={imageUrl(item.coverUrl, coverWidth(320))} alt="" loading="lazy" />
              ) : (
                <Icon name={item.status === "failed" ? "info" : "clock"} size={20} />
              )}
            </button>
            <div className="up-main">
              <div className="up-name">{item.name}</div>
              {processing ? (
                <div className="up-progress">
                  <div className="up-bar" role="status">
                    <div style={{ width: `${Math.max(5, item.progress ?? 0)}%` }} />
                  </div>
                  <span className="muted">{t("up.processing")}</span>
                </div>
              ) : item.status === "failed" ? (
                <span className="up-st bad">
                  <Icon name="info" size={14} />
                  {t(item.errorCode === "UPLOAD_INVALID" ? "up.failedInvalid" : "up.failed")}
                </span>
              ) : (
                <div className="up-badges">
                  <span className={`up-st ${review}`} title={item.reviewReason ?? undefined}>
                    <Icon name={REVIEW_ICONS[review] ?? "user"} size={14} />
                    {withReason(t(`up.review.${review}`), item.reviewReason)}
                  </span>
                  {isEditShown(item) && (
                    <span className={`up-st ${item.edit}`} title={item.editReason ?? undefined}>
                      <Icon name={item.edit === "rejected" ? "x" : "edit"} size={14} />
                      {withReason(t(`up.editReview.${item.edit}`), item.editReason)}
                    </span>
                  )}
                </div>
              )}
            </div>
            {asking ? (
              <div className="up-acts confirm">
                <span>{t(asking === "delete" ? "up.confirmDelete" : "up.confirmOpen")}</span>
                {asking === "delete" ? (
                  <button
                    type="button"
                    className="btn small danger"
                    onClick={() => void run("delete", item)}
                  >
                    <Icon name="trash" size={14} />
                    {t("up.delete")}
                  </button>
                ) : (
                  <button
                    type="button"
                    className="btn small primary"
                    onClick={() => void open(item, true)}
                  >
                    <Icon name="edit" size={14} />
                    {t("up.open")}
                  </button>
                )}
                <button type="button" className="btn small" onClick={() => setConfirm(null)}>
                  {t("common.cancel")}
                </button>
              </div>
            ) : (
              <div className="up-acts">
                {rowActions(item).map((a) => {
                  if (a === "apply")
                    return (
                      <button
                        key={a}
                        type="button"
                        className="btn small"
                        disabled={applying}
                        onClick={() =>
                          void applySkin({
                            id: String(item.cursorId),
                            name: item.name ?? "",
                            cover: item.coverUrl ?? null,
                          })
                        }
                      >
                        <Icon name="check" size={14} />
                        {t("up.apply")}
                      </button>
                    );
                  if (a === "edit") {
                    const locked = isInReview(item);
                    return (
                      <button
                        key={a}
                        type="button"
                        className="icon-btn"
                        aria-label={t("up.edit")}
                        title={t(locked ? "up.lockedHint" : "up.edit")}
                        disabled={opening !== null || locked}
                        onClick={() => void open(item)}
                      >
                        {opening === id ? <Spinner size={14} /> : <Icon name="edit" size={14} />}
                      </button>
                    );
                  }
                  if (a === "delete")
                    return (
                      <button
                        key={a}
                        type="button"
                        className="icon-btn"
                        aria-label={t("up.delete")}
                        title={t("up.delete")}
                        onClick={() => setConfirm({ id, kind: "delete" })}
                      >
                        <Icon name="trash" size={14} />
                      </button>
                    );
                  const label = {
                    submit: "up.submit",
                    discard: "up.discardEdit",
                    withdraw: "up.withdraw",
                  }[a];
                  return (
                    <button
                      key={a}
                      type="button"
                      className="btn small"
                      onClick={() => void run(a, item)}
                    >
                      <Icon name={a === "submit" ? "upload" : "x"} size={14} />
                      {t(label)}
                    </button>
                  );
                })}
              </div>
            )}
          </div>
        );
      })}
    </div>
  );
}
