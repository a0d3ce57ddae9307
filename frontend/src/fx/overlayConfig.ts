import type { FxConfig } from "../bridge/types";
import type { FxLayers } from "./engine";

/** What the overlay's engine and scheduler take from a configuration (none before the first). */
export function overlaySettings(config: FxConfig | null | undefined): {
  layers: FxLayers;
  fps: number;
} {
  const on = !!config && config.enabled === true;
  return {
    layers: {
      trail: on ? (config.trail ?? null) : null,
      click: on ? (config.click ?? null) : null,
      screen: on ? (config.screen ?? null) : null,
      k: config?.k ?? 1,
      tint: config?.tint ?? null,
    },
    fps: config?.fps ?? 60,
  };
}
