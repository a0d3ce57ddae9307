import { useTranslation } from "react-i18next";
import { useAppStore } from "../../stores/app";
import type { DialogProps } from "../../ui/frame/ModalHost";
import { Modal } from "../../ui/kit/Modal";

/** A text, or a map from language code to text: the language's, else zh-CN's, else the first. */
export function localText(value: unknown, language: string): string {
  if (typeof value === "string") return value;
  if (!value || typeof value !== "object") return "";
  const map = value as Record<string, unknown>;
  const pick = map[language] ?? map["zh-CN"] ?? Object.values(map)[0];
  return typeof pick === "string" ? pick : "";
}

export function NoticeDialog({ onClose }: DialogProps) {
  const { t, i18n } = useTranslation();
  const notice = useAppStore((s) => s.notice);
  if (!notice) return null;
  return (
    <Modal title={localText(notice.title, i18n.language)} icon="info" onClose={onClose}>
      <div className="notice-body selectable">{localText(notice.body, i18n.language)}</div>
      <button type="button" className="btn primary large full" onClick={onClose}>
        {t("common.gotIt")}
      </button>
    </Modal>
  );
}
