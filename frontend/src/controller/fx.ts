import { fxApi } from "../bridge";
import type { FxConfig } from "../bridge/types";
import { normalizeError } from "../bridge/errors";
import { useAppStore } from "../stores/app";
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

// The shell's refusal on a desktop without a compositing manager.
const NEEDS_COMPOSITOR = "effects need a compositing desktop";

export async function pushFxConfig(): Promise<void> {
  let refused = false;
  try {
    await fxApi.configure(buildFxConfig());
  } catch (e) {
    refused = normalizeError(e).message === NEEDS_COMPOSITOR;
    if (!refused) console.warn("fx_configure failed", e);
  }
  if (useAppStore.getState().fxNeedsCompositor !== refused)
    useAppStore.getState().patch({ fxNeedsCompositor: refused });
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
  // A compositor that starts shows the effects; one that ends takes them away.
  fxApi.onComposited(() => void pushFxConfig());
}
