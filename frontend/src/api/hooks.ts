import { useCallback, useEffect, useRef, useState, useSyncExternalStore } from "react";
import { normalizeError } from "../bridge/errors";
import {
  useCatalogStamp,
  checkCatalogStamp,
  dropCached,
  fetchCached,
  getList,
  isCatalogStale,
  peekCache,
  storeListPage,
  watchLists,
  type Lifetime,
  type ListItem,
} from "./cache";
import { ApiError } from "./envelope";

function asApiError(e: unknown): ApiError {
  return e instanceof ApiError ? e : new ApiError(normalizeError(e).message, 0);
}

export interface CachedValue<T> {
  data: T | undefined;
  error: ApiError | null;
  loading: boolean;
  reload: () => void;
}

/** A cached value for a component; a null key means there is nothing to load. */
export function useCachedValue<T>(
  key: string | null,
  fetcher: () => Promise<T>,
  lifetime: Lifetime = 60_000,
): CachedValue<T> {
  const gen = useCatalogStamp((s) => s.gen);
  const fetcherRef = useRef(fetcher);
  fetcherRef.current = fetcher;
  const [reloads, setReloads] = useState(0);
  const [state, setState] = useState(() => ({
    key,
    data: key === null ? undefined : peekCache<T>(key),
    error: null as ApiError | null,
    loading: key !== null && peekCache(key) === undefined,
  }));

  // A new key starts from what is cached for it.
  let shown = state;
  if (state.key !== key) {
    shown = {
      key,
      data: key === null ? undefined : peekCache<T>(key),
      error: null,
      loading: key !== null && peekCache(key) === undefined,
    };
    setState(shown);
  }

  const catalogGen = lifetime === "catalog" ? gen : 0;
  useEffect(() => {
    if (key === null) return;
    let live = true;
    fetchCached(key, () => fetcherRef.current(), lifetime).then(
      (data) => {
        if (live) setState({ key, data, error: null, loading: false });
      },
      (e: unknown) => {
        if (live) setState((s) => ({ ...s, key, error: asApiError(e), loading: false }));
      },
    );
    return () => {
      live = false;
    };
  }, [key, lifetime, reloads, catalogGen]);

  const reload = useCallback(() => {
    if (key === null) return;
    dropCached(key);
    setState((s) => ({ ...s, loading: true, error: null }));
    setReloads((n) => n + 1);
  }, [key]);

  return { data: shown.data, error: shown.error, loading: shown.loading, reload };
}

export interface CachedList<T> {
  items: T[];
  total: number;
  ready: boolean;
  loading: boolean;
  error: ApiError | null;
  hasMore: boolean;
  more: () => void;
  retry: () => void;
}

export interface CachedListOptions {
  catalog?: boolean;
  restored?: boolean;
}

interface RunningLoad {
  key: string;
  page: number;
  gen: number;
  seq: number;
}

/** A paged list of {list, total} pages, kept in the list cache under its key. */
export function useCachedList<T extends ListItem>(
  key: string | null,
  fetchPage: (page: number) => Promise<{ list?: T[]; total?: number }>,
  options: CachedListOptions = {},
): CachedList<T> {
  const { catalog = false, restored = false } = options;
  const gen = useCatalogStamp((s) => s.gen);
  const entry = useSyncExternalStore(watchLists, () =>
    key === null ? undefined : getList<T>(key),
  );
  const fetchRef = useRef(fetchPage);
  fetchRef.current = fetchPage;
  const running = useRef<RunningLoad | null>(null);
  const seq = useRef(0);
  const mounted = useRef(true);
  const atMount = useRef({ key, gen });
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<ApiError | null>(null);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const load = useCallback(
    (page: number) => {
      if (key === null) return;
      const nowGen = useCatalogStamp.getState().gen;
      const r = running.current;
      if (r) {
        if (page !== 1) return;
        if (r.page === 1 && r.key === key && r.gen === nowGen) return;
      }
      const mine: RunningLoad = { key, page, gen: nowGen, seq: ++seq.current };
      running.current = mine;
      setLoading(true);
      setError(null);
      fetchRef.current(page).then(
        (result) => {
          if (running.current !== mine) return;
          running.current = null;
          storeListPage(key, page, result ?? {}, nowGen);
          if (mounted.current) setLoading(false);
        },
        (e: unknown) => {
          if (running.current !== mine) return;
          running.current = null;
          if (mounted.current) {
            setError(asApiError(e));
            setLoading(false);
          }
        },
      );
    },
    [key],
  );

  const hasEntry = entry !== undefined;
  useEffect(() => {
    if (key === null) return;
    const current = getList(key);
    if (!current) {
      load(1);
      return;
    }
    if (!catalog) return;
    if (restored && atMount.current.key === key && atMount.current.gen === gen) return;
    if (isCatalogStale(current)) load(1);
  }, [key, gen, hasEntry, catalog, restored, load]);

  const items = entry?.items ?? [];
  const total = entry?.total ?? 0;
  const more = useCallback(() => {
    const e = key === null ? undefined : getList(key);
    if (e && e.items.length < e.total) load(e.page + 1);
  }, [key, load]);
  const retry = useCallback(() => {
    const e = key === null ? undefined : getList(key);
    load(e ? e.page + 1 : 1);
  }, [key, load]);

  return {
    items,
    total,
    ready: hasEntry,
    loading,
    error,
    hasMore: items.length < total,
    more,
    retry,
  };
}

/** Checks the catalogue stamp on mount and whenever the window comes back into view. */
export function useCatalogWatch(checkNow = true): void {
  useEffect(() => {
    if (checkNow) void checkCatalogStamp();
    const onFocus = () => void checkCatalogStamp();
    const onVisible = () => {
      if (document.visibilityState === "visible") void checkCatalogStamp();
    };
    window.addEventListener("focus", onFocus);
    document.addEventListener("visibilitychange", onVisible);
    return () => {
      window.removeEventListener("focus", onFocus);
      document.removeEventListener("visibilitychange", onVisible);
    };
    // Runs once per mount: a later change of checkNow does not check again.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
}
