import "@fontsource-variable/onest";
import "@fontsource-variable/unbounded";
import "@fontsource-variable/jetbrains-mono";
import "./styles/tokens.css";
import "./styles/base.css";
import "./styles/frame.css";
import "./styles/screens.css";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { bootstrap } from "./controller";
import { initI18n } from "./i18n";
import { useAppStore } from "./stores/app";
import { useSettingsStore } from "./stores/settings";
import { DIALOGS, SCREENS } from "./screens";
import { Root, applyTheme, warmScreens } from "./ui/frame";

async function start(): Promise<void> {
  const { lang, theme } = useSettingsStore.getState();
  document.documentElement.lang = lang;
  applyTheme(theme);
  await initI18n(lang);
  createRoot(document.getElementById("root")!).render(
    <StrictMode>
      <Root screens={SCREENS} dialogs={DIALOGS} />
    </StrictMode>,
  );
  try {
    await bootstrap();
  } catch (e) {
    console.error("bootstrap failed", e);
  }
  const warm = warmScreens(SCREENS, DIALOGS);
  const { selftest, selftestMode } = useAppStore.getState().info;
  // A walk finds every page drawn as soon as it is shown, as with one script.
  if (selftest) await warm.then(() => runSelftestWalk(selftestMode ?? ""));
}

interface SelftestModule {
  runSelftest: () => Promise<void>;
  runUpdateSelftest: () => Promise<void>;
  runUploadSelftest: () => Promise<void>;
  runEditSelftest: () => Promise<void>;
}

// The self-test walk is a module of its own, loaded only in self-test mode.
const selftestModules = import.meta.glob<SelftestModule>("./selftest/index.ts");

async function runSelftestWalk(mode: string): Promise<void> {
  const load = selftestModules["./selftest/index.ts"];
  if (!load) {
    console.error("self-test mode without a self-test module");
    return;
  }
  const walk = await load();
  if (mode === "update") await walk.runUpdateSelftest();
  else if (mode === "upload") await walk.runUploadSelftest();
  else if (mode === "edit") await walk.runEditSelftest();
  else await walk.runSelftest();
}

void start();
