import { useEffect, useState, type PointerEvent } from "react";
import { useTranslation } from "react-i18next";
import { imageUrl } from "../../api/image";
import {
  TRYON_KEYS,
  clearTryOnScope,
  loadTryOnFrames,
  setTryOnScope,
} from "../../controller/tryon";
import { pickState, type SkinState, type ViewPlatform } from "../../stores/cursorTables";
import { Segmented, Spinner } from "../../ui/kit/controls";

export type FitBackground = "light" | "dark" | "wall";

/** The role key an element of the stage wears: its own mark, a link or button, else arrow. */
export function keyUnder(target: Element | null, stage: Element): string {
  for (let el = target; el && el !== stage; el = el.parentElement) {
    const c = el.getAttribute("data-c");
    if (c) return c;
    if (el.matches("a, button")) return "hand";
  }
  return "arrow";
}

export function FittingRoom({
  id,
  platform,
  states,
  px,
}: {
  id: string;
  platform: ViewPlatform;
  states: SkinState[];
  px: number;
}) {
  const { t, i18n } = useTranslation();
  const [ready, setReady] = useState(false);
  const [bg, setBg] = useState<FitBackground>("light");
  const [under, setUnder] = useState("arrow");

  useEffect(() => {
    let alive = true;
    setReady(false);
    loadTryOnFrames(`${id}|${platform}`, states, TRYON_KEYS, px)
      .then((frames) => {
        if (!alive) return;
        setTryOnScope("fit", "#fit", frames, states, px);
        setReady(true);
      })
      .catch(() => {});
    return () => {
      alive = false;
      clearTryOnScope("fit");
    };
  }, [id, platform, px, states]);

  const onOver = (e: PointerEvent<HTMLDivElement>) =>
    setUnder(keyUnder(e.target as Element, e.currentTarget));
  const now = pickState(states, under);
  const sep = /^(zh|ja)/.test(i18n.language) ? "：" : ": ";
  const mac = platform === "mac";
  const chips = mac ? ["copy", "alias", "zoomOut"] : ["up", "pin", "person"];

  return (
    <section className="fitting">
      <div className="fit-head">
        <div>
          <h2 className="sec-title">{t("det.fitting")}</h2>
          <p className="muted sec-sub">{t("det.fittingHint")}</p>
        </div>
        <Segmented
          label={t("det.fitting")}
          value={bg}
          options={[
            { value: "light", label: t("det.bgLight") },
            { value: "dark", label: t("det.bgDark") },
            { value: "wall", label: t("det.bgWall") },
          ]}
          onChange={(v) => setBg(v as FitBackground)}
        />
      </div>
      <div
        id="fit"
        className={`fit bg-${bg}`}
        data-ready={ready ? "1" : undefined}
        onPointerOver={onOver}
        onPointerLeave={() => setUnder("arrow")}
      >
        <div className="fit-win">
          <div className="fit-bar" data-c="move">
            {mac && (
              <span className="fit-lights" aria-hidden="true">
                <i />
                <i />
                <i />
              </span>
            )}
            <span className="fit-bar-title">{t("fit.title")}</span>
            <span className="fit-bar-hint">{t("fit.drag")}</span>
          </div>
          <div className="fit-body">
            <div className="fit-left">
              <div className="fit-btns">
                <button type="button" className="fit-btn primary">
                  {t("fit.save")}
                </button>
                <button type="button" className="fit-btn" aria-disabled="true" data-c="no">
                  {t("fit.delete")}
                </button>
                {!mac && (
                  <span className="fit-btn busy" data-c="appStarting">
                    <Spinner size={12} />
                    {t("fit.syncing")}
                  </span>
                )}
                <span className="fit-btn busy" data-c="wait">
                  <Spinner size={12} />
                  {t("fit.exporting")}
                </span>
                <span className="fit-help" data-c="help">
                  ?
                </span>
              </div>
              <p className="fit-text" data-c="ibeam">
                {t("fit.text")}
              </p>
              {/* Beside the paragraph, not in it: inside, the text cursor would win over the
                  link's hand (the children of a marked element wear its state). */}
              <a href="#fit" className="fit-link" onClick={(e) => e.preventDefault()}>
                {t("fit.link")}
              </a>
            </div>
            <div className="fit-right">
              <div className="fit-pad" data-c="crosshair">
                {t("fit.canvas")}
              </div>
              <div className="fit-pad" data-c={mac ? "zoomIn" : "pen"}>
                {mac ? t("fit.photo") : t("fit.ink")}
              </div>
            </div>
          </div>
          <div className="fit-chips">
            {chips.map((k) => (
              <span key={k} className="fit-chip" data-c={k}>
                {t(`state.${k}`)}
              </span>
            ))}
            <span className="fit-chip" data-c="nwse">
              {t("fit.resize")}
            </span>
          </div>
          <i className="fit-edge e-r" data-c="we" />
          <i className="fit-edge e-b" data-c="ns" />
          <i className="fit-edge e-br" data-c="nwse" />
          <i className="fit-edge e-bl" data-c="nesw" />
        </div>
        <div className="fit-status">
          {!ready || !now ? (
            <>
              <Spinner size={14} />
              {t("det.loadingTry")}
            </>
          ) : (
            <>
              <img src={imageUrl(now.url, 64)} alt="" />
              <span>
                {t("det.now")}
                {sep}
                {t(`state.${now.key}`)} <span className="mono">{now.sys}</span>
              </span>
            </>
          )}
        </div>
        <div className="fit-size mono">{px} px</div>
      </div>
    </section>
  );
}
