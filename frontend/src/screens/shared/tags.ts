import { useCachedValue } from "../../api/hooks";
import { api } from "../../api/endpoints";
import { cacheKeys, cacheLifetimes } from "../../api/cache";
import { tagLabel } from "../../i18n";
import { useAppStore } from "../../stores/app";
import { useNavStore } from "../../stores/nav";

export interface Tag {
  id: string | number;
  label?: string;
}

export function useTags(): Tag[] {
  const { data } = useCachedValue(cacheKeys.tags, () => api.tagList(), cacheLifetimes.tags);
  return Array.isArray(data) ? (data as unknown as Tag[]) : [];
}

export function tagText(tag: Tag): string {
  return tagLabel(String(tag.label ?? ""));
}

/** Opens the discover page on a tag (or all), with no search and newest first. */
export function browseTag(tagId: string | number | null): void {
  useAppStore
    .getState()
    .patch({ discover: { tag: tagId === null ? null : String(tagId), q: "", sort: "new" } });
  useNavStore.getState().go({ name: "discover" });
}
