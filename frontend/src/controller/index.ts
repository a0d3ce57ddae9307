export { bootstrap } from "./bootstrap";
export { refreshUser, signIn, signOut } from "./session";
export { applySkin, restoreCursors, setCursorSize, loadPalette } from "./cursor";
export { buildFxConfig, pushFxConfig } from "./fx";
export { syncTray, wireTray } from "./tray";
export { checkUpdate, installUpdate, forceUpdate, checkAppliedUpdate } from "./update";
export { fetchNotice, closeNotice } from "./notice";
export { SIZE_OPTIONS, basePx, scaleForPx, nearestSizePx } from "./size";
