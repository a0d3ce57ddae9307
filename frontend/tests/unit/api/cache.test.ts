import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// The caches are module state; every case gets fresh modules and a recorded fake of the
// pass-through request.
const fake = vi.hoisted(() => ({
  requests: [] as { method: string; path: string; options?: unknown }[],
  answer: (_path: string): unknown => ({}),
}));

vi.mock("../../../src/api/request", () => ({
  apiRequest: vi.fn(async (method: string, path: string, options?: unknown) => {
    fake.requests.push({ method, path, options });
    return { data: await fake.answer(path), msg: "" };
  }),
  apiUpload: vi.fn(),
}));

type CacheModule = typeof import("../../../src/api/cache");
let cache: CacheModule;

beforeEach(async () => {
  vi.useFakeTimers();
  vi.setSystemTime(1_000_000);
  vi.resetModules();
  fake.requests = [];
  fake.answer = () => ({});
  cache = await import("../../../src/api/cache");
});
afterEach(() => vi.useRealTimers());

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((a, b) => {
    resolve = a;
    reject = b;
  });
  return { promise, resolve, reject };
}

describe("fetchCached with a lifetime in ms", () => {
  it("answers a fresh entry, refetches at the lifetime, and defaults to one minute", async () => {
    const fetcher = vi
      .fn()
      .mockResolvedValueOnce("a")
      .mockResolvedValueOnce("b")
      .mockResolvedValueOnce("c");
    expect(await cache.fetchCached("k", fetcher)).toBe("a");
    vi.advanceTimersByTime(59_999);
    expect(await cache.fetchCached("k", fetcher)).toBe("a");
    vi.advanceTimersByTime(1);
    expect(await cache.fetchCached("k", fetcher)).toBe("b");
    expect(await cache.fetchCached("k", fetcher, 300_000)).toBe("b");
    expect(fetcher).toHaveBeenCalledTimes(2);
    expect(cache.peekCache("k")).toBe("b");
  });

  it("lifetime 0 always fetches but concurrent reads share one request", async () => {
    const d = deferred<string>();
    const fetcher = vi.fn(() => d.promise);
    const p1 = cache.fetchCached("upload:mine", fetcher, 0);
    const p2 = cache.fetchCached("upload:mine", fetcher, 0);
    expect(p1).toBe(p2);
    d.resolve("x");
    expect(await p1).toBe("x");
    const again = vi.fn().mockResolvedValue("y");
    expect(await cache.fetchCached("upload:mine", again, 0)).toBe("y");
    expect(fetcher).toHaveBeenCalledTimes(1);
    expect(again).toHaveBeenCalledTimes(1);
  });

  it("does not store failures; the next read fetches again", async () => {
    const fetcher = vi.fn().mockRejectedValueOnce(new Error("down")).mockResolvedValueOnce("ok");
    await expect(cache.fetchCached("k", fetcher)).rejects.toThrow("down");
    expect(cache.peekCache("k")).toBeUndefined();
    expect(await cache.fetchCached("k", fetcher)).toBe("ok");
  });

  it("a catalogue generation change starts a fresh request while an older one runs", async () => {
    const old = deferred<string>();
    const first = vi.fn(() => old.promise);
    const p1 = cache.fetchCached("home", first, "catalog");
    cache.useCatalogStamp.setState({ gen: 1 });
    const second = vi.fn().mockResolvedValue("new");
    const p2 = cache.fetchCached("home", second, "catalog");
    expect(p2).not.toBe(p1);
    expect(await p2).toBe("new");
    old.resolve("old");
    await p1;
    // The older answer was stored with the older generation, so it is stale again.
    const third = vi.fn().mockResolvedValue("newer");
    expect(await cache.fetchCached("home", third, "catalog")).toBe("newer");
  });

  it("invalidateCache drops values and lists by prefix", async () => {
    await cache.fetchCached("detail:1", async () => 1);
    await cache.fetchCached("detail:2", async () => 2);
    await cache.fetchCached("me:x", async () => 3);
    cache.storeListPage("me:favs", 1, { list: [{ id: 1 }], total: 1 }, 0);
    cache.storeListPage("tag:|new", 1, { list: [{ id: 1 }], total: 1 }, 0);
    cache.invalidateCache("detail:");
    cache.invalidateCache("me:");
    expect(cache.peekCache("detail:1")).toBeUndefined();
    expect(cache.peekCache("detail:2")).toBeUndefined();
    expect(cache.peekCache("me:x")).toBeUndefined();
    expect(cache.getList("me:favs")).toBeUndefined();
    expect(cache.getList("tag:|new")).toBeDefined();
  });
});

describe("catalogue rule and stamp", () => {
  it("is stale after one minute while no stamp check succeeded, after 30 minutes once one did", () => {
    const entry = { at: Date.now(), gen: 0 };
    expect(cache.isCatalogStale(entry, Date.now() + 59_999)).toBe(false);
    expect(cache.isCatalogStale(entry, Date.now() + 60_000)).toBe(true);
    cache.useCatalogStamp.setState({ ok: true });
    expect(cache.isCatalogStale(entry, Date.now() + 1_799_999)).toBe(false);
    expect(cache.isCatalogStale(entry, Date.now() + 1_800_000)).toBe(true);
    cache.useCatalogStamp.setState({ gen: 1 });
    expect(cache.isCatalogStale(entry, Date.now())).toBe(true);
  });

  it("checks at most once a minute; the first stamp sets ok and keeps gen; a new stamp bumps gen", async () => {
    let stamp = "s1";
    fake.answer = () => ({ stamp });
    await cache.checkCatalogStamp();
    expect(cache.useCatalogStamp.getState()).toEqual({ gen: 0, ok: true });
    const home = await cache.fetchCached("home", async () => "h1", "catalog");
    vi.advanceTimersByTime(30_000);
    stamp = "s2";
    await cache.checkCatalogStamp();
    expect(fake.requests).toHaveLength(1);
    vi.advanceTimersByTime(30_000);
    await cache.checkCatalogStamp();
    expect(fake.requests).toHaveLength(2);
    expect(fake.requests[1].path).toBe("/home/catalogStamp");
    expect(cache.useCatalogStamp.getState()).toEqual({ gen: 1, ok: true });
    expect(home).toBe("h1");
    expect(await cache.fetchCached("home", async () => "h2", "catalog")).toBe("h2");
    vi.advanceTimersByTime(60_000);
    await cache.checkCatalogStamp();
    expect(cache.useCatalogStamp.getState().gen).toBe(1);
  });

  it("a check under way is shared; a failed check sets ok false and keeps gen", async () => {
    const d = deferred<unknown>();
    fake.answer = () => d.promise;
    const a = cache.checkCatalogStamp();
    const b = cache.checkCatalogStamp();
    expect(a).toBe(b);
    d.reject(new Error("down"));
    await a;
    expect(fake.requests).toHaveLength(1);
    expect(cache.useCatalogStamp.getState()).toEqual({ gen: 0, ok: false });
  });
});

describe("list pages", () => {
  it("page 1 replaces; a later page appends only new ids and keeps at and gen", () => {
    cache.storeListPage("k", 1, { list: [{ id: 1 }, { id: 2 }], total: 5 }, 0);
    vi.advanceTimersByTime(1000);
    cache.storeListPage("k", 2, { list: [{ id: 2 }, { id: 3 }], total: 6 }, 3);
    expect(cache.getList("k")).toEqual({
      items: [{ id: 1 }, { id: 2 }, { id: 3 }],
      total: 6,
      page: 2,
      at: 1_000_000,
      gen: 0,
    });
    cache.storeListPage("k", 1, { list: [{ id: 9 }], total: 1 }, 1);
    expect(cache.getList("k")).toMatchObject({
      items: [{ id: 9 }],
      page: 1,
      gen: 1,
      at: 1_001_000,
    });
  });
});

describe("favourite toggle", () => {
  it("flips the cached detail in place and drops the favourites list", async () => {
    await cache.fetchCached(cache.cacheKeys.detail(7), async () => ({
      id: 7,
      favoriteOrNot: false,
      name: "n",
    }));
    cache.storeListPage(cache.cacheKeys.favs, 1, { list: [{ id: 1 }], total: 1 }, 0);
    cache.markFavorite(7, true);
    expect(cache.peekCache("detail:7")).toEqual({ id: 7, favoriteOrNot: true, name: "n" });
    expect(cache.getList("me:favs")).toBeUndefined();
    cache.markFavorite(8, true);
    expect(cache.peekCache("detail:8")).toBeUndefined();
  });

  it("builds the list keys with an empty tag for all tags", () => {
    expect(cache.cacheKeys.tag(null, "new")).toBe("tag:|new");
    expect(cache.cacheKeys.tag(12, "hot")).toBe("tag:12|hot");
    expect(cache.cacheKeys.search("猫", "new")).toBe("search:猫|new");
  });
});
