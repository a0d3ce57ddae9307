import { useEffect, useRef } from "react";
import { useTranslation } from "react-i18next";
import { closeWindow, minimizeWindow, toggleMaximizeWindow } from "../../controller/window";
import { useAppStore } from "../../stores/app";
import { useNavStore, currentRoute } from "../../stores/nav";
import { useSettingsStore } from "../../stores/settings";
import { Icon } from "../kit/Icon";
import { onDragRegionPointerDown } from "./drag";
import { LanguageMenu } from "./LanguageMenu";
import { useIsDark } from "./useIsDark";

export function TopBar() {
  const { t } = useTranslation();
  const index = useNavStore((s) => s.index);
  const last = useNavStore((s) => s.stack.length - 1);
  const q = useAppStore((s) => s.discover.q);
  const os = useAppStore((s) => s.info.os);
  const dark = useIsDark();
  const search = useRef<HTMLInputElement>(null);
  const mac = os === "mac";

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if ((e.ctrlKey || e.metaKey) && !e.altKey && e.key.toLowerCase() === "k") {
        e.preventDefault();
        search.current?.focus();
        search.current?.select();
      }
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, []);

  const onSearch = (text: string) => {
    useAppStore.getState().patch({ discover: { tag: null, q: text, sort: "new" } });
    const nav = useNavStore.getState();
    if (text.trim() !== "" && currentRoute(nav).name !== "discover") nav.go({ name: "discover" });
  };

  return (
    <header className="top" data-drag-region onPointerDown={onDragRegionPointerDown}>
      <div className="top-hist">
        <button
          type="button"
          className="icon-btn"
          aria-label={t("top.back")}
          title={t("top.back")}
          disabled={index <= 0}
          onClick={() => useNavStore.getState().back()}
        >
          <Icon name="left" />
        </button>
        <button
          type="button"
          className="icon-btn"
          aria-label={t("top.forward")}
          title={t("top.forward")}
          disabled={index >= last}
          onClick={() => useNavStore.getState().forward()}
        >
          <Icon name="right" />
        </button>
      </div>
      <label className="search">
        <Icon name="search" size={16} />
        <span className="visually-hidden">{t("search.ph")}</span>
        <input
          ref={search}
          type="search"
          placeholder={t("search.ph")}
          autoComplete="off"
          spellCheck={false}
          value={q}
          onChange={(e) => onSearch(e.currentTarget.value)}
        />
        <kbd className="search-key mono">{mac ? "⌘K" : "Ctrl K"}</kbd>
      </label>
      <div className="top-right">
        <button
          type="button"
          className="top-btn"
          title={t("support.title")}
          onClick={() => useAppStore.getState().patch({ modal: "support" })}
        >
          <Icon name="headset" size={17} />
          <span className="top-btn-text">{t("support.title")}</span>
        </button>
        <LanguageMenu />
        <button
          type="button"
          className="icon-btn theme-btn"
          aria-label={dark ? t("top.toLight") : t("top.toDark")}
          title={dark ? t("top.toLight") : t("top.toDark")}
          onClick={() => useSettingsStore.getState().set({ theme: dark ? "light" : "dark" })}
        >
          <Icon name={dark ? "sun" : "moon"} />
        </button>
        {!mac && (
          <div className="win-btns">
            <button
              type="button"
              className="win-btn"
              aria-label={t("win.minimize")}
              title={t("win.minimize")}
              onClick={() => void minimizeWindow()}
            >
              <Icon name="minus" size={16} />
            </button>
            <button
              type="button"
              className="win-btn"
              aria-label={t("win.maximize")}
              title={t("win.maximize")}
              onClick={() => void toggleMaximizeWindow()}
            >
              <Icon name="square" size={14} />
            </button>
            <button
              type="button"
              className="win-btn close"
              aria-label={t("common.close")}
              title={t("common.close")}
              onClick={() => void closeWindow()}
            >
              <Icon name="x" size={16} />
            </button>
          </div>
        )}
      </div>
    </header>
  );
}
