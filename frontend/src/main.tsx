import "@fontsource-variable/onest";
import "@fontsource-variable/unbounded";
import "@fontsource-variable/jetbrains-mono";
import "./styles/tokens.css";
import "./styles/base.css";
import "./styles/frame.css";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { bootstrap } from "./controller";
import { initI18n } from "./i18n";
import { SettingsStore } from "./stores/settings";
import { Root, applyTheme } from "./ui/frame";

async function start(): Promise<void> {
  const { lang, theme } = SettingsStore.getState();
  document.documentElement.lang = lang;
  applyTheme(theme);
  await initI18n(lang);
  createRoot(document.getElementById("root")!).render(
    <StrictMode>
      <Root />
    </StrictMode>,
  );
  try {
    await bootstrap();
  } catch (e) {
    console.error("bootstrap failed", e);
  }
}

void start();
