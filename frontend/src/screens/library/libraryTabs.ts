// Rules of the library page: its tabs, their counts, the mixes and where "edit" leads.
import type { LibraryTab, Route } from "../../stores/nav";
import type { FxMix, RecentItem } from "../../stores/settings";
import type { IconName } from "../../ui/kit/icons";

export interface LibraryTabInfo {
  id: LibraryTab;
  label: string;
  /** Shown to a signed-out user as the sign-in prompt instead of the content. */
  needsSignIn: boolean;
  /** Who sees its button in the tab row. The AI tab's button is a signed-in user's only: it is
   *  the way to the AI studio, which needs an account. */
  button: "always" | "signedIn";
}

export const LIBRARY_TABS: readonly LibraryTabInfo[] = [
  { id: "recent", label: "me.recent", needsSignIn: true, button: "always" },
  { id: "favs", label: "me.favs", needsSignIn: true, button: "always" },
  { id: "downloads", label: "me.downloads", needsSignIn: true, button: "always" },
  { id: "uploads", label: "me.uploads", needsSignIn: true, button: "always" },
  { id: "mixes", label: "me.mixes", needsSignIn: false, button: "always" },
  { id: "ai", label: "me.ai", needsSignIn: true, button: "signedIn" },
];

/** The tabs with a button in the tab row, in order. */
export function tabButtons(signedIn: boolean): LibraryTabInfo[] {
  return LIBRARY_TABS.filter((t) => t.button === "always" || signedIn);
}

/** The list tabs read from the platform: cache key, path and empty text. */
export const LIST_TABS = {
  favs: { key: "me:favs", empty: "me.emptyFav", icon: "heart" as IconName },
  downloads: { key: "me:downloads", empty: "me.emptyDownloads", icon: "heart" as IconName },
  ai: { key: "me:ai", empty: "me.emptyAi", icon: "sparkles" as IconName },
} as const;

export function tabInfo(tab: LibraryTab | undefined): LibraryTabInfo {
  return LIBRARY_TABS.find((t) => t.id === tab) ?? LIBRARY_TABS[0];
}

export interface TabCountSource {
  signedIn: boolean;
  recent: number;
  uploadsTotal: number | null;
  mixes: number;
}

/** The small count after a tab's label, or null when there is none to show. */
export function tabCount(tab: LibraryTab, s: TabCountSource): number | null {
  if (tab === "recent") return s.signedIn ? s.recent : null;
  if (tab === "uploads") return s.uploadsTotal;
  if (tab === "mixes") return s.mixes;
  return null;
}

const NO_RECENT: RecentItem[] = [];

/** The signed-in user's recent skins, newest first (one shared empty list, so a store
 *  selector answers the same value while nothing changes). */
export function recentOf(
  recent: Record<string, RecentItem[]>,
  userId: string | number | null | undefined,
): RecentItem[] {
  if (userId === null || userId === undefined) return NO_RECENT;
  return recent[String(userId)] ?? NO_RECENT;
}

/** A mix as the names of its effects, or the "none" text when it sets none. */
export function mixSummary(mix: FxMix, t: (key: string) => string): string {
  const names = [mix.trail, mix.click, mix.screen]
    .filter((id): id is string => !!id)
    .map((id) => t(`fxn.${id}`));
  return names.length > 0 ? names.join(" · ") : t("fx.none");
}

export function withoutMix(mixes: FxMix[], index: number): FxMix[] {
  return mixes.filter((_, i) => i !== index);
}

export interface DraftLink {
  id: string | null;
  dirty: boolean;
}

/** Editing the upload the open draft belongs to, with unsaved changes, shows that draft. */
export function editRoute(uploadId: string, draft: DraftLink): Route {
  if (draft.id === uploadId && draft.dirty) return { name: "upload" };
  return { name: "upload", edit: uploadId };
}
