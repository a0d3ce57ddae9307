import { isDesktop } from "./env";
import { invoke } from "./transport";
import type { HotspotRule, TryonFrames, TryonRequest } from "./types";

/** Hotspot fractions a browser preview uses for each placement rule. */
export const browserHotspots: Readonly<Record<HotspotRule, [number, number]>> = {
  topleft: [0.1, 0.08],
  top: [0.4, 0.06],
  bottomleft: [0.1, 0.9],
  center: [0.5, 0.5],
};

export const tryonApi = {
  load(items: TryonRequest[], px: number): Promise<TryonFrames[]> {
    if (isDesktop) {
      const sent = items.map(({ key, url, rule }) => ({ key, url, rule }));
      return invoke<TryonFrames[]>("tryon_load", { items: sent, px });
    }
    return Promise.resolve(
      items.map((it) => ({
        key: it.key,
        frames: [`${it.url.split("?")[0]}?x-oss-process=image/resize,w_${px}/format,png`],
        delay: 100,
        hot: [...browserHotspots[it.rule]] as [number, number],
      })),
    );
  },
  palette(url: string): Promise<string[] | null> {
    return isDesktop ? invoke<string[] | null>("tryon_palette", { url }) : Promise.resolve(null);
  },
};
