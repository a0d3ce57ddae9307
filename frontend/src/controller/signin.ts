// The sign-in dialog's calls: WeChat's QR flow through the back end, and the phone flow.
import { api } from "../api/endpoints";
import { openExternal, wechatApi, type Unlisten } from "../bridge";
import type { WechatPoll, WechatQr } from "../bridge/types";
import { signIn } from "./session";

export const wechatQrStart = (): Promise<WechatQr> => wechatApi.qrStart();
export const wechatQrPoll = (uuid: string, last: number | null): Promise<WechatPoll> =>
  wechatApi.qrPoll(uuid, last);
export const openWechatWindow = (): Promise<null> => wechatApi.openWindow();
export const onWechatCode = (cb: (code: string) => void): Promise<Unlisten> => wechatApi.onCode(cb);

export async function signInByWechat(code: string): Promise<void> {
  const { token } = await api.loginByWeChat(code);
  await signIn(token);
}

export async function signInByPhone(phone: string, code: string): Promise<void> {
  const { token } = await api.loginByCode(phone, code);
  await signIn(token);
}

export function sendSmsCode(
  phone: string,
  slide: { captchaId: unknown; captchaX: number; captchaTrack: [number, number][] },
): Promise<unknown> {
  return api.sendCode(phone, slide);
}

/** The platform's web site (a build setting) and its pages, opened in the system browser. */
export const SITE_URL: string =
  (import.meta.env.VITE_LUMETTO_SITE as string | undefined) ?? "https://www.lumetto.com";

/** The web site's name on its button: build setting `VITE_LUMETTO_SITE_NAME`, else its host. */
export const SITE_NAME: string =
  (import.meta.env.VITE_LUMETTO_SITE_NAME as string | undefined) ||
  SITE_URL.replace(/^[a-z]+:\/\//i, "").replace(/\/.*$/, "");

export function openSite(path = ""): Promise<void> {
  return openExternal(SITE_URL.replace(/\/+$/, "") + path);
}
