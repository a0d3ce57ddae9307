import { act, renderHook, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../../../src/api/request", () => ({ apiRequest: vi.fn(), apiUpload: vi.fn() }));

type Hooks = typeof import("../../../src/api/hooks");
type Cache = typeof import("../../../src/api/cache");
let hooks: Hooks;
let cache: Cache;

beforeEach(async () => {
  vi.resetModules();
  hooks = await import("../../../src/api/hooks");
  cache = await import("../../../src/api/cache");
});

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((a, b) => {
    resolve = a;
    reject = b;
  });
  return { promise, resolve, reject };
}

type Item = { id: number };
type PageResult = { list: Item[]; total: number };

describe("useCachedList", () => {
  it("loads page 1, appends page 2 without repeats, and ignores more while a load runs", async () => {
    const pages = new Map<number, ReturnType<typeof deferred<PageResult>>>();
    const fetchPage = vi.fn((p: number) => {
      const d = deferred<PageResult>();
      pages.set(p, d);
      return d.promise;
    });
    const { result } = renderHook(() => hooks.useCachedList<Item>("me:favs", fetchPage));
    expect(result.current).toMatchObject({ ready: false, loading: true });
    act(() => result.current.more());
    expect(fetchPage).toHaveBeenCalledTimes(1);
    await act(async () => pages.get(1)!.resolve({ list: [{ id: 1 }, { id: 2 }], total: 3 }));
    expect(result.current).toMatchObject({ ready: true, loading: false, total: 3, hasMore: true });
    act(() => result.current.more());
    act(() => result.current.more());
    expect(fetchPage).toHaveBeenCalledTimes(2);
    await act(async () => pages.get(2)!.resolve({ list: [{ id: 2 }, { id: 3 }], total: 3 }));
    expect(result.current.items.map((i) => i.id)).toEqual([1, 2, 3]);
    expect(result.current.hasMore).toBe(false);
  });

  it("a page-1 load of another key supersedes the running one, whose answer is dropped", async () => {
    const answers = new Map<string, ReturnType<typeof deferred<PageResult>>>();
    const make = (key: string) => () => {
      const d = deferred<PageResult>();
      answers.set(key, d);
      return d.promise;
    };
    const { result, rerender } = renderHook(({ k }) => hooks.useCachedList<Item>(k, make(k)), {
      initialProps: { k: "search:a|new" },
    });
    rerender({ k: "search:ab|new" });
    await act(async () => answers.get("search:a|new")!.resolve({ list: [{ id: 1 }], total: 1 }));
    expect(cache.getList("search:a|new")).toBeUndefined();
    await act(async () => answers.get("search:ab|new")!.resolve({ list: [{ id: 2 }], total: 1 }));
    expect(result.current.items).toEqual([{ id: 2 }]);
  });

  it("a failed load keeps the items and sets an ApiError; retry loads the next page", async () => {
    const fetchPage = vi
      .fn()
      .mockResolvedValueOnce({ list: [{ id: 1 }], total: 2 })
      .mockRejectedValueOnce({ kind: "network", status: null, message: "offline", code: null })
      .mockResolvedValueOnce({ list: [{ id: 2 }], total: 2 });
    const { result } = renderHook(() => hooks.useCachedList<Item>("me:downloads", fetchPage));
    await waitFor(() => expect(result.current.ready).toBe(true));
    await act(async () => result.current.more());
    expect(result.current.items).toEqual([{ id: 1 }]);
    expect(result.current.error).toMatchObject({ status: 0, message: "offline" });
    await act(async () => result.current.retry());
    expect(fetchPage).toHaveBeenLastCalledWith(2);
    expect(result.current.items.map((i) => i.id)).toEqual([1, 2]);
    expect(result.current.error).toBeNull();
  });

  it("a catalogue list reloads when the generation changes, unless restored from history", async () => {
    const fetchPage = vi.fn().mockResolvedValue({ list: [{ id: 1 }], total: 1 });
    cache.storeListPage("tag:|new", 1, { list: [{ id: 7 }], total: 1 }, 0);
    cache.useCatalogStamp.setState({ ok: true });
    const restored = renderHook(() =>
      hooks.useCachedList<Item>("tag:|new", fetchPage, { catalog: true, restored: true }),
    );
    expect(fetchPage).not.toHaveBeenCalled();
    restored.unmount();
    const fresh = renderHook(() =>
      hooks.useCachedList<Item>("tag:|new", fetchPage, { catalog: true }),
    );
    expect(fetchPage).not.toHaveBeenCalled();
    await act(async () => cache.useCatalogStamp.setState({ gen: 1 }));
    await waitFor(() => expect(fresh.result.current.items).toEqual([{ id: 1 }]));
    expect(fetchPage).toHaveBeenCalledTimes(1);
  });
});

describe("useCachedValue", () => {
  it("starts from the cache, keeps old data with an error, and reload fetches again", async () => {
    await cache.fetchCached("detail:1", async () => ({ v: 1 }));
    const fetcher = vi
      .fn()
      .mockRejectedValueOnce(new Error("boom"))
      .mockResolvedValueOnce({ v: 2 });
    const { result } = renderHook(() => hooks.useCachedValue("detail:1", fetcher, 0));
    expect(result.current.data).toEqual({ v: 1 });
    await waitFor(() => expect(result.current.error).not.toBeNull());
    expect(result.current.error).toMatchObject({ status: 0, message: "boom" });
    expect(result.current.data).toEqual({ v: 1 });
    await act(async () => result.current.reload());
    await waitFor(() => expect(result.current.data).toEqual({ v: 2 }));
    expect(result.current.error).toBeNull();
  });

  it("a null key loads nothing", () => {
    const fetcher = vi.fn();
    const { result } = renderHook(() => hooks.useCachedValue(null, fetcher));
    expect(result.current).toMatchObject({ data: undefined, loading: false, error: null });
    expect(fetcher).not.toHaveBeenCalled();
  });
});
