import { desktopOnly, on } from "./calls";
import { isDesktop } from "./env";
import { invoke, type Unlisten } from "./transport";
import type { WechatPoll, WechatQr } from "./types";

export const wechatApi = {
  qrStart(): Promise<WechatQr> {
    return isDesktop ? invoke<WechatQr>("wechat_qr_start") : desktopOnly();
  },
  /** `last` is the previous poll's numeric code (404 after a scan, 403 after a cancel). */
  qrPoll(uuid: string, last: number | null = null): Promise<WechatPoll> {
    return invoke<WechatPoll>("wechat_qr_poll", { uuid, last });
  },
  openWindow(): Promise<null> {
    return isDesktop ? invoke<null>("wechat_window_open") : desktopOnly();
  },
  onCode(cb: (code: string) => void): Promise<Unlisten> {
    return on<string>("wechat:code", cb);
  },
};
