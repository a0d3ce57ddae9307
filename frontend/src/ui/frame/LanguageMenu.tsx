import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { LANGUAGES, languageLabel } from "../../i18n/languages";
import { useSettingsStore } from "../../stores/settings";
import { Icon } from "../kit/Icon";

export function LanguageMenu() {
  const { t } = useTranslation();
  const lang = useSettingsStore((s) => s.lang);
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return;
    const onDown = (e: PointerEvent) => {
      if (!box.current?.contains(e.target as Node)) setOpen(false);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") setOpen(false);
    };
    document.addEventListener("pointerdown", onDown);
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("pointerdown", onDown);
      document.removeEventListener("keydown", onKey);
    };
  }, [open]);

  return (
    <div className="lang-menu" ref={box}>
      <button
        type="button"
        className="top-btn lang-btn"
        aria-label={t("top.lang")}
        title={t("top.lang")}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen((v) => !v)}
      >
        <Icon name="globe" size={17} />
        <span className="top-btn-text">{languageLabel(lang)}</span>
      </button>
      {open && (
        <div className="menu" role="menu" aria-label={t("top.lang")}>
          {LANGUAGES.map((l) => (
            <button
              key={l.code}
              type="button"
              role="menuitemradio"
              aria-checked={l.code === lang}
              className="menu-item"
              lang={l.code}
              onClick={() => {
                useSettingsStore.getState().set({ lang: l.code });
                setOpen(false);
              }}
            >
              <span className="menu-check">
                {l.code === lang && <Icon name="check" size={15} />}
              </span>
              <span className="menu-label">{l.label}</span>
              <span className="menu-code mono">{l.code}</span>
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
