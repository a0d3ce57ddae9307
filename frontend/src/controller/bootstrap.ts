import { setOutdatedHandler } from "../api/envelope";
import { appInfo, cursorApi, sessionApi } from "../bridge";
import { isDesktop } from "../bridge/env";
import type { SessionInfo } from "../bridge/types";
import { translate } from "../i18n";
import { useAppStore } from "../stores/app";
import { checkAppliedUpdate, checkUpdate, forceUpdate } from "./update";
import { wireEditMenu } from "./editMenu";
import { fetchNotice } from "./notice";
import { pushFxConfig, watchFxSettings } from "./fx";
import { watchSeen } from "./seen";
import { refreshUser } from "./session";
import { wireTray } from "./tray";

export const APPLIED_CHECK_MS = 1_800_000;
export const APPLIED_CHECK_ON_VISIBLE_MS = 300_000;
export const FIRST_UPDATE_CHECK_MS = 5_000;
export const UPDATE_CHECK_MS = 21_600_000;
export const USER_REFRESH_MS = 21_600_000;

const app = () => useAppStore.getState();

let started = false;

/** Starts the page: app info, cursor status, sign-in, effects, notice, tray and timers. */
export async function bootstrap(): Promise<void> {
  if (started) return;
  started = true;
  void watchSeen();

  const info = await appInfo();
  app().patch({ info });
  document.documentElement.setAttribute("data-os", info.os);
  const selftest = info.selftest === true;

  let statusRead: Promise<unknown> = Promise.resolve();
  if (isDesktop) {
    statusRead = cursorApi
      .status()
      .then((status) => app().patch({ status }))
      .catch(() => {});
    await cursorApi.onProgress((stage) => {
      const applying = app().applying;
      if (applying) app().patch({ applying: { ...applying, stage } });
    });
    await cursorApi.onDownload((received, total) => {
      const applying = app().applying;
      if (applying) app().patch({ applying: { ...applying, received, total } });
    });
  }

  let session: SessionInfo;
  try {
    session = await sessionApi.get();
  } catch {
    session = { loggedIn: false, migrated: false };
  }
  if (session.loggedIn) {
    const user = await refreshUser();
    if (user && session.migrated) {
      app().toast(translate("toast.migrated", { name: user.nickName ?? "" }), "user");
    }
    if (!user && app().auth === "unknown") app().patch({ auth: "out" });
  } else {
    app().patch({ auth: "out" });
  }

  watchFxSettings();
  await pushFxConfig();

  if (!selftest) void fetchNotice();

  if (isDesktop) {
    // The first check needs the applied record, which the status read brings.
    void statusRead.then(() => checkAppliedUpdate());
    let lastAppliedCheck = Date.now();
    setInterval(() => void checkAppliedUpdate(), APPLIED_CHECK_MS);
    document.addEventListener("visibilitychange", () => {
      if (document.visibilityState !== "visible") return;
      if (Date.now() - lastAppliedCheck <= APPLIED_CHECK_ON_VISIBLE_MS) return;
      lastAppliedCheck = Date.now();
      void checkAppliedUpdate();
    });
    wireEditMenu();
    await wireTray();
    setOutdatedHandler(forceUpdate);
    if (!selftest) {
      setTimeout(() => void checkUpdate(false), FIRST_UPDATE_CHECK_MS);
      setInterval(() => void checkUpdate(false), UPDATE_CHECK_MS);
      setInterval(() => {
        if (app().auth === "in") void refreshUser();
      }, USER_REFRESH_MS);
    }
  }
}
