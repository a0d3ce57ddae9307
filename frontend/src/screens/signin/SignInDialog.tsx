import { useState } from "react";
import { useTranslation } from "react-i18next";
import { isDesktop } from "../../controller";
import type { DialogProps } from "../../ui/frame/ModalHost";
import { Modal } from "../../ui/kit/Modal";
import { PhoneSignIn } from "./PhoneSignIn";
import { WeChatSignIn } from "./WeChatSignIn";

export function SignInDialog({ onClose }: DialogProps) {
  const { t } = useTranslation();
  // WeChat sign-in needs the desktop shell; the browser opens on the phone tab.
  const [tab, setTab] = useState<"wechat" | "phone">(isDesktop ? "wechat" : "phone");
  return (
    <Modal title={t("auth.title")} icon="user" onClose={onClose}>
      <div className="tabs" role="tablist">
        {(["wechat", "phone"] as const).map((k) => (
          <button
            key={k}
            type="button"
            role="tab"
            aria-selected={tab === k}
            onClick={() => setTab(k)}
          >
            {k === "wechat" ? t("auth.tabWechat") : t("auth.tabPhone")}
          </button>
        ))}
      </div>
      {tab === "wechat" ? <WeChatSignIn onDone={onClose} /> : <PhoneSignIn onDone={onClose} />}
    </Modal>
  );
}
