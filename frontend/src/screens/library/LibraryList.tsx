import type { ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { useCachedList } from "../../api/hooks";
import { errorText } from "../../i18n";
import { EmptyState, ErrorPanel } from "../../ui/kit/controls";
import type { IconName } from "../../ui/kit/icons";
import { CardGrid, CardGridSkeleton, type CardItem } from "../shared/cards";

export type CardPage = { list?: CardItem[]; total?: number };

interface Props {
  cacheKey: string;
  fetchPage: (page: number) => Promise<CardPage>;
  empty: string;
  action?: ReactNode;
  icon?: IconName;
}

/** One of the user's card lists: lives in the list cache until an event drops it. */
export function LibraryList({ cacheKey, fetchPage, empty, action, icon = "heart" }: Props) {
  const { t } = useTranslation();
  const list = useCachedList<CardItem>(cacheKey, fetchPage);
  if (!list.ready) {
    if (list.error) return <ErrorPanel text={errorText(list.error)} onRetry={list.retry} />;
    return <CardGridSkeleton count={4} />;
  }
  if (list.items.length === 0) {
    return (
      <EmptyState icon={icon}>
        <p>{t(empty)}</p>
        {action}
      </EmptyState>
    );
  }
  return (
    <div className="lib-list">
      <CardGrid items={list.items} />
      {list.hasMore && (
        <div className="lib-more">
          <button type="button" className="btn small" disabled={list.loading} onClick={list.more}>
            {t("common.more")}
          </button>
        </div>
      )}
    </div>
  );
}
