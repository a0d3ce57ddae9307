import { api } from "../api/endpoints";
import { useAppStore, type Notice } from "../stores/app";
import { useSettingsStore } from "../stores/settings";

const app = () => useAppStore.getState();

/** Shows the platform's notice once. */
export async function fetchNotice(): Promise<void> {
  let notice: Notice | null | undefined;
  try {
    notice = (await api.homeNotice()) as Notice | null | undefined;
  } catch {
    return;
  }
  if (!notice || typeof notice !== "object") return;
  if (useSettingsStore.getState().seenNotices.includes(String(notice.id))) return;
  app().patch({ notice });
  if (app().modal === null) app().patch({ modal: "notice" });
}

export function closeNotice(): void {
  const { notice } = app();
  if (notice) {
    const seen = useSettingsStore.getState().seenNotices.slice(-20);
    useSettingsStore.getState().set({ seenNotices: [...seen, String(notice.id)] });
  }
  app().patch({ notice: null, modal: null });
  const { update } = app();
  if (update.phase === "available" && update.info && update.info.version !== update.dismissed) {
    app().patch({ modal: "update" });
  }
}
