import { create } from "zustand";
import { persist, type PersistStorage, type StorageValue } from "zustand/middleware";

export type Lang = "zh-CN" | "zh-TW" | "en" | "ja" | "ru";
export type Theme = "system" | "light" | "dark";
export type AiStyle = "cute" | "cyber" | "pixel" | "flat" | "jelly";

export const TRY_SIZES = [32, 48, 64, 96, 128] as const;

export interface FxSettings {
  enabled: boolean;
  trail: string | null;
  click: string | null;
  screen: string | null;
  k: number;
  color: "auto" | "theme";
  fps: 30 | 60;
}

export interface FxMix {
  trail: string | null;
  click: string | null;
  screen: string | null;
}

export interface RecentItem {
  id: string;
  name: string;
  cover?: string | null;
  at: number;
}

export interface SettingsData {
  lang: Lang;
  theme: Theme;
  viewPlat: "win" | "mac" | null;
  tryPx: number;
  aiIdea: string;
  aiStyle: AiStyle;
  fx: FxSettings;
  mixes: FxMix[];
  recent: Record<string, RecentItem[]>;
  palette: string[] | null;
  agreedCreator: boolean;
  seenNotices: string[];
  closeToTray: boolean;
}

export interface SettingsActions {
  set: (partial: Partial<SettingsData>) => void;
  setFx: (partial: Partial<FxSettings>) => void;
  pushRecent: (userId: string, item: { id: string; name: string; cover?: string | null }) => void;
}

export type SettingsState = SettingsData & SettingsActions;

export const SETTINGS_KEY = "ql.settings";
export const SETTINGS_VERSION = 3;
export const MAX_MIXES = 12;
export const MAX_RECENT = 12;
export const MAX_SEEN_NOTICES = 21;

/** The browser language mapped onto the five UI languages. */
export function detectLanguage(language?: string | null): Lang {
  const raw =
    language !== undefined
      ? language
      : typeof navigator !== "undefined"
        ? navigator.language
        : null;
  const l = (raw || "zh-CN").toLowerCase();
  if (l.startsWith("zh")) {
    return ["tw", "hk", "mo", "hant"].some((p) => l.includes(p)) ? "zh-TW" : "zh-CN";
  }
  if (l.startsWith("ja")) return "ja";
  if (l.startsWith("ru")) return "ru";
  if (l.startsWith("en")) return "en";
  return "zh-CN";
}

export const DEFAULT_FX: FxSettings = {
  enabled: false,
  trail: "stardust",
  click: "ripple",
  screen: null,
  k: 1,
  color: "auto",
  fps: 60,
};

export function defaultSettings(): SettingsData {
  return {
    lang: detectLanguage(),
    theme: "system",
    viewPlat: null,
    tryPx: 48,
    aiIdea: "",
    aiStyle: "cute",
    fx: { ...DEFAULT_FX },
    mixes: [],
    recent: {},
    palette: null,
    agreedCreator: false,
    seenNotices: [],
    closeToTray: true,
  };
}

const DATA_KEYS = Object.keys(defaultSettings()) as (keyof SettingsData)[];

function isPlainObject(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

/** Data fields only: the stored record never carries actions. */
export function settingsData(state: SettingsData): SettingsData {
  const out = {} as Record<string, unknown>;
  for (const k of DATA_KEYS) out[k] = state[k];
  return out as unknown as SettingsData;
}

/**
 * Brings a stored state of an older version up to the current one. Version 2 and below kept
 * `recent` in a shape that is not per user, so it starts over.
 */
export function migrateSettings(stored: unknown, version: number): Partial<SettingsData> {
  const state = isPlainObject(stored) ? { ...stored } : {};
  if (version < SETTINGS_VERSION) state.recent = {};
  return state as Partial<SettingsData>;
}

/**
 * Stored fields replace the defaults one by one. A stored `fx` is completed from the default
 * members, so a record written before a member existed still gives the effects overlay a whole
 * configuration. Unknown keys are dropped so they can never shadow an action.
 */
export function mergeSettings(stored: unknown, current: SettingsState): SettingsState {
  if (!isPlainObject(stored)) return current;
  const next = { ...current } as Record<string, unknown>;
  for (const k of DATA_KEYS) {
    if (!(k in stored) || stored[k] === undefined) continue;
    if (k === "fx") {
      if (isPlainObject(stored.fx)) next.fx = { ...DEFAULT_FX, ...stored.fx };
      continue;
    }
    next[k] = stored[k];
  }
  return next as unknown as SettingsState;
}

/** Mixes keep the newest 12 (oldest first), seen notices the last 21 ids. */
function withinLimits(partial: Partial<SettingsData>): Partial<SettingsData> {
  const out = { ...partial };
  if (out.mixes && out.mixes.length > MAX_MIXES) out.mixes = out.mixes.slice(-MAX_MIXES);
  if (out.seenNotices && out.seenNotices.length > MAX_SEEN_NOTICES) {
    out.seenNotices = out.seenNotices.slice(-MAX_SEEN_NOTICES);
  }
  return out;
}

type Persisted = Partial<SettingsData>;

function localStore(): Storage | null {
  try {
    const s = window.localStorage;
    return s ?? null;
  } catch {
    return null;
  }
}

/**
 * Storage of the settings record. A record that cannot be read counts as nothing stored (the
 * defaults stand and are written at the next change). A record of another version, also one
 * without a numeric version (taken as the oldest), is migrated, merged and written back at
 * once as this version.
 */
function createSettingsStorage(): PersistStorage<Persisted> {
  return {
    getItem(name) {
      const store = localStore();
      if (!store) return null;
      let text: string | null;
      try {
        text = store.getItem(name);
      } catch {
        return null;
      }
      if (text === null) return null;
      let parsed: unknown;
      try {
        parsed = JSON.parse(text);
      } catch {
        return null;
      }
      if (!isPlainObject(parsed) || !isPlainObject(parsed.state)) return null;
      const version =
        typeof parsed.version === "number" && Number.isFinite(parsed.version) ? parsed.version : 0;
      return { state: parsed.state as Persisted, version };
    },
    setItem(name, value: StorageValue<Persisted>) {
      const store = localStore();
      try {
        if (!store) throw new Error("local storage is not available");
        store.setItem(name, JSON.stringify(value));
      } catch (e) {
        console.warn("settings kept in memory only:", e);
      }
    },
    removeItem(name) {
      localStore()?.removeItem(name);
    },
  };
}

export const useSettingsStore = create<SettingsState>()(
  persist(
    (set, get) => ({
      ...defaultSettings(),
      set: (partial) => set(withinLimits(partial)),
      setFx: (partial) => set({ fx: { ...get().fx, ...partial } }),
      pushRecent: (userId, item) => {
        const recent = get().recent;
        const list = (recent[userId] ?? []).filter((r) => r.id !== item.id);
        const entry: RecentItem = { ...item, at: Date.now() };
        set({ recent: { ...recent, [userId]: [entry, ...list].slice(0, MAX_RECENT) } });
      },
    }),
    {
      name: SETTINGS_KEY,
      version: SETTINGS_VERSION,
      storage: createSettingsStorage(),
      partialize: (state) => settingsData(state),
      migrate: (stored, version) => migrateSettings(stored, version),
      merge: (stored, current) => mergeSettings(stored, current),
    },
  ),
);
