import { useEffect } from "react";
import { i18n } from "../../i18n/instance";
import { NavStore, currentRoute } from "../../stores/nav";
import { SettingsStore, type Theme } from "../../stores/settings";
import { AppFrame } from "./AppFrame";
import { ModalHost } from "./ModalHost";
import { pageOf } from "./routes";
import { ToastStack } from "./ToastStack";

export function applyTheme(theme: Theme): void {
  const root = document.documentElement;
  if (theme === "system") root.removeAttribute("data-theme");
  else root.setAttribute("data-theme", theme);
}

function CurrentPage() {
  const route = NavStore((s) => currentRoute(s));
  const pop = NavStore((s) => s.pop);
  const Page = pageOf(route.name);
  return Page ? <Page key={JSON.stringify(route)} route={route} restored={pop} /> : null;
}

/** The page's root: keeps language and theme in step with the settings, hosts the frame. */
export function Root() {
  const lang = SettingsStore((s) => s.lang);
  const theme = SettingsStore((s) => s.theme);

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
        <CurrentPage />
      </AppFrame>
      <ToastStack />
      <ModalHost />
    </>
  );
}
