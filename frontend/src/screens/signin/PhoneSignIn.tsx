import { useEffect, useState, type FormEvent } from "react";
import { useTranslation } from "react-i18next";
import { ApiError } from "../../api/envelope";
import { sendSmsCode, signInByPhone } from "../../controller/signin";
import { errorText } from "../../i18n";
import { Spinner } from "../../ui/kit/controls";
import { SliderCaptcha, type CaptchaAnswer } from "../../ui/kit/SliderCaptcha";
import { LegalLinks } from "./LegalLinks";
import { CODE_RULE, MOBILE_RULE } from "./rules";

export const RESEND_S = 60;
// The length limits apply to the digits: a maxLength on the field would cut a pasted
// "138-0013-8000" before its dashes are dropped.
const digits = (s: string, max: number) => s.replace(/\D/g, "").slice(0, max);

export function PhoneSignIn({ onDone }: { onDone: () => void }) {
  const { t } = useTranslation();
  const [phone, setPhone] = useState("");
  const [code, setCode] = useState("");
  const [agree, setAgree] = useState(false);
  const [puzzle, setPuzzle] = useState(false);
  const [sending, setSending] = useState(false);
  const [signing, setSigning] = useState(false);
  const [left, setLeft] = useState(0);
  const [error, setError] = useState("");

  useEffect(() => {
    if (left <= 0) return;
    const id = setTimeout(() => setLeft((n) => n - 1), 1000);
    return () => clearTimeout(id);
  }, [left]);

  const askCode = () => {
    setError("");
    if (!MOBILE_RULE.test(phone)) {
      setError(t("auth.badPhone"));
      return;
    }
    setPuzzle(true);
  };

  const solved = async (answer: CaptchaAnswer): Promise<boolean> => {
    setSending(true);
    try {
      await sendSmsCode(phone, answer);
      setPuzzle(false);
      setLeft(RESEND_S);
      return true;
    } catch (e) {
      if (e instanceof ApiError && e.code === "CAPTCHA_FAILED") return false;
      setPuzzle(false);
      setError(errorText(e));
      return true;
    } finally {
      setSending(false);
    }
  };

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    setError("");
    if (!MOBILE_RULE.test(phone)) return setError(t("auth.badPhone"));
    if (!CODE_RULE.test(code)) return setError(t("auth.badCode"));
    if (!agree) return setError(t("auth.needAgree"));
    setSigning(true);
    try {
      await signInByPhone(phone, code);
      onDone();
    } catch (err) {
      setError(errorText(err));
    } finally {
      setSigning(false);
    }
  };

  const busy = sending || signing;
  return (
    <form className="phone-form" noValidate onSubmit={(e) => void submit(e)}>
      <label className="form-label" htmlFor="login-phone">
        {t("auth.phone")}
      </label>
      <input
        id="login-phone"
        className="field"
        type="tel"
        inputMode="tel"
        autoComplete="tel"
        placeholder="13800138000"
        value={phone}
        onChange={(e) => {
          setPhone(digits(e.currentTarget.value, 11));
          setPuzzle(false);
        }}
      />
      <label className="form-label" htmlFor="login-code">
        {t("auth.code")}
      </label>
      <div className="code-row">
        <input
          id="login-code"
          className="field"
          inputMode="numeric"
          autoComplete="one-time-code"
          value={code}
          onChange={(e) => setCode(digits(e.currentTarget.value, 6))}
        />
        <button
          type="button"
          className="btn send-btn"
          disabled={left > 0 || busy || puzzle}
          onClick={askCode}
        >
          {sending ? <Spinner /> : left > 0 ? t("auth.resend", { n: left }) : t("auth.send")}
        </button>
      </div>
      {puzzle && (
        <div className="puzzle">
          <div className="puzzle-head">
            <span>{t("auth.captchaTitle")}</span>
            <button type="button" className="link" onClick={() => setPuzzle(false)}>
              {t("common.cancel")}
            </button>
          </div>
          <SliderCaptcha onSolved={solved} />
        </div>
      )}
      <label className="agree-label">
        <input
          type="checkbox"
          checked={agree}
          onChange={(e) => setAgree(e.currentTarget.checked)}
        />
        <span>
          {t("auth.agree")} <LegalLinks />
        </span>
      </label>
      <p className="form-error" role="alert">
        {error}
      </p>
      <button type="submit" className="btn primary large full" disabled={busy}>
        {signing ? <Spinner /> : t("auth.signIn")}
      </button>
      <p className="fine muted">{t("auth.note")}</p>
    </form>
  );
}
