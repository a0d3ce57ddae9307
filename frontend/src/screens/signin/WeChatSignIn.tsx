import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { isDesktop } from "../../controller";
import {
  onWechatCode,
  openWechatWindow,
  signInByWechat,
  wechatQrPoll,
  wechatQrStart,
} from "../../controller/signin";
import { errorText, translate } from "../../i18n";
import type { WechatQr } from "../../bridge/types";
import { Icon } from "../../ui/kit/Icon";
import { Spinner } from "../../ui/kit/controls";
import { LegalLinks } from "./LegalLinks";

export type WxState =
  "loading" | "waiting" | "scanned" | "canceled" | "expired" | "signing" | "error";

export const POLL_RETRY_MS = 2000;
export const MAX_POLL_FAILURES = 4;
/** Polls start at least this far apart, whatever the back end answers. */
export const MIN_POLL_GAP_MS = 1000;

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

export function WeChatSignIn({ onDone }: { onDone: () => void }) {
  const { t } = useTranslation();
  const [state, setState] = useState<WxState>("loading");
  const [error, setError] = useState("");
  // A failed sign-in window leaves the QR code valid: its error takes the status line until
  // the panel's state next changes, without veiling the code.
  const [windowError, setWindowError] = useState("");
  const [errorState, setErrorState] = useState(state);
  if (errorState !== state) {
    setErrorState(state);
    setWindowError("");
  }
  const [qr, setQr] = useState<WechatQr | null>(null);
  const run = useRef(0);
  const finishing = useRef(false);

  const finish = useCallback(
    async (code: string) => {
      if (finishing.current) return;
      finishing.current = true;
      setState("signing");
      try {
        await signInByWechat(code);
        onDone();
      } catch (e) {
        setError(errorText(e));
        setState("error");
      } finally {
        finishing.current = false;
      }
    },
    [onDone],
  );

  const start = useCallback(async () => {
    const mine = ++run.current;
    const current = () => run.current === mine;
    if (!isDesktop) {
      setError(translate("err.desktopOnly"));
      setState("error");
      return;
    }
    setState("loading");
    setError("");
    let record: WechatQr;
    try {
      record = await wechatQrStart();
    } catch (e) {
      if (!current()) return;
      setError(errorText(e));
      setState("error");
      return;
    }
    if (!current()) return;
    setQr(record);
    setState("waiting");
    let last: number | null = null;
    let failures = 0;
    for (;;) {
      const began = Date.now();
      try {
        const answer = await wechatQrPoll(record.uuid, last);
        if (!current()) return;
        failures = 0;
        if (answer.status === "confirmed") {
          void finish(answer.code);
          return;
        }
        if (answer.status === "expired") {
          setState("expired");
          return;
        }
        if (answer.status === "scanned") {
          setState("scanned");
          last = 404;
        } else if (answer.status === "canceled") {
          setState("canceled");
          last = 403;
          await sleep(POLL_RETRY_MS);
        } else {
          last = null;
        }
      } catch (e) {
        if (!current()) return;
        failures += 1;
        if (failures >= MAX_POLL_FAILURES) {
          setError(errorText(e));
          setState("error");
          return;
        }
        await sleep(POLL_RETRY_MS);
      }
      if (!current()) return;
      const gap = MIN_POLL_GAP_MS - (Date.now() - began);
      if (gap > 0) await sleep(gap);
      if (!current()) return;
    }
  }, [finish]);

  useEffect(() => {
    void start();
    let off: (() => void) | null = null;
    let live = true;
    void onWechatCode((code) => void finish(code)).then((u) => {
      if (live) off = u;
      else u();
    });
    return () => {
      live = false;
      // Abandons the running poll loop: it checks the counter after every await.
      // eslint-disable-next-line react-hooks/exhaustive-deps
      run.current++;
      off?.();
    };
  }, [start, finish]);

  const hint =
    state === "loading"
      ? t("auth.wxLoading")
      : state === "waiting"
        ? t("auth.wxScan")
        : state === "scanned"
          ? t("auth.wxScanned")
          : state === "canceled"
            ? t("auth.wxCanceled")
            : state === "expired"
              ? t("auth.wxExpired")
              : state === "signing"
                ? t("auth.wxSigning")
                : error || t("auth.wxFailed");
  const bad = state === "error" || windowError !== "";

  return (
    <div className="wx">
      <div className="wx-qr">
        {qr && state !== "loading" ? (
          <img src={qr.imageUrl} alt={t("auth.wxScan")} width={196} height={196} />
        ) : (
          <Spinner size={22} />
        )}
        {state === "scanned" && (
          <div className="wx-veil ok">
            <Icon name="check" size={30} />
          </div>
        )}
        {state === "signing" && (
          <div className="wx-veil">
            <Spinner size={22} />
          </div>
        )}
        {(state === "expired" || state === "error") && (
          <div className="wx-veil">
            <button type="button" className="btn small" onClick={() => void start()}>
              <Icon name="refresh" size={14} />
              {t("auth.wxRefresh")}
            </button>
          </div>
        )}
      </div>
      <p className={`wx-hint${bad ? " bad" : ""}`} role="status" aria-live="polite">
        {windowError || hint}
      </p>
      <p className="fine muted">
        {t("auth.wxAgree")} <LegalLinks />
      </p>
      {isDesktop && (
        <button
          type="button"
          className="link wx-fallback"
          onClick={() => {
            setWindowError("");
            openWechatWindow().catch((e: unknown) => setWindowError(errorText(e)));
          }}
        >
          {t("auth.wxFallback")}
        </button>
      )}
    </div>
  );
}
