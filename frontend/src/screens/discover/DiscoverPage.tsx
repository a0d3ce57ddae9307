import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { cacheKeys } from "../../api/cache";
import { api } from "../../api/endpoints";
import { useCachedList, useCatalogWatch } from "../../api/hooks";
import { errorText } from "../../i18n";
import { useAppStore } from "../../stores/app";
import { Icon } from "../../ui/kit/Icon";
import { EmptyState, ErrorPanel, Segmented, Spinner } from "../../ui/kit/controls";
import type { PageProps } from "../../ui/frame/routes";
import { CardGrid, CardGridSkeleton, type CardItem } from "../shared/cards";
import { tagText, useTags } from "../shared/tags";
import { useDebounced } from "../shared/useDebounced";

export const SEARCH_DEBOUNCE_MS = 300;
const AHEAD_PX = 400;

export function DiscoverPage({ restored }: PageProps) {
  const { t } = useTranslation();
  const { tag, q, sort } = useAppStore((s) => s.discover);
  const tags = useTags();
  // The restored flag is the one at mount: later changes of the search are fresh lists.
  const [wasRestored] = useState(restored);
  // Reached by typing in the top bar, the search waits for a pause like any later keystroke;
  // while it waits nothing is requested.
  const typed = q.trim();
  const text = useDebounced(typed, SEARCH_DEBOUNCE_MS, wasRestored ? typed : "");
  const pending = text !== typed;
  useCatalogWatch(!wasRestored);
  const searching = text !== "";
  const key = pending ? null : searching ? cacheKeys.search(text, sort) : cacheKeys.tag(tag, sort);
  const fetchPage = useCallback(
    (page: number) =>
      (searching ? api.search(page, text, sort) : api.listByTag(page, tag, sort)) as Promise<{
        list?: CardItem[];
        total?: number;
      }>,
    [searching, text, sort, tag],
  );
  const list = useCachedList<CardItem & { id: unknown }>(key, fetchPage, {
    catalog: true,
    restored: wasRestored,
  });

  const setFilter = (next: Partial<{ tag: string | null; q: string; sort: "new" | "hot" }>) =>
    useAppStore.getState().patch({ discover: { ...useAppStore.getState().discover, ...next } });

  const row = useRef<HTMLDivElement>(null);
  const showRow = list.ready && (list.hasMore || list.loading || list.error !== null);
  const more = list.more;
  const hasMore = list.hasMore;
  const count = list.items.length;
  // Renewed after every page too: a row still in view after a short page asks for the next.
  useEffect(() => {
    const el = row.current;
    if (!el || !hasMore || typeof IntersectionObserver === "undefined") return;
    const obs = new IntersectionObserver(
      (entries) => {
        if (entries.some((e) => e.isIntersecting)) more();
      },
      { root: document.getElementById("view"), rootMargin: `${AHEAD_PX}px` },
    );
    obs.observe(el);
    return () => obs.disconnect();
  }, [hasMore, more, showRow, count]);

  let body;
  if (!list.ready && list.error)
    body = <ErrorPanel text={errorText(list.error)} onRetry={list.retry} />;
  else if (!list.ready) body = <CardGridSkeleton count={12} />;
  else if (list.items.length === 0) body = <EmptyState icon="search">{t("disc.empty")}</EmptyState>;
  else body = <CardGrid items={list.items} />;

  return (
    <div className="discover">
      <h1 className="t-page">{searching ? t("disc.searchFor", { q: text }) : t("disc.title")}</h1>
      <p className="muted page-sub">{t("common.tryHint")}</p>
      <div className="filters">
        <div className="chips" role="group" aria-label={t("disc.title")}>
          <button
            type="button"
            className="chip"
            aria-pressed={!searching && tag === null}
            onClick={() => setFilter({ tag: null, q: "" })}
          >
            {t("cat.all")}
          </button>
          {tags.map((tg) => (
            <button
              key={String(tg.id)}
              type="button"
              className="chip"
              aria-pressed={!searching && tag === String(tg.id)}
              onClick={() => setFilter({ tag: String(tg.id), q: "" })}
            >
              {tagText(tg)}
            </button>
          ))}
        </div>
        <div className="filters-row">
          {searching && (
            <button
              type="button"
              className="chip pill"
              onClick={() => setFilter({ tag: null, q: "" })}
            >
              <Icon name="x" size={14} />
              {t("disc.clear")}
            </button>
          )}
          <Segmented
            label={t("disc.sort")}
            value={sort}
            options={[
              { value: "new", label: t("disc.sortNew") },
              { value: "hot", label: t("disc.sortHot") },
            ]}
            onChange={(v) => setFilter({ sort: v as "new" | "hot" })}
          />
          {list.ready && (
            <span className="count muted">
              {t("disc.count", { n: list.total, count: list.total })}
            </span>
          )}
        </div>
      </div>
      {body}
      {showRow && (
        <div className="more-row" ref={row}>
          {list.error ? (
            <button type="button" className="btn small" onClick={list.retry}>
              <Icon name="refresh" size={14} />
              {t("common.retry")}
            </button>
          ) : (
            <Spinner />
          )}
        </div>
      )}
    </div>
  );
}
