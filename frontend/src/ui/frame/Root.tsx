import { useEffect } from "react";
import { i18n } from "../../i18n/instance";
import { useNavStore, currentRoute, type Route } from "../../stores/nav";
import { useSettingsStore, type Theme } from "../../stores/settings";
import { AppFrame } from "./AppFrame";
import { LocalFxCanvas } from "./LocalFxCanvas";
import { ModalHost, type DialogTable } from "./ModalHost";
import { ScreenBoundary } from "./lazyScreen";
import { ApplyRing, ResizeRing } from "./Rings";
import type { ScreenTable } from "./routes";
import { ToastStack } from "./ToastStack";

export function applyTheme(theme: Theme): void {
  const root = document.documentElement;
  if (theme === "system") root.removeAttribute("data-theme");
  else root.setAttribute("data-theme", theme);
}

/** What tells one page from another: a new key starts the page again. The editor drops `edit`
 *  from its own route once it has taken it; that must not start the editor again. */
export function pageKey(route: Route): string {
  return JSON.stringify(route.name === "upload" ? { name: "upload" } : route);
}

export function CurrentPage({ screens }: { screens: ScreenTable }) {
  const route = useNavStore((s) => currentRoute(s));
  const pop = useNavStore((s) => s.pop);
  const Page = screens[route.name];
  if (!Page) return null;
  return (
    <ScreenBoundary key={pageKey(route)}>
      <Page route={route} restored={pop} />
    </ScreenBoundary>
  );
}

/** The page's root: keeps language and theme in step with the settings, hosts the frame. */
export function Root({ screens, dialogs }: { screens: ScreenTable; dialogs: DialogTable }) {
  const lang = useSettingsStore((s) => s.lang);
  const theme = useSettingsStore((s) => s.theme);

  useEffect(() => {
    // A file dropped outside a drop zone must never replace the page.
    const cancel = (e: DragEvent) => e.preventDefault();
    window.addEventListener("dragover", cancel);
    window.addEventListener("drop", cancel);
    return () => {
      window.removeEventListener("dragover", cancel);
      window.removeEventListener("drop", cancel);
    };
  }, []);

  useEffect(() => {
    document.documentElement.lang = lang;
    if (i18n.language !== lang) void i18n.changeLanguage(lang);
  }, [lang]);

  useEffect(() => applyTheme(theme), [theme]);

  return (
    <>
      <AppFrame>
        <CurrentPage screens={screens} />
      </AppFrame>
      <LocalFxCanvas />
      <ApplyRing />
      <ResizeRing />
      <ToastStack />
      <ModalHost dialogs={dialogs} />
    </>
  );
}
