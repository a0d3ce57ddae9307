import { invalidateCache } from "../api/cache";
import { api } from "../api/endpoints";
import { ApiError } from "../api/envelope";
import { sessionApi } from "../bridge";
import { isDesktop } from "../bridge/env";
import { translate } from "../i18n";
import { useAppStore, type User } from "../stores/app";

/** Fetches the signed-in user; a 401 ends the local sign-in. Answers the user or null. */
export async function refreshUser(): Promise<User | null> {
  let user: User;
  try {
    user = (await api.userInfo()) as User;
  } catch (e) {
    if (e instanceof ApiError && e.status === 401) {
      await sessionApi.clear().catch(() => null);
      useAppStore.getState().patch({ auth: "out", user: null });
    }
    return null;
  }
  useAppStore.getState().patch({ auth: "in", user });
  const { info } = useAppStore.getState();
  if (isDesktop && !info.selftest) api.clientInfo(info).catch(() => {});
  return user;
}

export async function signIn(token: string): Promise<void> {
  await sessionApi.set(token);
  invalidateCache("detail:");
  invalidateCache("me:");
  const user = await refreshUser();
  if (user) {
    useAppStore
      .getState()
      .toast(translate("toast.signedIn", { name: user.nickName ?? "" }), "user");
  }
}

export async function signOut(): Promise<void> {
  await api.logout().catch(() => null);
  await sessionApi.clear().catch(() => null);
  invalidateCache("detail:");
  invalidateCache("me:");
  useAppStore.getState().patch({ auth: "out", user: null });
  useAppStore.getState().toast(translate("toast.signedOut"), "logout");
}

/** A new slider puzzle for the phone sign-in. */
export function loadCaptcha(): Promise<Record<string, unknown>> {
  return api.captcha() as Promise<Record<string, unknown>>;
}

/** Saves the profile: the picture first (when one was chosen), then the nickname. */
export async function saveProfile(avatar: File | null, nickName: string | null): Promise<void> {
  if (avatar) await api.updateAvatar(avatar);
  if (nickName !== null) await api.updateNickName(nickName);
  invalidateCache("me:");
  await refreshUser();
  useAppStore.getState().toast(translate("profile.saved"), "user");
}
