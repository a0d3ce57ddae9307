import { useCallback, useEffect, useRef, useState, type PointerEvent } from "react";
import { useTranslation } from "react-i18next";
import { loadCaptcha } from "../../controller/session";
import { errorText } from "../../i18n/errors";
import { Icon } from "./Icon";
import { Spinner } from "./controls";

export interface Captcha {
  captchaId: unknown;
  background: string;
  piece: string;
  width: number;
  height: number;
  pieceSize: number;
  pieceY: number;
}

export interface CaptchaAnswer {
  captchaId: unknown;
  captchaX: number;
  captchaTrack: [number, number][];
}

export type CaptchaState = "loading" | "ready" | "dragging" | "checking" | "fail" | "error";

export const TRACK_MAX = 600;
const SAMPLE_MS = 16;
const MIN_SLIDE = 2;
const RETRY_MS = 900;

/**
 * The pointer track of one slide: samples at most one point per 16 ms while moving, always
 * records the release, and keeps the last 600 points. The server decides whether it fits.
 */
export class SlideTrack {
  readonly points: [number, number][] = [[0, 0]];
  private last: number;
  constructor(private readonly start: number) {
    this.last = start;
  }

  move(now: number, x: number): void {
    if (now - this.last < SAMPLE_MS) return;
    this.last = now;
    this.points.push([Math.round(now - this.start), Math.round(x)]);
  }

  release(now: number, x: number): [number, number][] {
    this.points.push([Math.round(now - this.start), Math.round(x)]);
    return this.points.slice(-TRACK_MAX);
  }
}

export function SliderCaptcha({
  onSolved,
}: {
  onSolved: (answer: CaptchaAnswer) => Promise<boolean>;
}) {
  const { t } = useTranslation();
  const [state, setState] = useState<CaptchaState>("loading");
  const [puzzle, setPuzzle] = useState<Captcha | null>(null);
  const [error, setError] = useState("");
  const [x, setX] = useState(0);
  const drag = useRef<{ pointerX: number; t0: number; track: SlideTrack } | null>(null);
  const alive = useRef(true);
  const seq = useRef(0);

  const load = useCallback(() => {
    const mine = ++seq.current;
    setState("loading");
    setX(0);
    loadCaptcha()
      .then((d) => {
        if (!alive.current || mine !== seq.current) return;
        setPuzzle(d as unknown as Captcha);
        setState("ready");
      })
      .catch((e: unknown) => {
        if (!alive.current || mine !== seq.current) return;
        setError(errorText(e));
        setState("error");
      });
  }, []);

  useEffect(() => {
    alive.current = true;
    load();
    return () => {
      alive.current = false;
    };
  }, [load]);

  const width = puzzle?.width ?? 320;
  const height = puzzle?.height ?? 180;
  const piece = puzzle?.pieceSize ?? 56;
  const travel = Math.max(0, width - piece);
  const clamp = (v: number) => Math.min(Math.max(v, 0), travel);

  const onDown = (e: PointerEvent<HTMLButtonElement>) => {
    if (state !== "ready" || !puzzle) return;
    e.currentTarget.setPointerCapture?.(e.pointerId);
    const t0 = performance.now();
    drag.current = { pointerX: e.clientX, t0, track: new SlideTrack(t0) };
    setState("dragging");
  };
  const onMove = (e: PointerEvent<HTMLButtonElement>) => {
    const d = drag.current;
    if (!d) return;
    const nx = clamp(e.clientX - d.pointerX);
    setX(nx);
    d.track.move(performance.now(), nx);
  };
  const onUp = (e: PointerEvent<HTMLButtonElement>) => {
    const d = drag.current;
    if (!d || !puzzle) return;
    drag.current = null;
    const nx = clamp(e.clientX - d.pointerX);
    const track = d.track.release(performance.now(), nx);
    if (nx < MIN_SLIDE) {
      setX(0);
      setState("ready");
      return;
    }
    setX(nx);
    setState("checking");
    const mine = seq.current;
    onSolved({ captchaId: puzzle.captchaId, captchaX: Math.round(nx), captchaTrack: track }).then(
      (done) => {
        if (done || !alive.current || mine !== seq.current) return;
        setState("fail");
        window.setTimeout(() => {
          if (alive.current && mine === seq.current) load();
        }, RETRY_MS);
      },
      () => {
        if (alive.current && mine === seq.current) setState("fail");
      },
    );
  };
  const onCancel = () => {
    drag.current = null;
    setX(0);
    setState("ready");
  };

  const tip =
    state === "fail" ? t("auth.captchaFailed") : state === "error" ? error : t("auth.captchaHint");
  return (
    <div className={`captcha ${state}`} role="group" aria-label={t("auth.captchaTitle")}>
      <div className="captcha-pic" style={{ width, height }}>
        {state === "loading" ? (
          <Spinner size={22} />
        ) : state === "error" || !puzzle ? null : (
          <>
            <img className="captcha-bg" src={puzzle.background} alt="" draggable={false} />
            <img
              className="captcha-piece"
              src={puzzle.piece}
              alt=""
              draggable={false}
              style={{ left: x, top: puzzle.pieceY, width: piece, height: piece }}
            />
          </>
        )}
        <button
          type="button"
          className="icon-btn captcha-refresh"
          aria-label={t("auth.captchaRefresh")}
          title={t("auth.captchaRefresh")}
          disabled={state === "checking" || state === "dragging"}
          onClick={load}
        >
          <Icon name="refresh" size={15} />
        </button>
      </div>
      <div className="captcha-track" style={{ width }}>
        <div className="captcha-fill" style={{ width: x + piece / 2 }} />
        <span className="captcha-tip" role={state === "error" ? "alert" : undefined}>
          {tip}
        </span>
        <button
          type="button"
          className="captcha-handle"
          style={{ left: x, width: piece }}
          disabled={state !== "ready" && state !== "dragging"}
          onPointerDown={onDown}
          onPointerMove={onMove}
          onPointerUp={onUp}
          onPointerCancel={onCancel}
          aria-label={t("auth.captchaHint")}
        >
          {state === "checking" ? <Spinner size={16} /> : <Icon name="arrowR" size={18} />}
        </button>
      </div>
    </div>
  );
}
