import { noop } from "./calls";
import { isDesktop } from "./env";
import { invoke, listen, type Unlisten } from "./transport";
import type { FxConfig } from "./types";

export const fxApi = {
  async configure(config: FxConfig): Promise<null> {
    return isDesktop ? invoke<null>("fx_configure", { config }) : null;
  },
  async current(): Promise<FxConfig | null> {
    return isDesktop ? invoke<FxConfig | null>("fx_current") : null;
  },
  async suppress(on: boolean): Promise<null> {
    return isDesktop ? invoke<null>("fx_suppress", { on }) : null;
  },
  /** A compositing manager started (true) or ended (false) on the desktop. */
  onComposited(cb: (composited: boolean) => void): Unlisten {
    return isDesktop ? listen<boolean>("fx:composited", (on) => cb(on === true)) : noop;
  },
};
