import { useTranslation } from "react-i18next";
import { openSite } from "../../controller/signin";

export function LegalLinks() {
  const { t } = useTranslation();
  return (
    <span className="legal">
      <button type="button" className="link" onClick={() => void openSite("/doc/user-agreement")}>
        {t("auth.terms")}
      </button>
      {" · "}
      <button type="button" className="link" onClick={() => void openSite("/doc/privacy-policy")}>
        {t("auth.privacy")}
      </button>
    </span>
  );
}
