// The wrappers of the effects overlay window: the events the back end sends it and its answer
// to the self-test probe.
import { isDesktop } from "./env";
import { invoke, listen, type Unlisten } from "./transport";
import type { FxConfig } from "./types";

/** One pointer event of the tracker, in the overlay's logical pixels. */
export interface FxPointer {
  x: number;
  y: number;
  down: boolean;
  leave: boolean;
}

export interface OverlayReport {
  pointerEvents: number;
  clicks: number;
  frames: number;
  emitted: number;
  particles: number;
  width: number;
  height: number;
  layers: { trail: string | null; click: string | null; screen: string | null };
  /** The probe this report answers. */
  probe?: number;
}

const noop: Unlisten = () => {};

export const overlayApi = {
  onConfig(cb: (config: FxConfig) => void): Unlisten {
    return isDesktop ? listen<FxConfig>("fx:config", cb) : noop;
  },
  onPointer(cb: (p: FxPointer) => void): Unlisten {
    return isDesktop ? listen<FxPointer>("fx:ptr", cb) : noop;
  },
  onProbe(cb: (probe: number) => void): Unlisten {
    return isDesktop ? listen<number>("fx:probe", cb) : noop;
  },
  async report(report: OverlayReport): Promise<null> {
    return isDesktop ? invoke<null>("selftest_overlay", { report }) : null;
  },
};
