import { useEffect, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import {
  checkUpdate,
  isDesktop,
  openSite,
  restoreCursors,
  setCursorSize,
  SITE_NAME,
  SIZE_OPTIONS,
  nearestSizePx,
  trayState,
} from "../../controller";
import type { AppInfo, TrayState } from "../../bridge/types";
import { LANGUAGES } from "../../i18n";
import { useAppStore } from "../../stores/app";
import { useNavStore } from "../../stores/nav";
import { useSettingsStore, type Lang, type Theme } from "../../stores/settings";
import type { PageProps } from "../../ui/frame/routes";
import { Segmented, Switch } from "../../ui/kit/controls";
import { Icon } from "../../ui/kit/Icon";
import "../../styles/settings.css";

/**
 * The about block's system line: the system the app runs on as the shell names it, else the os
 * name and its version; then the architecture; those known.
 */
export function systemLine(info: Pick<AppInfo, "os" | "osVersion" | "arch" | "system">): string {
  const os = info.os === "mac" ? "macOS" : info.os === "win" ? "Windows" : "Linux";
  const system = info.system || [os, info.osVersion].filter((p) => !!p).join(" · ");
  return [system, info.arch].filter((p) => !!p).join(" · ");
}

export function SettingsRow({
  title,
  desc,
  note,
  children,
}: {
  title: string;
  desc?: string;
  /** A second line in the system's own words (the reason a desktop feature is missing). */
  note?: string;
  children?: ReactNode;
}) {
  return (
    <div className="set-row">
      <div className="set-row-text">
        <div className="set-row-title">{title}</div>
        {desc && <div className="set-row-desc muted">{desc}</div>}
        {note && <div className="set-row-note muted">{note}</div>}
      </div>
      <div className="set-row-control">{children}</div>
    </div>
  );
}

function Group({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="panel set-group">
      <h2 className="set-group-title">{title}</h2>
      {children}
    </section>
  );
}

/** The tray as the shell built it; until it answers, a tray is assumed. */
function useTrayState(): TrayState {
  const [tray, setTray] = useState<TrayState>({ present: true, reason: null });
  useEffect(() => {
    let live = true;
    void trayState().then((s) => live && setTray(s));
    return () => {
      live = false;
    };
  }, []);
  return tray;
}

export function SettingsPage(_props: PageProps) {
  const { t } = useTranslation();
  const lang = useSettingsStore((s) => s.lang);
  const theme = useSettingsStore((s) => s.theme);
  const closeToTray = useSettingsStore((s) => s.closeToTray);
  const fx = useSettingsStore((s) => s.fx);
  const info = useAppStore((s) => s.info);
  const scale = useAppStore((s) => s.status.scale);
  const applied = useAppStore((s) => s.status.applied);
  const resizing = useAppStore((s) => s.resizing);
  const set = useSettingsStore.getState().set;
  const tray = useTrayState();
  const go = useNavStore.getState().go;
  const sizeOptions = SIZE_OPTIONS.map((px) => ({
    value: px as number,
    label: px === 0 ? t("set.sizeDefault") : String(px),
  }));

  return (
    <div className="set-page">
      <h1 className="t-page">{t("nav.settings")}</h1>
      <Group title={t("set.general")}>
        <SettingsRow title={t("set.language")} desc={t("set.languageDesc")}>
          <select
            className="field set-select"
            aria-label={t("set.language")}
            value={lang}
            onChange={(e) => set({ lang: e.currentTarget.value as Lang })}
          >
            {LANGUAGES.map((l) => (
              <option key={l.code} value={l.code}>
                {l.label}
              </option>
            ))}
          </select>
        </SettingsRow>
        <SettingsRow title={t("set.appearance")}>
          <Segmented<Theme>
            label={t("set.appearance")}
            value={theme}
            options={[
              { value: "light", label: t("set.light") },
              { value: "dark", label: t("set.dark") },
              { value: "system", label: t("set.system") },
            ]}
            onChange={(v) => set({ theme: v })}
          />
        </SettingsRow>
        {isDesktop && (
          <SettingsRow
            title={t("set.closeAction")}
            desc={tray.present ? t("set.closeDesc") : t("set.noTray")}
            note={tray.present ? undefined : (tray.reason ?? undefined)}
          >
            <Segmented
              label={t("set.closeAction")}
              value={closeToTray && tray.present ? "tray" : "quit"}
              disabled={!tray.present}
              options={[
                { value: "tray", label: t("set.toTray") },
                { value: "quit", label: t("set.quit") },
              ]}
              onChange={(v) => set({ closeToTray: v === "tray" })}
            />
          </SettingsRow>
        )}
      </Group>
      <Group title={t("set.cursor")}>
        {isDesktop && (info.os === "win" || info.os === "mac") && (
          <SettingsRow
            title={t("set.sysSize")}
            desc={t(info.os === "win" ? "set.sysSizeWin" : "set.sysSizeDesc")}
          >
            <Segmented
              label={t("set.sysSize")}
              value={nearestSizePx(scale ?? 1)}
              options={sizeOptions}
              disabled={resizing !== null && !resizing.done}
              onChange={(px) => void setCursorSize(px)}
            />
          </SettingsRow>
        )}
        <SettingsRow title={t("side.restore")} desc={t("set.restoreDesc")}>
          <button
            type="button"
            className="btn small"
            disabled={applied === null}
            onClick={() => void restoreCursors()}
          >
            {t("side.restore")}
          </button>
        </SettingsRow>
      </Group>
      <Group title={t("set.effects")}>
        <SettingsRow title={t("fx.enable")} desc={isDesktop ? t("fx.descDesktop") : undefined}>
          <Switch
            checked={fx.enabled}
            label={t("fx.enable")}
            onChange={(enabled) => useSettingsStore.getState().setFx({ enabled })}
          />
        </SettingsRow>
        <SettingsRow title={t("fx.fps")}>
          <Segmented<number>
            label={t("fx.fps")}
            value={fx.fps}
            options={[
              { value: 30, label: "30" },
              { value: 60, label: "60" },
            ]}
            onChange={(v) => useSettingsStore.getState().setFx({ fps: v as 30 | 60 })}
          />
        </SettingsRow>
      </Group>
      <Group title={t("set.about")}>
        <SettingsRow title={t("set.version")} desc={systemLine(info)}>
          <span className="mono set-version">{info.version}</span>
        </SettingsRow>
        {isDesktop && (
          <SettingsRow title={t("set.check")}>
            <button type="button" className="btn small" onClick={() => void checkUpdate(true)}>
              <Icon name="refresh" size={14} />
              {t("set.check")}
            </button>
          </SettingsRow>
        )}
        <SettingsRow title={t("set.website")}>
          <button
            type="button"
            className="btn small"
            onClick={() =>
              void openSite().catch(() => useAppStore.getState().toast(t("err.failed"), "x"))
            }
          >
            <Icon name="external" size={14} />
            {SITE_NAME}
          </button>
        </SettingsRow>
        {(["user-agreement", "privacy-policy"] as const).map((id) => (
          <SettingsRow key={id} title={t(`doc.${id}`)}>
            <button
              type="button"
              className="btn small"
              data-doc={id}
              onClick={() => go({ name: "doc", id })}
            >
              {t("set.view")}
              <Icon name="right" size={14} />
            </button>
          </SettingsRow>
        ))}
      </Group>
    </div>
  );
}
