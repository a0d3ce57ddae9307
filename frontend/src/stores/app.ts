import { create } from "zustand";
import { detectOs } from "../bridge/env";
import type { AppInfo, CursorStatus, UpdateInfo } from "../bridge/types";

export type AuthState = "unknown" | "in" | "out";
export type ApplyStage = "prepare" | "download" | "install" | "done";
export type ModalId = "login" | "notice" | "profile" | "support" | "update";
export type UpdatePhase = "idle" | "available" | "downloading" | "ready" | "error";

/** The signed-in user as the platform answers it; members beyond these pass through. */
export interface User {
  userId: string | number;
  nickName?: string;
  avatarUrlSmall?: string;
  [key: string]: unknown;
}

export interface Applying {
  id: string;
  name: string;
  stage: ApplyStage | string;
  received: number;
  total: number;
}

export interface Resizing {
  px: number;
  done: boolean;
}

export interface ToastAction {
  label: string;
  run: () => void;
}

export interface Toast {
  id: number;
  text: string;
  icon: string;
  action?: ToastAction;
}

export interface Notice {
  id: string | number;
  [key: string]: unknown;
}

export interface UpdateState {
  info: UpdateInfo | null;
  phase: UpdatePhase;
  downloaded: number;
  total: number | null;
  required: boolean;
  dismissed: string | null;
}

export interface DiscoverFilters {
  tag: string | null;
  q: string;
  sort: "new" | "hot";
}

export interface AppData {
  info: AppInfo;
  auth: AuthState;
  user: User | null;
  status: CursorStatus;
  applying: Applying | null;
  resizing: Resizing | null;
  appliedUpdate: number | null;
  toasts: Toast[];
  modal: ModalId | null;
  notice: Notice | null;
  update: UpdateState;
  discover: DiscoverFilters;
  /** The page can be seen: its document is visible and the window is neither hidden nor
   *  minimised. What only moves for the eye runs only while it is true. */
  seen: boolean;
  /** The desktop refused the effects: it has no compositing manager, so they cannot show. */
  fxNeedsCompositor: boolean;
}

export interface AppActions {
  patch: (partial: Partial<AppData>) => void;
  toast: (text: string, icon?: string, action?: ToastAction) => number;
  dismiss: (id: number) => void;
}

export type AppStoreState = AppData & AppActions;

export const MAX_TOASTS = 3;
export const TOAST_MS = 3200;
export const TOAST_ACTION_MS = 7000;

export function initialAppData(): AppData {
  return {
    info: { version: "dev", os: detectOs(), osVersion: "", arch: "", selftest: false },
    auth: "unknown",
    user: null,
    status: { applied: null, scale: null },
    applying: null,
    resizing: null,
    appliedUpdate: null,
    toasts: [],
    modal: null,
    notice: null,
    update: {
      info: null,
      phase: "idle",
      downloaded: 0,
      total: null,
      required: false,
      dismissed: null,
    },
    discover: { tag: null, q: "", sort: "new" },
    seen: true,
    fxNeedsCompositor: false,
  };
}

let toastCounter = 0;

export const useAppStore = create<AppStoreState>()((set, get) => ({
  ...initialAppData(),
  patch: (partial) => set(partial),
  toast: (text, icon = "check", action) => {
    const id = ++toastCounter;
    const entry: Toast = action ? { id, text, icon, action } : { id, text, icon };
    set({ toasts: [...get().toasts.slice(-(MAX_TOASTS - 1)), entry] });
    setTimeout(() => get().dismiss(id), action ? TOAST_ACTION_MS : TOAST_MS);
    return id;
  },
  dismiss: (id) => {
    const toasts = get().toasts;
    if (toasts.some((t) => t.id === id)) set({ toasts: toasts.filter((t) => t.id !== id) });
  },
}));
