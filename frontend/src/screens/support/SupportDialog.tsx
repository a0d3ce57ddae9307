import { useTranslation } from "react-i18next";
import qqCode from "../../ui/assets/support-qq.png";
import wechatCode from "../../ui/assets/support-wechat.png";
import type { DialogProps } from "../../ui/frame/ModalHost";
import { Modal } from "../../ui/kit/Modal";

export function SupportDialog({ onClose }: DialogProps) {
  const { t } = useTranslation();
  return (
    <Modal title={t("support.title")} icon="info" onClose={onClose}>
      <p>{t("support.desc")}</p>
      <div className="support-codes">
        <figure>
          <img src={wechatCode} alt="" />
          <figcaption>{t("support.wechat")}</figcaption>
        </figure>
        <figure>
          <img src={qqCode} alt="" />
          <figcaption>QQ</figcaption>
        </figure>
      </div>
    </Modal>
  );
}
