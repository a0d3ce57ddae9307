import { useState } from "react";
import "../../styles/upload.css";
import { useTranslation } from "react-i18next";
import { Icon, type IconProps } from "../../ui/kit/Icon";
import { Modal } from "../../ui/kit/Modal";
import { useFilePicker } from "../../ui/kit/useFilePicker";

type Choice = "win" | "mac" | "both";

const WIN_ACCEPT = ".zip,.inf,.png,.gif,.cur,.ico,.ani";
const OPTIONS: { id: Choice; icon: IconProps["name"] }[] = [
  { id: "win", icon: "layers" },
  { id: "mac", icon: "pointer" },
  { id: "both", icon: "copy" },
];

interface Props {
  onFiles: (files: File[]) => void;
  onClose: () => void;
}

/** Asks what kind of pack the user has and collects its files. */
export function PackChooserDialog({ onFiles, onClose }: Props) {
  const { t } = useTranslation();
  const [choice, setChoice] = useState<Choice>("win");
  const [winFiles, setWinFiles] = useState<File[]>([]);
  const [cape, setCape] = useState<File | null>(null);
  const [winInput, openWin] = useFilePicker(
    WIN_ACCEPT,
    (files) => (choice === "both" ? setWinFiles(files) : onFiles(files)),
    true,
  );
  const [macInput, openMac] = useFilePicker(".cape", (files) =>
    choice === "both" ? setCape(files[0]) : onFiles([files[0]]),
  );
  const winLine =
    winFiles.length === 1
      ? winFiles[0].name
      : winFiles.length > 1
        ? t("chooser.files", { n: winFiles.length, count: winFiles.length })
        : t("chooser.win.what");

  return (
    <Modal title={t("chooser.title")} icon="upload" wide onClose={onClose} className="chooser">
      {winInput}
      {macInput}
      <div className="chooser-opts" role="radiogroup" aria-label={t("chooser.title")}>
        {OPTIONS.map((o) => (
          <button
            key={o.id}
            type="button"
            role="radio"
            aria-checked={choice === o.id}
            className="chooser-opt"
            data-choice={o.id}
            onClick={() => setChoice(o.id)}
          >
            <Icon name={o.icon} size={22} />
            <span className="chooser-opt-title">{t(`chooser.${o.id}.title`)}</span>
            <span className="chooser-opt-desc">{t(`chooser.${o.id}.desc`)}</span>
          </button>
        ))}
      </div>
      {choice === "both" ? (
        <div className="chooser-rows">
          <div className="chooser-row">
            <div>
              <div className="chooser-row-title">{t("chooser.win.title")}</div>
              <div className="chooser-row-what">{winLine}</div>
            </div>
            <button type="button" className="btn small" onClick={openWin}>
              {t(winFiles.length ? "chooser.change" : "chooser.pick")}
            </button>
          </div>
          <div className="chooser-row">
            <div>
              <div className="chooser-row-title">{t("chooser.mac.title")}</div>
              <div className="chooser-row-what">{cape ? cape.name : t("chooser.mac.what")}</div>
            </div>
            <button type="button" className="btn small" onClick={openMac}>
              {t(cape ? "chooser.change" : "chooser.pick")}
            </button>
          </div>
        </div>
      ) : (
        <p className="chooser-what">{t(`chooser.${choice}.what`)}</p>
      )}
      <p className="chooser-note">
        <Icon name="info" size={14} />
        {t("chooser.note")}
      </p>
      <div className="pack-actions">
        <button type="button" className="btn" onClick={onClose}>
          {t("common.cancel")}
        </button>
        {choice === "both" ? (
          <button
            type="button"
            className="btn primary"
            disabled={winFiles.length === 0 || !cape}
            onClick={() => cape && onFiles([...winFiles, cape])}
          >
            {t("chooser.next")}
            <Icon name="arrowR" size={16} />
          </button>
        ) : (
          <button
            type="button"
            className="btn primary"
            onClick={choice === "win" ? openWin : openMac}
          >
            <Icon name="upload" size={16} />
            {t("chooser.pick")}
          </button>
        )}
      </div>
    </Modal>
  );
}
