export { bootstrap } from "./bootstrap";
export { refreshUser, signIn, signOut, loadCaptcha, saveProfile } from "./session";
export { applySkin, restoreCursors, setCursorSize, loadPalette } from "./cursor";
export { buildFxConfig, pushFxConfig, suppressDesktopFx } from "./fx";
export { syncTray, trayState, wireTray } from "./tray";
export { checkUpdate, installUpdate, forceUpdate, checkAppliedUpdate } from "./update";
export { fetchNotice, closeNotice } from "./notice";
export { SIZE_OPTIONS, basePx, scaleForPx, nearestSizePx } from "./size";
export { minimizeWindow, toggleMaximizeWindow, closeWindow, startWindowMove } from "./window";
export { isDesktop } from "../bridge/env";
export { openExternal } from "../bridge";
export { setFavorite, shareLink } from "./catalog";
export {
  wechatQrStart,
  wechatQrPoll,
  openWechatWindow,
  onWechatCode,
  signInByWechat,
  signInByPhone,
  sendSmsCode,
  openSite,
  SITE_URL,
  SITE_NAME,
} from "./signin";
export { restartForUpdate, dismissUpdate } from "./update";
