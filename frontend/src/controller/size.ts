import { useAppStore } from "../stores/app";

/** Cursor sizes offered, in px; 0 is the system's default size. */
export const SIZE_OPTIONS = [0, 48, 64, 96, 128] as const;

/** The px of scale 1: Windows draws its default cursor at 32 px, macOS at 25. */
export function basePx(os: string = useAppStore.getState().info.os): number {
  return os === "win" ? 32 : 25;
}

export function scaleForPx(px: number, os?: string): number {
  return px === 0 ? 1 : px / basePx(os);
}

/** The size option nearest a scale; the earlier option wins a tie. */
export function nearestSizePx(scale: number, os?: string): number {
  let best: number = SIZE_OPTIONS[0];
  let bestDist = Infinity;
  for (const px of SIZE_OPTIONS) {
    const d = Math.abs(scaleForPx(px, os) - scale);
    if (d < bestDist) {
      best = px;
      bestDist = d;
    }
  }
  return best;
}
