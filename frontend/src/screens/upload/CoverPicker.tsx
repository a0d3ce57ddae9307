import { useState, type DragEvent } from "react";
import { useTranslation } from "react-i18next";
import { imageUrl } from "../../api/image";
import { animatedCoverUrl } from "../../controller/tryon";
import { useAppStore } from "../../stores/app";
import { useCoverStore } from "../../stores/cover";
import { Spinner } from "../../ui/kit/controls";
import { Icon } from "../../ui/kit/Icon";
import { Modal } from "../../ui/kit/Modal";
import { useFilePicker } from "../../ui/kit/useFilePicker";
import { COVER_TYPES, checkCoverFile, coverEdgeColor, fitCoverImage } from "./coverImage";
import "../../styles/upload.css";

/** The image the row shows, and what shows behind it. */
export function shownCover(s: {
  preview: string | null;
  existing: string | null;
  remove: boolean;
  fill: string;
}): { src: string | null; background: string } {
  if (s.preview) return { src: s.preview, background: s.fill };
  if (!s.remove && s.existing)
    return {
      src: animatedCoverUrl(s.existing) ?? imageUrl(s.existing, 1000),
      background: "transparent",
    };
  return { src: null, background: "transparent" };
}

/** The cover row of the upload editor: choose, drop, preview or remove the skin's cover. */
export function CoverPicker() {
  const { t } = useTranslation();
  const cover = useCoverStore();
  const toast = useAppStore((s) => s.toast);
  const [busy, setBusy] = useState(false);
  const [drag, setDrag] = useState(false);
  const [zoom, setZoom] = useState(false);
  const shown = shownCover(cover);

  const choose = async (file: File | undefined) => {
    if (!file || busy) return;
    const check = checkCoverFile(file);
    if (check !== "ok") {
      toast(t(check === "badType" ? "up.coverBadType" : "up.coverTooBig"), "x");
      return;
    }
    setBusy(true);
    let url: string | null = null;
    try {
      const fitted = await fitCoverImage(file);
      url = URL.createObjectURL(fitted);
      const fill = await coverEdgeColor(url);
      useCoverStore.getState().pick(fitted, fill, url);
    } catch {
      if (url) URL.revokeObjectURL(url);
      toast(t("up.coverBad"), "x");
    } finally {
      setBusy(false);
    }
  };
  const [input, openPicker] = useFilePicker(
    COVER_TYPES.join(","),
    (files) => void choose(files[0]),
  );

  const onDragOver = (e: DragEvent) => {
    e.preventDefault();
    setDrag(true);
  };
  const onDragLeave = (e: DragEvent) => {
    if (!e.currentTarget.contains(e.relatedTarget as Node | null)) setDrag(false);
  };
  const onDrop = (e: DragEvent) => {
    e.preventDefault();
    setDrag(false);
    void choose(e.dataTransfer.files[0]);
  };

  return (
    <div
      className={drag ? "cover-row drag" : "cover-row"}
      onDragOver={onDragOver}
      onDragLeave={onDragLeave}
      onDrop={onDrop}
    >
      {input}
      <button
        type="button"
        className="cover-box checker"
        disabled={busy}
        aria-label={t(shown.src ? "up.coverZoom" : "up.coverPick")}
        onClick={() => (shown.src ? setZoom(true) : openPicker())}
      >
        {busy ? (
          <Spinner />
        ) : shown.src ? (
          <>
            <img src={shown.src} alt="" style={{ background: shown.background }} />
            <span className="cover-zoom-mark">
              <Icon name="search" size={12} />
            </span>
          </>
        ) : (
          <span className="cover-auto">{t("up.coverAuto")}</span>
        )}
      </button>
      <div className="cover-side">
        <div className="cover-title">{t("up.cover")}</div>
        <div className="cover-hint">{t("up.coverHint")}</div>
        <div className="cover-actions">
          <button type="button" className="btn small" disabled={busy} onClick={openPicker}>
            {t(shown.src ? "up.coverChange" : "up.coverPick")}
          </button>
          {shown.src && (
            <button
              type="button"
              className="btn small ghost"
              disabled={busy}
              onClick={() => useCoverStore.getState().clear()}
            >
              {t("up.coverRemove")}
            </button>
          )}
        </div>
      </div>
      {zoom && shown.src && (
        <Modal title={t("up.coverPreview")} icon="search" wide onClose={() => setZoom(false)}>
          <div className="cover-zoom cover-zoom-img checker">
            <img src={shown.src} alt="" style={{ background: shown.background }} />
          </div>
          <p className="cover-hint">{t("up.coverPreviewHint")}</p>
        </Modal>
      )}
    </div>
  );
}
