import { useTranslation } from "react-i18next";
import { useSettingsStore } from "../../stores/settings";
import { EffectsTile } from "../effects/EffectsTile";

export const FX_PAIRS: readonly [string, string][] = [
  ["stardust", "ripple"],
  ["comet", "hearts"],
  ["petals", "burst"],
  ["bubbles", "combo"],
  ["paws", "hearts"],
  ["snowflake", "ripple"],
];

/** The same skin always gets the same pair: h = h × 31 + UTF-16 code, unsigned 32-bit. */
export function pairFor(id: string): [string, string] {
  let h = 0;
  for (let i = 0; i < id.length; i++) h = (Math.imul(h, 31) + id.charCodeAt(i)) >>> 0;
  return FX_PAIRS[h % FX_PAIRS.length];
}

export function MatchingEffectsCard({ id }: { id: string }) {
  const { t } = useTranslation();
  const fx = useSettingsStore((s) => s.fx);
  const [trail, click] = pairFor(id);
  const rows: ["trail" | "click", string][] = [
    ["trail", trail],
    ["click", click],
  ];
  return (
    <div className="panel pair-card">
      <h3 className="pair-title">{t("det.pairFx")}</h3>
      <p className="muted pair-desc">{t("det.pairDesc")}</p>
      {rows.map(([slot, name]) => {
        const on = fx.enabled && fx[slot] === name;
        return (
          <div key={slot} className="pair-row">
            <span className="pair-prev" data-fx-stage="" aria-hidden="true">
              <EffectsTile layers={{ [slot]: name, k: 0.9 }} />
            </span>
            <span className="pair-text">
              <span className="pair-name">{t(`fxn.${name}`)}</span>
              <span className="muted pair-slot">{t(`fx.slot.${slot}`)}</span>
            </span>
            <button
              type="button"
              className={`btn small${on ? " on" : ""}`}
              onClick={() => useSettingsStore.getState().setFx({ enabled: true, [slot]: name })}
            >
              {on ? t("det.fxActive") : t("det.useFx")}
            </button>
          </div>
        );
      })}
    </div>
  );
}
