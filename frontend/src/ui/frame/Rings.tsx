import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { useAppStore, type Applying } from "../../stores/app";
import { formatBytes } from "../kit/format";
import { Icon } from "../kit/Icon";

export const RING_HOLD_MS = 900;
const C = 2 * Math.PI * 34;

/** The percent an apply stage shows, or null when none is known. */
export function applyPercent(a: Applying): number | null {
  if (a.stage === "install" || a.stage === "done") return 100;
  if (a.stage === "download" && a.total > 0)
    return Math.min(100, Math.floor((a.received / a.total) * 100));
  return null;
}

export function RingPopup({
  done,
  spin,
  offset,
  centre,
  label,
  name,
  sub,
}: {
  done: boolean;
  spin: boolean;
  offset: number;
  centre: React.ReactNode;
  label: string;
  name: string;
  sub?: string;
}) {
  return (
    <div className={`ring-pop${done ? " done" : ""}`} role="status" aria-live="polite">
      <div className="ring">
        <svg
          viewBox="0 0 80 80"
          width="96"
          height="96"
          className={spin ? "spin" : ""}
          aria-hidden="true"
        >
          <circle className="ring-track" cx="40" cy="40" r="34" />
          <circle
            className="ring-bar"
            cx="40"
            cy="40"
            r="34"
            strokeDasharray={C}
            strokeDashoffset={offset}
          />
        </svg>
        <span className="ring-centre">{centre}</span>
      </div>
      <div className="ring-label">{label}</div>
      <div className="ring-name" title={name}>
        {name}
      </div>
      {sub ? <div className="ring-sub muted">{sub}</div> : null}
    </div>
  );
}

export function ApplyRing() {
  const { t } = useTranslation();
  const applying = useAppStore((s) => s.applying);
  const [held, setHeld] = useState<Applying | null>(null);

  // Every store change is seen here, also the "done" that is cleared before a render.
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | null = null;
    const off = useAppStore.subscribe((s, prev) => {
      if (s.applying) {
        if (timer) clearTimeout(timer);
        timer = null;
        setHeld(null);
      } else if (prev.applying?.stage === "done") {
        setHeld(prev.applying);
        if (timer) clearTimeout(timer);
        timer = setTimeout(() => setHeld(null), RING_HOLD_MS);
      }
    });
    return () => {
      off();
      if (timer) clearTimeout(timer);
    };
  }, []);

  const a = applying ?? held;
  if (!a) return null;
  const done = a.stage === "done";
  const pct = applyPercent(a);
  const offset = pct === null ? 0.75 * C : a.stage === "install" ? 0.7 * C : C * (1 - pct / 100);
  let sub = "";
  if (a.stage === "download") {
    if (a.total > 0)
      sub = t("apply.bytes", { got: formatBytes(a.received), total: formatBytes(a.total) });
    else if (a.received > 0) sub = t("apply.bytesOnly", { got: formatBytes(a.received) });
  } else if (a.stage === "prepare") sub = t("apply.prepareHint");
  const centre = done ? (
    <Icon name="check" size={26} />
  ) : a.stage === "download" && pct !== null ? (
    <span className="ring-pct">
      {pct}
      <small>%</small>
    </span>
  ) : (
    <Icon name="download" size={22} />
  );
  return (
    <RingPopup
      done={done}
      spin={pct === null || a.stage === "install"}
      offset={offset}
      centre={centre}
      label={done ? t("apply.installed") : t(`apply.${a.stage}`)}
      name={a.name}
      sub={sub}
    />
  );
}

export function ResizeRing() {
  const { t } = useTranslation();
  const r = useAppStore((s) => s.resizing);
  if (!r) return null;
  return (
    <RingPopup
      done={r.done}
      spin={!r.done}
      offset={r.done ? 0 : 0.75 * C}
      centre={<Icon name={r.done ? "check" : "pointer"} size={r.done ? 26 : 22} />}
      label={r.done ? t("set.resized") : t("set.resizing")}
      name={r.px === 0 ? t("set.sizeDefault") : `${r.px} px`}
    />
  );
}
