import { api } from "../api/endpoints";
import { AppStore, type Notice } from "../stores/app";
import { SettingsStore } from "../stores/settings";

const app = () => AppStore.getState();

/** Shows the platform's notice once. */
export async function fetchNotice(): Promise<void> {
  let notice: Notice | null | undefined;
  try {
    notice = (await api.homeNotice()) as Notice | null | undefined;
  } catch {
    return;
  }
  if (!notice || typeof notice !== "object") return;
  if (SettingsStore.getState().seenNotices.includes(String(notice.id))) return;
  app().patch({ notice });
  if (app().modal === null) app().patch({ modal: "notice" });
}

export function closeNotice(): void {
  const { notice } = app();
  if (notice) {
    const seen = SettingsStore.getState().seenNotices.slice(-20);
    SettingsStore.getState().set({ seenNotices: [...seen, String(notice.id)] });
  }
  app().patch({ notice: null, modal: null });
  const { update } = app();
  if (update.phase === "available" && update.info && update.info.version !== update.dismissed) {
    app().patch({ modal: "update" });
  }
}
