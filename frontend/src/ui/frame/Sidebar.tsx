import { useTranslation } from "react-i18next";
import { imageUrl } from "../../api/image";
import { isDesktop } from "../../controller";
import { applySkin, restoreCursors, setCursorSize } from "../../controller/cursor";
import { SIZE_OPTIONS, nearestSizePx } from "../../controller/size";
import { useAppStore } from "../../stores/app";
import { useNavStore, currentRoute, type Route } from "../../stores/nav";
import { useSettingsStore } from "../../stores/settings";
import { Avatar } from "../kit/avatar";
import { Segmented, Spinner, Switch } from "../kit/controls";
import { Icon } from "../kit/Icon";
import logoUrl from "../assets/logo.png";
import { onDragRegionPointerDown } from "./drag";
import { NAV_GROUPS, navGroupOf } from "./nav";

export function Sidebar() {
  return (
    <aside className="side" data-drag-region onPointerDown={onDragRegionPointerDown}>
      <div className="brand" data-drag-region>
        <img className="brand-logo" src={logoUrl} alt="" width={30} height={30} draggable={false} />
        <BrandName />
      </div>
      <SideNav />
      <div className="side-fill" data-drag-region />
      <CurrentCursor />
      <SizeRow />
      <FxRow />
      <AccountRow />
    </aside>
  );
}

function BrandName() {
  const { t } = useTranslation();
  return <span className="brand-name">{t("app.name")}</span>;
}

function SideNav() {
  const { t } = useTranslation();
  const current = useNavStore((s) => navGroupOf(currentRoute(s)));
  return (
    <nav className="side-nav">
      {NAV_GROUPS.map((g) => (
        <div className="nav-group" key={g.id}>
          <div className="nav-head">{t(`side.${g.id}`)}</div>
          {g.items.map((item) => (
            <button
              key={item.name}
              type="button"
              className="nav-item"
              aria-current={current === item.name ? "page" : undefined}
              onClick={() => useNavStore.getState().go({ name: item.name } as Route)}
            >
              <Icon name={item.icon} />
              <span className="nav-label">{t(`nav.${item.name}`)}</span>
              {item.isNew && <span className="tag">{t("badge.new")}</span>}
            </button>
          ))}
        </div>
      ))}
    </nav>
  );
}

function CurrentCursor() {
  const { t } = useTranslation();
  const applied = useAppStore((s) => s.status.applied);
  const appliedUpdate = useAppStore((s) => s.appliedUpdate);
  const applying = useAppStore((s) => s.applying);
  return (
    <div className="cur-card">
      <div className="cur-main">
        <div className="cur-thumb checker">
          {applied?.cover ? (
            <img src={imageUrl(applied.cover, 120)} alt="" draggable={false} />
          ) : (
            <Icon name="pointer" size={20} />
          )}
        </div>
        <div className="cur-text">
          <div className="cur-label">{t("side.current")}</div>
          <div className="cur-name" title={applied?.name ?? undefined}>
            {applied ? applied.name : t("side.systemDefault")}
          </div>
        </div>
      </div>
      {applied && appliedUpdate !== null && (
        <div className="cur-update">
          <span className="badge ok">{t("side.updateAvailable")}</span>
          <button
            type="button"
            className="btn small primary"
            disabled={applying !== null}
            onClick={() =>
              void applySkin({ id: applied.id, name: applied.name, cover: applied.cover ?? null })
            }
          >
            {applying?.id === applied.id ? (
              <Spinner size={13} />
            ) : (
              <Icon name="download" size={13} />
            )}
            {t("side.updateNow")}
          </button>
        </div>
      )}
      {applied && (
        <button type="button" className="link cur-restore" onClick={() => void restoreCursors()}>
          {t("side.restore")}
        </button>
      )}
    </div>
  );
}

function SizeRow() {
  const { t } = useTranslation();
  const os = useAppStore((s) => s.info.os);
  const scale = useAppStore((s) => s.status.scale);
  const resizing = useAppStore((s) => s.resizing);
  if (!isDesktop || (os !== "win" && os !== "mac")) return null;
  const options = SIZE_OPTIONS.map((px) => ({
    value: px as number,
    label: px === 0 ? t("set.sizeDefault") : String(px),
  }));
  return (
    <div className="side-row size-row">
      <span className="side-row-label">{t("side.size")}</span>
      <Segmented
        label={t("set.sysSize")}
        value={nearestSizePx(scale ?? 1)}
        options={options}
        disabled={resizing !== null && !resizing.done}
        onChange={(px) => void setCursorSize(px)}
      />
    </div>
  );
}

function FxRow() {
  const { t } = useTranslation();
  const fx = useSettingsStore((s) => s.fx);
  const refused = useAppStore((s) => s.fxNeedsCompositor) && fx.enabled;
  const chosen = [fx.trail, fx.click, fx.screen].filter((id): id is string => !!id);
  const summary = !fx.enabled
    ? t("side.fxOff")
    : refused
      ? t("fx.needsCompositor")
      : chosen.length > 0
        ? chosen.map((id) => t(`fxn.${id}`)).join(" · ")
        : t("fx.none");
  return (
    <div className="side-row fx-row">
      <div className="fx-row-text">
        <span className="side-row-label">{t("side.fx")}</span>
        <span className={refused ? "fx-summary fx-refused" : "fx-summary"} title={summary}>
          {summary}
        </span>
      </div>
      <Switch
        checked={fx.enabled}
        label={t("fx.enable")}
        onChange={(enabled) => useSettingsStore.getState().setFx({ enabled })}
      />
    </div>
  );
}

function AccountRow() {
  const { t } = useTranslation();
  const auth = useAppStore((s) => s.auth);
  const user = useAppStore((s) => s.user);
  const inSettings = useNavStore((s) => navGroupOf(currentRoute(s)) === "settings");
  const signedIn = auth === "in" && user !== null;
  return (
    <div className="acct">
      {signedIn ? (
        <>
          <button
            type="button"
            className="acct-av"
            aria-label={t("nav.library")}
            onClick={() => useNavStore.getState().go({ name: "library" })}
          >
            <Avatar name={user.nickName ?? ""} src={user.avatarUrlSmall ?? null} />
          </button>
          <span className="acct-name" title={user.nickName ?? ""}>
            {user.nickName ?? ""}
          </span>
        </>
      ) : (
        <>
          <span className="mini-av ghost" aria-hidden="true">
            <Icon name="user" size={16} />
          </span>
          <div className="acct-text">
            <button
              type="button"
              className="link"
              onClick={() => useAppStore.getState().patch({ modal: "login" })}
            >
              {t("auth.signIn")}
            </button>
            <span className="acct-hint">{t("auth.signInHint")}</span>
          </div>
        </>
      )}
      <button
        type="button"
        className="icon-btn acct-gear"
        aria-label={t("nav.settings")}
        title={t("nav.settings")}
        aria-current={inSettings ? "page" : undefined}
        onClick={() => useNavStore.getState().go({ name: "settings" })}
      >
        <Icon name="gear" />
      </button>
    </div>
  );
}
