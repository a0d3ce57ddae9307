import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { cacheKeys, cacheLifetimes, fetchCached } from "../../api/cache";
import { api } from "../../api/endpoints";
import { imageUrl } from "../../api/image";
import { applySkin } from "../../controller";
import {
  cardSelector,
  clearTryOnScope,
  loadTryOnFrames,
  setTryOnScope,
} from "../../controller/tryon";
import { useAppStore } from "../../stores/app";
import { skinStates, viewPlatform } from "../../stores/cursorTables";
import { useNavStore } from "../../stores/nav";
import { Avatar } from "../../ui/kit/avatar";
import { Icon } from "../../ui/kit/Icon";
import { Spinner } from "../../ui/kit/controls";
import { coverWidth, formatCompact } from "../../ui/kit/format";

/** An element of the catalogue's lists. */
export interface CardItem {
  id: string | number;
  name?: string;
  coverUrl?: string;
  nickName?: string;
  avatarUrl?: string;
  downloadCount?: number;
  onShelfDate?: string | number;
  isFree?: boolean;
  [key: string]: unknown;
}

export const HOVER_MS = 160;
const CARD_KEYS = ["arrow", "hand"] as const;
const CARD_PX = 32;

// The card that wears its skin now; one card at a time holds the "card" scope.
let cardHolder: string | null = null;

export function fetchDetail(id: string | number): Promise<unknown> {
  return fetchCached(cacheKeys.detail(id), () => api.detail(id), cacheLifetimes.detail);
}

/** Whether the platform's record marks the skin free (only an explicit true counts). */
export function isFree(record: unknown): boolean {
  return typeof record === "object" && record !== null && (record as CardItem).isFree === true;
}

export function SkinCard({ item }: { item: CardItem }) {
  const { t, i18n } = useTranslation();
  const id = String(item.id);
  const name = String(item.name ?? "");
  const applied = useAppStore((s) => s.status.applied?.id === id);
  const applying = useAppStore((s) => s.applying?.id === id);
  const [trying, setTrying] = useState(false);
  const hovered = useRef(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const leave = () => {
    hovered.current = false;
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    if (cardHolder === id) {
      clearTryOnScope("card");
      cardHolder = null;
    }
    setTrying(false);
  };

  useEffect(() => leave, []); // eslint-disable-line react-hooks/exhaustive-deps

  const enter = () => {
    hovered.current = true;
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(async () => {
      timer.current = null;
      try {
        const platform = viewPlatform();
        const states = skinStates(await fetchDetail(id), platform);
        const frames = await loadTryOnFrames(`${id}|${platform}`, states, CARD_KEYS, CARD_PX);
        if (!hovered.current) return;
        setTryOnScope("card", cardSelector(id), frames, states, CARD_PX, CARD_KEYS);
        cardHolder = id;
        setTrying(true);
      } catch {
        // A card that cannot be tried on just shows no tag.
      }
    }, HOVER_MS);
  };

  const open = () => useNavStore.getState().go({ name: "detail", id });
  const quickApply = () => {
    if (applied) return;
    void applySkin({ id, name, cover: item.coverUrl ?? null });
  };

  return (
    <article className="tcard" data-card={id} onPointerEnter={enter} onPointerLeave={leave}>
      <div className="tcard-pre">
        <img
          src={imageUrl(item.coverUrl, coverWidth(500))}
          alt=""
          loading="lazy"
          decoding="async"
          draggable={false}
        />
        <button
          type="button"
          className="tcard-open"
          data-c="arrow"
          aria-label={name}
          onClick={open}
        />
        {trying && (
          <span className="tcard-trying">
            <Icon name="pointer" size={13} />
            {t("common.trying")}
          </span>
        )}
        {isFree(item) && <span className="badge free tcard-free">{t("common.free")}</span>}
        <button
          type="button"
          className={`btn small tcard-apply${applied ? " on" : ""}`}
          disabled={applying}
          onClick={quickApply}
        >
          {applying ? <Spinner size={12} /> : applied ? t("common.inUse") : t("common.apply")}
        </button>
      </div>
      <div className="tcard-name" title={name}>
        {name}
      </div>
      <div className="tcard-meta">
        <Avatar name={String(item.nickName ?? "")} src={imageUrl(item.avatarUrl, 48)} />
        <span className="tcard-author">{item.nickName ?? ""}</span>
        {typeof item.downloadCount === "number" && (
          <span className="tcard-dl">
            <Icon name="download" size={13} />
            {formatCompact(item.downloadCount, i18n.language)}
          </span>
        )}
      </div>
    </article>
  );
}

export function CardGrid({ items, trim }: { items: CardItem[]; trim?: boolean }) {
  return (
    <div className={`cgrid${trim ? " trim" : ""}`}>
      {items.map((it) => (
        <SkinCard key={String(it.id)} item={it} />
      ))}
    </div>
  );
}

export function CardGridSkeleton({ count = 8, trim }: { count?: number; trim?: boolean }) {
  return (
    <div className={`cgrid${trim ? " trim" : ""}`} aria-hidden="true">
      {Array.from({ length: count }, (_, i) => (
        <div key={i} className="tcard skel">
          <div className="tcard-pre shimmer" />
          <div className="skel-line shimmer" />
          <div className="skel-line short shimmer" />
        </div>
      ))}
    </div>
  );
}

export function SectionHeader({
  title,
  sub,
  onMore,
}: {
  title: string;
  sub?: string;
  onMore?: () => void;
}) {
  const { t } = useTranslation();
  return (
    <div className="sec-head">
      <div>
        <h2 className="sec-title">{title}</h2>
        {sub && <p className="sec-sub muted">{sub}</p>}
      </div>
      {onMore && (
        <button type="button" className="link sec-more" onClick={onMore}>
          {t("common.viewAll")}
          <Icon name="right" size={16} />
        </button>
      )}
    </div>
  );
}
