import { useSyncExternalStore } from "react";
import { useSettingsStore } from "../../stores/settings";

const QUERY = "(prefers-color-scheme: dark)";

function subscribe(cb: () => void): () => void {
  if (typeof window === "undefined" || !window.matchMedia) return () => {};
  const mq = window.matchMedia(QUERY);
  mq.addEventListener("change", cb);
  return () => mq.removeEventListener("change", cb);
}

function systemDark(): boolean {
  return typeof window !== "undefined" && !!window.matchMedia && window.matchMedia(QUERY).matches;
}

/** Whether the page is dark now; with theme "system" it follows the system live. */
export function useIsDark(): boolean {
  const theme = useSettingsStore((s) => s.theme);
  const sys = useSyncExternalStore(subscribe, systemDark, () => false);
  return theme === "system" ? sys : theme === "dark";
}
