import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { imageUrl } from "../../api/image";
import { applySkin } from "../../controller";
import { clearTryOnScope, loadTryOnFrames, setTryOnScope } from "../../controller/tryon";
import { useAppStore } from "../../stores/app";
import { skinStates, viewPlatform, type SkinState } from "../../stores/cursorTables";
import { useNavStore } from "../../stores/nav";
import { useSettingsStore } from "../../stores/settings";
import { Icon } from "../../ui/kit/Icon";
import { Spinner } from "../../ui/kit/controls";
import { formatCompact, formatDate } from "../../ui/kit/format";
import { EffectsTile } from "../effects/EffectsTile";
import { fetchDetail, type CardItem } from "../shared/cards";

export interface HeroSlide {
  item: CardItem;
  label: string;
}

export const HERO_THEMES = [
  {
    c1: "#0A2766",
    c2: "#1C55E8",
    glow: "rgba(120,205,255,.55)",
    trail: "stardust",
    click: "hearts",
  },
  {
    c1: "#22102F",
    c2: "#4A1C5C",
    glow: "rgba(255,122,26,.45)",
    trail: "fireflies",
    click: "burst",
  },
  { c1: "#0B3B3A", c2: "#11806F", glow: "rgba(150,255,214,.45)", trail: "comet", click: "ripple" },
] as const;

export const SLIDE_MS = 6000;
const HERO_KEYS = ["arrow", "hand"] as const;
const STRIP_KEYS = ["arrow", "hand", "wait", "help"];

export function HomeHero({ slides }: { slides: HeroSlide[] }) {
  const { t, i18n } = useTranslation();
  const [index, setIndex] = useState(0);
  const [hover, setHover] = useState(false);
  const [focusIn, setFocusIn] = useState(false);
  const [states, setStates] = useState<SkinState[]>([]);
  const budget = useRef<{ slide: number; left: number }>({ slide: -1, left: SLIDE_MS });
  const n = slides.length;
  const slide = slides[((index % n) + n) % n];
  const theme = HERO_THEMES[((index % 3) + 3) % 3];
  const id = String(slide.item.id);
  const name = String(slide.item.name ?? "");
  // The store's `seen` also covers a window that the shell hid or minimised.
  const seen = useAppStore((s) => s.seen);
  const paused = hover || focusIn || !seen;
  const auto = n >= 2;

  const applied = useAppStore((s) => s.status.applied?.id === id);
  const applying = useAppStore((s) => s.applying?.id === id);
  const fx = useSettingsStore((s) => s.fx);
  const paired = fx.enabled && fx.trail === theme.trail && fx.click === theme.click;

  useEffect(() => {
    for (const s of slides) new Image().src = imageUrl(s.item.coverUrl, 1000);
  }, [slides]);

  // The slide's cursors worn on the stage.
  useEffect(() => {
    let alive = true;
    setStates([]);
    const platform = viewPlatform();
    fetchDetail(id)
      .then(async (d) => {
        const list = skinStates(d, platform);
        if (!alive) return;
        setStates(list);
        const frames = await loadTryOnFrames(`${id}|${platform}`, list, HERO_KEYS, 48);
        if (alive) setTryOnScope("hero", "#hero-stage", frames, list, 48, HERO_KEYS);
      })
      .catch(() => {});
    return () => {
      alive = false;
      clearTryOnScope("hero");
    };
  }, [id]);

  // Auto-advance with a per-slide budget that pausing keeps.
  const shown = ((index % n) + n) % n;
  useEffect(() => {
    if (!auto || paused) return;
    if (budget.current.slide !== shown) budget.current = { slide: shown, left: SLIDE_MS };
    const started = Date.now();
    const timer = setTimeout(() => setIndex((i) => i + 1), budget.current.left);
    return () => {
      clearTimeout(timer);
      budget.current.left = Math.max(0, budget.current.left - (Date.now() - started));
    };
  }, [auto, paused, shown]);

  const step = (d: number) => setIndex((i) => (((i + d) % n) + n) % n);
  const strip = STRIP_KEYS.map((k) => states.find((s) => s.key === k)).filter(
    Boolean,
  ) as SkinState[];
  const meta = [
    slide.item.nickName ?? "",
    typeof slide.item.downloadCount === "number"
      ? t("common.downloadsN", {
          n: formatCompact(slide.item.downloadCount, i18n.language),
          count: slide.item.downloadCount,
        })
      : "",
    formatDate(slide.item.onShelfDate ?? null, i18n.language),
  ].filter((s) => s !== "");

  return (
    <section
      className={`hero${paused ? " paused" : ""}${auto ? " auto" : ""}`}
      style={{ "--h1": theme.c1, "--h2": theme.c2, "--hg": theme.glow } as React.CSSProperties}
      onPointerEnter={() => setHover(true)}
      onPointerLeave={() => setHover(false)}
      onFocus={(e) => setFocusIn(e.target.matches(":focus-visible"))}
      onBlur={(e) => {
        if (!e.currentTarget.contains(e.relatedTarget as Node | null)) setFocusIn(false);
      }}
    >
      <div className="hero-copy" key={`copy-${shown}`}>
        <span className="hero-badge">
          <Icon name="sparkles" size={14} />
          {slide.label}
        </span>
        <h1 className="hero-title">{name}</h1>
        <div className="hero-meta">
          {meta.map((m, i) => (
            <span key={i}>{m}</span>
          ))}
        </div>
        <div className="hero-actions">
          <button
            type="button"
            className="btn primary large"
            disabled={applying}
            onClick={() => {
              if (!applied) void applySkin({ id, name, cover: slide.item.coverUrl ?? null });
            }}
          >
            {applying ? <Spinner /> : applied ? <Icon name="check" /> : null}
            {applied ? t("common.inUse") : t("common.applySystem")}
          </button>
          <button
            type="button"
            className="btn ghost large hero-ghost"
            onClick={() => useNavStore.getState().go({ name: "detail", id })}
          >
            {t("common.details")}
          </button>
        </div>
        <div className="hero-pair">
          <span>{t("home.pairWith")}</span>
          <button
            type="button"
            className={`chip hero-chip${paired ? " on" : ""}`}
            aria-pressed={paired}
            onClick={() =>
              useSettingsStore
                .getState()
                .setFx({ enabled: true, trail: theme.trail, click: theme.click })
            }
          >
            <Icon name="sparkles" size={14} />
            {t(`fxn.${theme.trail}`)} + {t(`fxn.${theme.click}`)}
          </button>
        </div>
        <div className="hero-nav">
          <button
            type="button"
            className="icon-btn"
            aria-label={t("top.back")}
            title={t("top.back")}
            onClick={() => step(-1)}
          >
            <Icon name="left" size={16} />
          </button>
          <div className="hero-dots">
            {slides.map((s, i) => (
              <button
                key={String(s.item.id)}
                type="button"
                className={`hero-dot${i === shown ? " on" : ""}`}
                aria-label={String(s.item.name ?? "")}
                aria-current={i === shown}
                onClick={() => setIndex(i)}
              >
                <span />
              </button>
            ))}
          </div>
          <button
            type="button"
            className="icon-btn"
            aria-label={t("top.forward")}
            title={t("top.forward")}
            onClick={() => step(1)}
          >
            <Icon name="right" size={16} />
          </button>
        </div>
      </div>
      <div id="hero-stage" className="hero-stage" data-fx-stage="">
        <img
          key={`cover-${shown}`}
          src={imageUrl(slide.item.coverUrl, 1000)}
          alt=""
          draggable={false}
        />
        <EffectsTile layers={{ trail: theme.trail, click: theme.click, k: 1 }} auto={false} />
        {strip.length > 0 && (
          <div className="hero-strip">
            {strip.map((s) => (
              <img key={s.key} src={imageUrl(s.url, 96)} alt="" draggable={false} />
            ))}
          </div>
        )}
        <span className="hero-hint">
          <Icon name="pointer" size={14} />
          {t("common.tryHere")}
        </span>
      </div>
    </section>
  );
}
