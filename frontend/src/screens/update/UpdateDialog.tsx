import { useTranslation } from "react-i18next";
import { dismissUpdate, installUpdate, openSite, restartForUpdate } from "../../controller";
import { useAppStore } from "../../stores/app";
import type { DialogProps } from "../../ui/frame/ModalHost";
import { Spinner } from "../../ui/kit/controls";
import { Icon } from "../../ui/kit/Icon";
import { Modal } from "../../ui/kit/Modal";

const MB = (n: number) => (n / 1024 / 1024).toFixed(1);

/** The download's percent, or null when its size is not known. */
export function updatePercent(downloaded: number, total: number | null): number | null {
  if (typeof total !== "number" || !(total > 0)) return null;
  return Math.min(100, Math.round((downloaded / total) * 100));
}

export function UpdateDialog(_props: DialogProps) {
  const { t } = useTranslation();
  const u = useAppStore((s) => s.update);
  const current = useAppStore((s) => s.info.version);
  const os = useAppStore((s) => s.info.os);
  const closable = !u.required && u.phase !== "downloading";
  const pct = updatePercent(u.downloaded, u.total);
  const offer = u.info;

  let buttons;
  if (u.phase === "downloading") {
    buttons = (
      <button type="button" className="btn primary large full" disabled>
        <Spinner />
        {t("upd.downloading")}
      </button>
    );
  } else if (u.phase === "ready") {
    buttons = (
      <>
        <button
          type="button"
          className="btn primary large full"
          onClick={() => void restartForUpdate()}
        >
          <Icon name="refresh" />
          {t("upd.restart")}
        </button>
        <p className="fine muted">{t("upd.readyDesc")}</p>
      </>
    );
  } else if (!offer) {
    buttons = (
      <button type="button" className="btn primary large full" onClick={() => void openSite()}>
        <Icon name="external" />
        {t("upd.site")}
      </button>
    );
  } else {
    buttons = (
      <div className="dialog-btns">
        {!u.required && (
          <button type="button" className="btn large" onClick={dismissUpdate}>
            {t("upd.later")}
          </button>
        )}
        <button
          type="button"
          className="btn primary large grow"
          onClick={() => void installUpdate()}
        >
          {u.phase === "error" ? t("common.retry") : t("upd.now")}
        </button>
      </div>
    );
  }

  return (
    <Modal
      title={u.required ? t("upd.required") : t("upd.title")}
      icon="download"
      closable={closable}
      onClose={dismissUpdate}
    >
      {u.required && <p>{t("upd.requiredDesc")}</p>}
      {offer ? (
        <>
          <div className="upd-versions mono">
            <span>{offer.currentVersion || current}</span>
            <Icon name="arrowR" />
            <b>{offer.version}</b>
          </div>
          {offer.notes && <div className="upd-notes selectable">{offer.notes}</div>}
        </>
      ) : (
        <p>{t("upd.manual")}</p>
      )}
      {u.phase === "downloading" && (
        <div className="upd-progress">
          <div className={`upd-bar${pct === null ? " shimmer-run" : ""}`}>
            <span style={{ width: pct === null ? "100%" : `${pct}%` }} />
          </div>
          <div className="upd-figures mono">
            {pct === null
              ? `${MB(u.downloaded)} MB`
              : `${pct}% · ${MB(u.downloaded)} / ${MB(u.total ?? 0)} MB`}
          </div>
          {os === "win" && <p className="fine muted">{t("upd.winNote")}</p>}
        </div>
      )}
      {u.phase === "error" && (
        <p className="form-error" role="alert">
          {t("upd.failed")}
        </p>
      )}
      {buttons}
    </Modal>
  );
}
