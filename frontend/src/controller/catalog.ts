// Favourites and share links of catalogue skins.
import { markFavorite } from "../api/cache";
import { api } from "../api/endpoints";
import { errorText, translate } from "../i18n";
import { useAppStore } from "../stores/app";

/** Adds or removes a favourite; answers the new flag, or the old one when it failed. */
export async function setFavorite(id: string, on: boolean): Promise<boolean> {
  const app = useAppStore.getState();
  if (app.auth !== "in") {
    app.patch({ modal: "login" });
    return !on;
  }
  try {
    await (on ? api.collect(id) : api.uncollect(id));
  } catch (e) {
    app.toast(errorText(e), "x");
    return !on;
  }
  markFavorite(id, on);
  app.toast(translate(on ? "toast.fav" : "toast.unfav"), "heart");
  return on;
}

/** Copies a skin's public link; when the clipboard refuses, the link itself is shown. */
export async function shareLink(prefix: string, id: string): Promise<void> {
  const link = `${prefix.replace(/\/+$/, "")}/${id}`;
  const app = useAppStore.getState();
  try {
    await navigator.clipboard.writeText(link);
    app.toast(translate("toast.shared"), "share");
  } catch {
    app.toast(link, "share");
  }
}
