import { fxApi } from "../bridge";
import type { FxConfig } from "../bridge/types";
import { useSettingsStore, type SettingsData } from "../stores/settings";

/** The effects overlay's configuration from the settings. */
export function buildFxConfig(
  settings: Pick<SettingsData, "fx" | "palette"> = useSettingsStore.getState(),
): FxConfig {
  const { fx, palette } = settings;
  return {
    enabled: fx.enabled,
    trail: fx.trail ?? null,
    click: fx.click ?? null,
    screen: fx.screen ?? null,
    k: fx.k,
    tint: fx.color === "theme" ? palette : null,
    fps: fx.fps,
  };
}

export async function pushFxConfig(): Promise<void> {
  try {
    await fxApi.configure(buildFxConfig());
  } catch (e) {
    console.warn("fx_configure failed", e);
  }
}

/** Holds the desktop's own effects back while a preview has the pointer; a refusal changes nothing. */
export function suppressDesktopFx(on: boolean): void {
  fxApi.suppress(on).catch(() => null);
}

let watching = false;

/** Pushes the configuration again whenever the settings replace `fx` or `palette`. */
export function watchFxSettings(): void {
  if (watching) return;
  watching = true;
  useSettingsStore.subscribe((s, prev) => {
    if (s.fx !== prev.fx || s.palette !== prev.palette) void pushFxConfig();
  });
}
