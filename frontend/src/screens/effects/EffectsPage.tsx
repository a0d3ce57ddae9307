import { useState } from "react";
import { useTranslation } from "react-i18next";
import { isDesktop } from "../../controller";
import { FX_CATEGORIES, FxCatalog, type FxCategory } from "../../fx";
import { useAppStore } from "../../stores/app";
import { useSettingsStore, type FxSettings } from "../../stores/settings";
import { Icon, Segmented, Switch } from "../../ui/kit";
import "../../styles/effects.css";
import { EffectsTile } from "./EffectsTile";
import { FX_PRESETS, FX_SLOTS, sameMix, withMix, type FxSlotName } from "./mixes";

function Head({ fx }: { fx: FxSettings }) {
  const { t } = useTranslation();
  const setFx = useSettingsStore((s) => s.setFx);
  const refused = useAppStore((s) => s.fxNeedsCompositor) && fx.enabled;
  return (
    <header className="fx-head">
      <div className="fx-head-text">
        <h1 className="t-page">{t("fx.title")}</h1>
        <p className="muted">{t(isDesktop ? "fx.descDesktop" : "fx.desc")}</p>
      </div>
      <div className="panel fx-power">
        <div className="fx-power-text">
          <b>{t("fx.enable")}</b>
          {refused ? (
            <span className="fx-refused t-small" role="alert">
              {t("fx.needsCompositor")}
            </span>
          ) : (
            <span className="muted t-small">{t(fx.enabled ? "fx.onNote" : "fx.offNote")}</span>
          )}
        </div>
        <Switch
          checked={fx.enabled}
          label={t("fx.enable")}
          onChange={(enabled) => setFx({ enabled })}
        />
      </div>
    </header>
  );
}

function MixArea({ fx }: { fx: FxSettings }) {
  const { t } = useTranslation();
  const setFx = useSettingsStore((s) => s.setFx);
  const palette = useSettingsStore((s) => s.palette);
  const applied = useAppStore((s) => s.status.applied);
  const mix = { trail: fx.trail ?? null, click: fx.click ?? null, screen: fx.screen ?? null };

  const save = () => {
    const { mixes, set } = useSettingsStore.getState();
    const next = withMix(mixes, mix);
    if (next !== mixes) set({ mixes: next });
    useAppStore.getState().toast(t("toast.mixSaved"), "sparkles");
  };

  return (
    <section className="fx-mix">
      <div className="fx-stage" data-fx-stage="">
        <EffectsTile layers={{ ...mix, k: fx.k, tint: fx.color === "theme" ? palette : null }} />
        <span className="fx-stage-hint">
          <Icon name="pointer" size={14} />
          {t("fx.stageHint")}
        </span>
      </div>
      <div className="panel fx-controls">
        <div className="fx-label">{t("fx.mix")}</div>
        {FX_SLOTS.map((slot) => {
          const id = mix[slot];
          return (
            <div key={slot} className={id ? "fx-slot" : "fx-slot is-empty"}>
              <span className="fx-slot-name muted">{t(`fx.slot.${slot}`)}</span>
              <span className="fx-slot-value">{id ? t(`fxn.${id}`) : t("fx.none")}</span>
              {id && (
                <button
                  type="button"
                  className="icon-btn"
                  aria-label={t("common.remove")}
                  title={t("common.remove")}
                  onClick={() => setFx({ [slot]: null })}
                >
                  <Icon name="x" size={14} />
                </button>
              )}
            </div>
          );
        })}
        <label className="fx-range">
          <span className="fx-label">{t("fx.intensity")}</span>
          <input
            type="range"
            min={0.4}
            max={1.6}
            step={0.1}
            value={fx.k}
            aria-label={t("fx.intensity")}
            onChange={(e) => setFx({ k: Number(e.currentTarget.value) })}
          />
          <span className="mono t-small">{fx.k.toFixed(1)}</span>
        </label>
        <div className="fx-row">
          <span className="fx-label">{t("fx.color")}</span>
          <Segmented
            label={t("fx.color")}
            value={fx.color}
            options={[
              { value: "auto", label: t("fx.colorAuto") },
              { value: "theme", label: t("fx.colorTheme") },
            ]}
            onChange={(color) => setFx({ color })}
          />
        </div>
        <button type="button" className="btn small fx-save" onClick={save}>
          <Icon name="plus" size={14} />
          {t("fx.saveMix")}
        </button>
        {fx.color === "theme" && !applied && (
          <p className="muted t-small fx-theme-note">{t("fx.themeNeedsCursor")}</p>
        )}
      </div>
    </section>
  );
}

function Presets({ fx }: { fx: FxSettings }) {
  const { t } = useTranslation();
  const setFx = useSettingsStore((s) => s.setFx);
  const mix = { trail: fx.trail ?? null, click: fx.click ?? null, screen: fx.screen ?? null };
  return (
    <section className="fx-presets">
      <div className="fx-label">{t("fx.presets")}</div>
      <div className="fx-preset-row">
        {FX_PRESETS.map((p) => (
          <button
            key={p.id}
            type="button"
            className="chip fx-preset"
            aria-pressed={fx.enabled && sameMix(p, mix)}
            onClick={() =>
              setFx({ enabled: true, trail: p.trail, click: p.click, screen: p.screen })
            }
          >
            <span className="fx-swatch" data-preset={p.id} aria-hidden="true" />
            {t(`mix.${p.id}`)}
          </button>
        ))}
      </div>
    </section>
  );
}

function Catalogue({ fx }: { fx: FxSettings }) {
  const { t } = useTranslation();
  const setFx = useSettingsStore((s) => s.setFx);
  const [tab, setTab] = useState<FxSlotName>("trail");
  const [cat, setCat] = useState<"all" | FxCategory>("all");
  const list = FxCatalog[tab];
  const cats = FX_CATEGORIES.filter((c) => list.some((e) => e.cat === c));
  const shown = list.filter((e) => cat === "all" || e.cat === cat);

  const choose = (id: string) => {
    if (fx.enabled && fx[tab] === id) setFx({ [tab]: null });
    else setFx({ enabled: true, [tab]: id });
  };

  return (
    <section className="fx-catalogue">
      <div className="tabs fx-tabs" role="tablist">
        {FX_SLOTS.map((slot) => (
          <button
            key={slot}
            type="button"
            role="tab"
            aria-selected={slot === tab}
            onClick={() => {
              setTab(slot);
              setCat("all");
            }}
          >
            {t(`fx.tab.${slot}`)} <span className="mono fx-count">{FxCatalog[slot].length}</span>
          </button>
        ))}
      </div>
      <div className="chips fx-chips">
        <button
          type="button"
          className="chip"
          aria-pressed={cat === "all"}
          onClick={() => setCat("all")}
        >
          {t("cat.all")}
        </button>
        {cats.map((c) => (
          <button
            key={c}
            type="button"
            className="chip"
            aria-pressed={cat === c}
            onClick={() => setCat(c)}
          >
            {t(`fxcat.${c}`)}
          </button>
        ))}
        <span className="muted t-small fx-tile-hint">{t("fx.tileHint")}</span>
      </div>
      <div className="fx-grid">
        {shown.map((e) => {
          const on = fx[tab] === e.id;
          return (
            <button
              key={`${tab}:${e.id}`}
              type="button"
              className="fxcard"
              data-fx={e.id}
              aria-pressed={on}
              onClick={() => choose(e.id)}
            >
              <span className="fxcard-prev" data-fx-stage="">
                <EffectsTile layers={{ [tab]: e.id, k: 0.9 }} />
                {on && (
                  <span className="fx-check">
                    <Icon name="check" size={14} />
                  </span>
                )}
              </span>
              <span className="fxcard-name">{t(`fxn.${e.id}`)}</span>
              <span className="fxcard-cat muted t-small">{t(`fxcat.${e.cat}`)}</span>
            </button>
          );
        })}
      </div>
    </section>
  );
}

function Performance({ fx }: { fx: FxSettings }) {
  const { t } = useTranslation();
  const setFx = useSettingsStore((s) => s.setFx);
  return (
    <section className="fx-perf">
      <div className="fx-label">{t("fx.perf")}</div>
      <div className="panel fx-row fx-perf-row">
        <span>{t("fx.fps")}</span>
        <Segmented
          label={t("fx.fps")}
          value={fx.fps}
          options={[
            { value: 30, label: "30" },
            { value: 60, label: "60" },
          ]}
          onChange={(fps) => setFx({ fps })}
        />
      </div>
    </section>
  );
}

/** Cursor effects: switch them on and off, compose a trail, a click and a screen effect. */
export function EffectsPage() {
  const fx = useSettingsStore((s) => s.fx);
  return (
    <div className="fx-page">
      <Head fx={fx} />
      <MixArea fx={fx} />
      <Presets fx={fx} />
      <Catalogue fx={fx} />
      <Performance fx={fx} />
    </div>
  );
}
