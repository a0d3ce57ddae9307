import { useEffect, useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { cacheKeys, cacheLifetimes } from "../../api/cache";
import { api } from "../../api/endpoints";
import { useCachedValue } from "../../api/hooks";
import { imageUrl } from "../../api/image";
import { applySkin, restoreCursors, setFavorite, shareLink } from "../../controller";
import { animatedCoverUrl } from "../../controller/tryon";
import { errorText } from "../../i18n";
import { useAppStore } from "../../stores/app";
import { skinStates, viewPlatform, type ViewPlatform } from "../../stores/cursorTables";
import { useNavStore } from "../../stores/nav";
import { TRY_SIZES, useSettingsStore } from "../../stores/settings";
import type { PageProps } from "../../ui/frame/routes";
import { Avatar } from "../../ui/kit/avatar";
import { EmptyState, ErrorPanel, Segmented, Spinner } from "../../ui/kit/controls";
import { formatCompact } from "../../ui/kit/format";
import { Icon } from "../../ui/kit/Icon";
import { Modal } from "../../ui/kit/Modal";
import { isFree } from "../shared/cards";
import { FittingRoom } from "./FittingRoom";
import { MatchingEffectsCard } from "./MatchingEffectsCard";
import { StateCells } from "./StateCells";

interface Detail {
  cursors?: {
    id?: string | number;
    name?: string;
    description?: string;
    coverUrl?: string;
    downloadCount?: number;
    private?: unknown;
    version?: number;
    cursorWebSiteUrlPrefix?: string;
    isFree?: boolean;
  };
  user?: { nickName?: string; avatarUrl?: string };
  favoriteOrNot?: boolean;
}

function ApplyBlock({ id, name, cover }: { id: string; name: string; cover: string | null }) {
  const { t } = useTranslation();
  const applied = useAppStore((s) => s.status.applied?.id === id);
  const update = useAppStore((s) => s.appliedUpdate);
  const applying = useAppStore((s) => s.applying);
  const signedIn = useAppStore((s) => s.auth === "in");
  const mine = applying?.id === id;
  const apply = () => void applySkin({ id, name, cover });
  const restore = (
    <button type="button" className="link det-restore" onClick={() => void restoreCursors()}>
      {t("side.restore")}
    </button>
  );
  if (mine) {
    return (
      <button type="button" className="btn primary large full" disabled>
        <Spinner />
        {t(`apply.${applying.stage}`)}
      </button>
    );
  }
  if (applied && update !== null) {
    return (
      <>
        <button type="button" className="btn primary large full" onClick={apply}>
          <Icon name="download" />
          {t("det.updateApply")}
        </button>
        {restore}
      </>
    );
  }
  if (applied) {
    return (
      <>
        <button type="button" className="btn on large full" disabled>
          <Icon name="check" />
          {t("common.inUse")}
        </button>
        {restore}
      </>
    );
  }
  return (
    <button
      type="button"
      className="btn primary large full"
      disabled={applying !== null}
      onClick={apply}
    >
      {signedIn ? t("common.applySystem") : t("det.signInToApply")}
    </button>
  );
}

export function SkinDetailPage({ route }: PageProps) {
  const id = route.name === "detail" ? route.id : "";
  const { t, i18n } = useTranslation();
  const detail = useCachedValue<Detail>(
    cacheKeys.detail(id),
    () => api.detail(id) as Promise<Detail>,
    cacheLifetimes.detail,
  );
  const viewPlat = useSettingsStore((s) => s.viewPlat);
  const tryPx = useSettingsStore((s) => s.tryPx);
  const os = useAppStore((s) => s.info.os);
  const platform: ViewPlatform = viewPlat ?? viewPlatform();
  const data = detail.data;
  const states = useMemo(() => skinStates(data, platform), [data, platform]);
  const [fav, setFav] = useState(false);
  const [favBusy, setFavBusy] = useState(false);
  const [zoom, setZoom] = useState(false);

  useEffect(() => setFav(data?.favoriteOrNot === true), [data]);

  if (detail.error && !data)
    return <ErrorPanel text={errorText(detail.error)} onRetry={detail.reload} />;
  if (!data) {
    return (
      <div className="det-loading">
        <Spinner size={22} />
      </div>
    );
  }
  const c = data.cursors ?? {};
  const name = String(c.name ?? "");
  const animated = states.filter((s) => s.animated).length;
  const cover = animatedCoverUrl(c.coverUrl) ?? imageUrl(c.coverUrl, 1000);
  const sizeIndex = Math.max(0, (TRY_SIZES as readonly number[]).indexOf(tryPx));
  const platName = platform === "mac" ? "macOS" : "Windows";

  const toggleFav = async () => {
    setFavBusy(true);
    setFav(await setFavorite(id, !fav));
    setFavBusy(false);
  };

  return (
    <div className="detail">
      <nav className="crumbs">
        <button
          type="button"
          className="link"
          onClick={() => useNavStore.getState().go({ name: "discover" })}
        >
          {t("nav.discover")}
        </button>
        <span aria-hidden="true">/</span>
        <span className="crumb-name">{name}</span>
      </nav>
      {states.length === 0 ? (
        <EmptyState icon="info">{t("disc.empty")}</EmptyState>
      ) : (
        <div className="det-cols">
          <div className="det-main">
            <FittingRoom id={id} platform={platform} states={states} px={tryPx} />
            <section className="det-states">
              <h2 className="sec-title">{t("det.allStates")}</h2>
              <p className="muted sec-sub">
                {platName} · {t("common.states", { n: states.length, count: states.length })}
                {animated > 0 && ` · ${t("det.anims", { n: animated, count: animated })}`}
              </p>
              <StateCells states={states} sys />
            </section>
          </div>
          <aside className="det-side">
            <div className="panel det-card">
              <button
                type="button"
                className="det-cover"
                title={t("up.coverZoom")}
                aria-label={t("up.coverZoom")}
                onClick={() => setZoom(true)}
              >
                <img src={cover} alt="" draggable={false} />
                <Icon name="search" size={14} className="det-zoom-mark" />
              </button>
              <div className="det-badges">
                {Boolean(c.private) && (
                  <span className="badge soft" title={t("det.privateTip")}>
                    {t("ai.private")}
                  </span>
                )}
                {isFree(c) && <span className="badge free">{t("common.free")}</span>}
                {animated > 3 && <span className="badge ok">{t("common.animated")}</span>}
              </div>
              <h1 className="det-title">{name}</h1>
              {c.description && <p className="det-desc muted">{c.description}</p>}
              <div className="det-author">
                <Avatar
                  name={String(data.user?.nickName ?? "")}
                  src={imageUrl(data.user?.avatarUrl, 96)}
                />
                <span>{data.user?.nickName ?? ""}</span>
              </div>
              <div className="det-counts">
                <div>
                  <b>{formatCompact(Number(c.downloadCount ?? 0), i18n.language)}</b>
                  <span className="muted">{t("det.downloads")}</span>
                </div>
                <div>
                  <b>{states.length}</b>
                  <span className="muted">{t("det.allStates")}</span>
                </div>
                <div>
                  <b>{animated}</b>
                  <span className="muted">{t("common.animated")}</span>
                </div>
              </div>
              <div className="det-row">
                <span className="det-label">{t("det.platform")}</span>
                <Segmented
                  label={t("det.platform")}
                  value={platform}
                  options={[
                    { value: "win", label: "Windows" },
                    { value: "mac", label: "macOS" },
                  ]}
                  onChange={(v) => useSettingsStore.getState().set({ viewPlat: v as ViewPlatform })}
                />
              </div>
              <div className="det-size">
                <div className="det-row">
                  <span className="det-label">{t("det.size")}</span>
                  <span className="mono">{tryPx} px</span>
                </div>
                <input
                  type="range"
                  min={0}
                  max={TRY_SIZES.length - 1}
                  step={1}
                  value={sizeIndex}
                  aria-label={t("det.size")}
                  onChange={(e) =>
                    useSettingsStore
                      .getState()
                      .set({ tryPx: TRY_SIZES[Number(e.currentTarget.value)] })
                  }
                />
                <div className="det-ticks mono">
                  {TRY_SIZES.map((s) => (
                    <span key={s}>{s}</span>
                  ))}
                </div>
                <p className="fine muted">{t("det.sizeNote")}</p>
              </div>
              <div className="det-apply">
                <ApplyBlock id={id} name={name} cover={c.coverUrl ?? null} />
              </div>
              {platform !== viewPlatform() && os !== "linux" && (
                <p className="tip">
                  {t("det.otherPlat", { os: os === "mac" ? "macOS" : "Windows" })}
                </p>
              )}
              <div className="det-actions">
                <button
                  type="button"
                  className={`icon-btn${fav ? " on" : ""}`}
                  aria-pressed={fav}
                  aria-label={fav ? t("det.faved") : t("det.fav")}
                  title={fav ? t("det.faved") : t("det.fav")}
                  disabled={favBusy}
                  onClick={() => void toggleFav()}
                >
                  <Icon name="heart" />
                </button>
                <button
                  type="button"
                  className="icon-btn"
                  aria-label={t("det.share")}
                  title={t("det.share")}
                  onClick={() => void shareLink(String(c.cursorWebSiteUrlPrefix ?? ""), id)}
                >
                  <Icon name="share" />
                </button>
              </div>
              {os === "mac" && <p className="tip">{t("det.macTip")}</p>}
            </div>
            <MatchingEffectsCard id={id} />
          </aside>
        </div>
      )}
      {zoom && (
        <Modal title={name} wide="zoom" onClose={() => setZoom(false)}>
          <div className="zoom-img checker">
            <img src={cover} alt="" />
          </div>
        </Modal>
      )}
    </div>
  );
}
