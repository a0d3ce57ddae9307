// In-memory caches of catalogue and account data, per page load, and the catalogue stamp that
// tells when cached catalogue data is stale.
import { create } from "zustand";
import { api } from "./endpoints";

export type Lifetime = number | "catalog";

export const DEFAULT_LIFETIME = 60_000;
export const CATALOG_FRESH_MS = 1_800_000;
export const CATALOG_UNSURE_MS = 60_000;
export const STAMP_INTERVAL_MS = 60_000;

export const useCatalogStamp = create<{ gen: number; ok: boolean }>()(() => ({
  gen: 0,
  ok: false,
}));

interface Stamped {
  at: number;
  gen: number;
}

/** Stale by the catalogue rule: another generation, or too old for what the stamp says. */
export function isCatalogStale(entry: Stamped, now = Date.now()): boolean {
  const { gen, ok } = useCatalogStamp.getState();
  if (entry.gen !== gen) return true;
  return now - entry.at >= (ok ? CATALOG_FRESH_MS : CATALOG_UNSURE_MS);
}

function isStale(entry: Stamped, lifetime: Lifetime): boolean {
  if (lifetime === "catalog") return isCatalogStale(entry);
  return Date.now() - entry.at >= lifetime;
}

// ---------------------------------------------------------------------------------------------
// Single values

interface ValueEntry extends Stamped {
  data: unknown;
}

const values = new Map<string, ValueEntry>();
const inflight = new Map<string, { promise: Promise<unknown>; gen: number }>();

export function fetchCached<T>(
  key: string,
  fetcher: () => Promise<T>,
  lifetime: Lifetime = DEFAULT_LIFETIME,
): Promise<T> {
  const entry = values.get(key);
  if (entry && !isStale(entry, lifetime)) return Promise.resolve(entry.data as T);
  const gen = useCatalogStamp.getState().gen;
  const running = inflight.get(key);
  if (running && running.gen === gen) return running.promise as Promise<T>;
  const record = { promise: undefined as unknown as Promise<T>, gen };
  record.promise = fetcher().then(
    (data) => {
      values.set(key, { data, at: Date.now(), gen });
      if (inflight.get(key) === record) inflight.delete(key);
      return data;
    },
    (e: unknown) => {
      if (inflight.get(key) === record) inflight.delete(key);
      throw e;
    },
  );
  inflight.set(key, record);
  return record.promise;
}

export function peekCache<T = unknown>(key: string): T | undefined {
  return values.get(key)?.data as T | undefined;
}

/** Replaces a cached value in place (for example a toggled favourite). */
export function updateCached<T>(key: string, update: (data: T) => T): void {
  const entry = values.get(key);
  if (entry) values.set(key, { ...entry, data: update(entry.data as T) });
}

export function dropCached(key: string): void {
  values.delete(key);
}

// ---------------------------------------------------------------------------------------------
// Paged lists

export interface ListItem {
  id: unknown;
  [key: string]: unknown;
}

export interface ListEntry<T extends ListItem = ListItem> extends Stamped {
  items: T[];
  total: number;
  page: number;
}

const lists = new Map<string, ListEntry>();
const listWatchers = new Set<() => void>();

function notifyLists(): void {
  listWatchers.forEach((w) => w());
}

export function watchLists(watcher: () => void): () => void {
  listWatchers.add(watcher);
  return () => listWatchers.delete(watcher);
}

export function getList<T extends ListItem = ListItem>(key: string): ListEntry<T> | undefined {
  return lists.get(key) as ListEntry<T> | undefined;
}

/** Stores a loaded page: page 1 replaces the entry, a later page appends the items not yet in it. */
export function storeListPage<T extends ListItem>(
  key: string,
  page: number,
  result: { list?: T[]; total?: number },
  gen: number,
): void {
  const items = Array.isArray(result.list) ? result.list : [];
  const total = typeof result.total === "number" ? result.total : 0;
  const old = lists.get(key);
  if (page === 1 || !old) {
    lists.set(key, { items, total, page, at: Date.now(), gen });
  } else {
    const seen = new Set(old.items.map((i) => i.id));
    const fresh = items.filter((i) => !seen.has(i.id));
    lists.set(key, { ...old, items: [...old.items, ...fresh], total, page });
  }
  notifyLists();
}

export function invalidateCache(prefix: string): void {
  for (const k of [...values.keys()]) if (k.startsWith(prefix)) values.delete(k);
  let dropped = false;
  for (const k of [...lists.keys()]) {
    if (k.startsWith(prefix)) {
      lists.delete(k);
      dropped = true;
    }
  }
  if (dropped) notifyLists();
}

// ---------------------------------------------------------------------------------------------
// Catalogue stamp

let lastStamp: { value: unknown } | null = null;
let lastCheck: number | null = null;
let checking: Promise<void> | null = null;

export function checkCatalogStamp(): Promise<void> {
  if (checking) return checking;
  const now = Date.now();
  if (lastCheck !== null && now - lastCheck < STAMP_INTERVAL_MS) return Promise.resolve();
  lastCheck = now;
  checking = api.catalogStamp().then(
    (stamp) => {
      const changed =
        lastStamp !== null && JSON.stringify(lastStamp.value) !== JSON.stringify(stamp);
      lastStamp = { value: stamp };
      const { gen } = useCatalogStamp.getState();
      useCatalogStamp.setState({ ok: true, gen: changed ? gen + 1 : gen });
      checking = null;
    },
    () => {
      useCatalogStamp.setState({ ok: false });
      checking = null;
    },
  );
  return checking;
}

// ---------------------------------------------------------------------------------------------
// Keys and lifetimes the screens read through

export const cacheKeys = {
  home: "home",
  tags: "tags",
  tag: (tagId: string | number | null | undefined, sort: string) => `tag:${tagId ?? ""}|${sort}`,
  search: (q: string, sort: string) => `search:${q}|${sort}`,
  detail: (id: string | number) => `detail:${id}`,
  aiQuota: "ai:quota",
  aiWorks: "ai:works",
  uploadMine: "upload:mine",
  favs: "me:favs",
  downloads: "me:downloads",
  aiList: "me:ai",
} as const;

export const cacheLifetimes = {
  home: "catalog",
  tags: 600_000,
  detail: 300_000,
  aiQuota: 30_000,
  aiWorks: 60_000,
  uploadMine: 0,
} as const satisfies Record<string, Lifetime>;

/** A favourite toggle: the cached detail follows in place, the favourites list starts over. */
export function markFavorite(id: string | number, on: boolean): void {
  updateCached<Record<string, unknown>>(cacheKeys.detail(id), (d) => ({ ...d, favoriteOrNot: on }));
  invalidateCache(cacheKeys.favs);
}
