import { act, cleanup, fireEvent, render, renderHook, screen } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { dropCached } from "../../../src/api/cache";
import { api } from "../../../src/api/endpoints";
import { initI18n } from "../../../src/i18n";
import { i18n } from "../../../src/i18n/instance";
import { MyUploadsList } from "../../../src/screens/uploads/MyUploadsList";
import {
  POLL_MS,
  rowActions,
  useMyUploads,
  type UploadItem,
} from "../../../src/screens/uploads/myUploads";
import { initialAppData, useAppStore } from "../../../src/stores/app";

beforeAll(async () => {
  await initI18n("en");
});
beforeEach(() => {
  useAppStore.setState(initialAppData());
  dropCached("upload:mine");
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});
const t = (k: string, o?: Record<string, unknown>) => i18n.t(k, o);
const done = (over: Partial<UploadItem> = {}): UploadItem => ({
  id: 1,
  name: "Neon",
  coverUrl: null,
  status: "done",
  progress: 100,
  cursorId: 77,
  review: "none",
  ...over,
});

describe("what each state allows", () => {
  it.each([
    ["running", done({ status: "running", cursorId: null }), []],
    ["running with changes", done({ status: "running", edit: "pending" }), ["discard"]],
    ["failed", done({ status: "failed", cursorId: null }), ["edit", "delete"]],
    ["private", done(), ["apply", "submit", "edit", "delete"]],
    ["in review", done({ review: "pending" }), ["apply", "withdraw", "edit", "delete"]],
    ["published", done({ review: "listed" }), ["apply", "edit"]],
    ["rejected", done({ review: "rejected" }), ["apply", "submit", "edit", "delete"]],
    [
      "published, changes rejected",
      done({ review: "listed", edit: "rejected" }),
      ["apply", "discard", "edit"],
    ],
  ])("%s", (_, item, actions) => expect(rowActions(item)).toEqual(actions));
});

describe("MyUploadsList", { timeout: 30_000 }, () => {
  const list = (items: UploadItem[]) => ({ list: items, total: items.length, limit: 50 });
  const show = (items: UploadItem[], extra: Partial<Parameters<typeof MyUploadsList>[0]> = {}) => {
    const props = {
      data: list(items),
      loading: false,
      reload: vi.fn(),
      editingId: null,
      draftDirty: false,
      onEdit: vi.fn(async () => undefined),
      ...extra,
    };
    return { ...render(<MyUploadsList {...props} />), props };
  };
  const editButton = () => screen.getByRole("button", { name: t("up.edit") });

  it("shows the count, the review with its reason after a full-width colon, and no delete when published", () => {
    const { container } = show([done({ review: "listed", reviewReason: "nice" })]);
    expect(container.querySelector(".up-mine-head")?.textContent).toContain(
      t("up.mineSub", { n: 1, limit: 50 }),
    );
    expect(container.querySelector(".up-st.listed")?.textContent).toBe(
      t("up.review.listed") + "：nice",
    );
    expect(screen.queryByRole("button", { name: t("up.delete") })).toBeNull();
  });

  it("locks a set in review and offers to withdraw it", () => {
    show([done({ review: "pending" })]);
    expect(editButton()).toHaveProperty("disabled", true);
    expect(editButton().getAttribute("title")).toBe(t("up.lockedHint"));
    expect(screen.getByRole("button", { name: t("up.withdraw") })).toBeTruthy();
  });

  it("asks before opening another set over a dirty draft, and goes straight back to the same one", async () => {
    const other = show([done({ id: 5 })], { editingId: "9", draftDirty: true });
    fireEvent.click(editButton());
    expect(other.props.onEdit).not.toHaveBeenCalled();
    expect(screen.getByText(t("up.confirmOpen"))).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: t("up.open") })));
    expect(other.props.onEdit).toHaveBeenCalledWith(expect.objectContaining({ id: 5 }));
    cleanup();
    const same = show([done({ id: 9 })], { editingId: "9", draftDirty: true });
    await act(async () => fireEvent.click(editButton()));
    expect(same.props.onEdit).toHaveBeenCalledTimes(1);
    expect(screen.queryByText(t("up.confirmOpen"))).toBeNull();
  });

  it("deletes after the confirmation, toasts and reloads; a failure toasts the error and reloads too", async () => {
    const del = vi.spyOn(api, "uploadDelete").mockResolvedValueOnce({} as never);
    const { props } = show([done({ id: 3 })]);
    fireEvent.click(screen.getByRole("button", { name: t("up.delete") }));
    expect(del).not.toHaveBeenCalled();
    await act(async () =>
      fireEvent.click(screen.getByRole("button", { name: new RegExp(t("up.delete")) })),
    );
    expect(del).toHaveBeenCalledWith("3");
    expect(useAppStore.getState().toasts.at(-1)?.text).toBe(t("up.deleted"));
    expect(props.reload).toHaveBeenCalledTimes(1);

    vi.spyOn(api, "uploadPublish").mockRejectedValueOnce(new Error("boom"));
    await act(async () =>
      fireEvent.click(screen.getByRole("button", { name: new RegExp(t("up.submit")) })),
    );
    expect(useAppStore.getState().toasts.at(-1)?.icon).toBe("x");
    expect(props.reload).toHaveBeenCalledTimes(2);
  });

  it("shows an empty list, or only the header while nothing has come yet", () => {
    const { container } = show([]);
    expect(container.textContent).toContain(t("up.mineEmpty"));
    cleanup();
    const none = render(
      <MyUploadsList
        data={undefined}
        loading={false}
        reload={() => {}}
        editingId={null}
        draftDirty={false}
        onEdit={async () => {}}
      />,
    );
    expect(none.container.querySelector(".up-item")).toBeNull();
    expect(none.container.querySelector(".up-mine-head")).not.toBeNull();
  });
});

describe("useMyUploads", () => {
  it("polls every 2 s while a set is processing and stops once it is done", async () => {
    vi.useFakeTimers();
    const answers = [
      list([done({ status: "running", progress: 30, cursorId: null })]),
      list([done({ status: "running", progress: 70, cursorId: null })]),
      list([done()]),
    ];
    let calls = 0;
    vi.spyOn(api, "uploadMine").mockImplementation(
      async () => answers[Math.min(calls++, 2)] as never,
    );
    const { result } = renderHook(() => useMyUploads(true));
    await act(async () => {});
    expect(result.current.processing).toBe(true);
    await act(async () => vi.advanceTimersByTimeAsync(POLL_MS));
    await act(async () => vi.advanceTimersByTimeAsync(POLL_MS));
    expect(calls).toBe(3);
    expect(result.current.processing).toBe(false);
    await act(async () => vi.advanceTimersByTimeAsync(POLL_MS * 5));
    expect(calls).toBe(3);
  });

  it("fetches nothing when signed out", async () => {
    const mine = vi.spyOn(api, "uploadMine");
    const { result } = renderHook(() => useMyUploads(false));
    await act(async () => {});
    expect(mine).not.toHaveBeenCalled();
    expect(result.current.data).toBeUndefined();
  });
});

function list(items: UploadItem[]) {
  return { list: items, total: items.length, limit: 50 };
}
