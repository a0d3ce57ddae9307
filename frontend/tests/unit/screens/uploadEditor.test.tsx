import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import type { DraftView } from "../../../src/bridge/types";
import { createFakeShell, fail, ok, transportMock, type FakeShell } from "../controller/fakeShell";

// The shell exists before the first import reads it; each test puts in a fresh one.
const h = vi.hoisted(() => ({ shell: { desktop: true } as unknown as FakeShell }));

vi.mock("../../../src/bridge/transport", () => transportMock(() => h.shell));
vi.mock("../../../src/bridge/env", async (orig) => {
  const real = await orig<typeof import("../../../src/bridge/env")>();
  return {
    ...real,
    get isDesktop() {
      return h.shell.desktop;
    },
  };
});

import { hotspotAt, isCurrentAnswer, isPackImport } from "../../../src/controller/draft";
import { initI18n } from "../../../src/i18n";
import { i18n } from "../../../src/i18n/instance";
import {
  formOf,
  isChanged,
  metaMatches,
  progressView,
  statusLine,
  toggleTag,
  uploadButton,
  type ButtonInput,
} from "../../../src/screens/upload/editorRules";
import { UploadEditorPage } from "../../../src/screens/upload/UploadEditorPage";
import { nextShown } from "../../../src/screens/upload/useDraft";
import { initialAppData, useAppStore } from "../../../src/stores/app";
import { useCoverStore } from "../../../src/stores/cover";
import { currentRoute, initialNavData, useNavStore } from "../../../src/stores/nav";
import { useSettingsStore } from "../../../src/stores/settings";
import { CurrentPage } from "../../../src/ui/frame/Root";

beforeAll(async () => {
  await initI18n("en");
}, 60_000);

const t = (k: string, o?: Record<string, unknown>) => i18n.t(k, o);

function view(over: Partial<DraftView> = {}): DraftView {
  return {
    id: null,
    session: 1,
    name: "Untitled",
    author: "",
    description: "",
    tags: [],
    states: [],
    cover: null,
    workshop: null,
    revision: 0,
    dirty: false,
    problem: null,
    ...over,
  };
}
const ARROW = { key: "arrow", frames: 3, size: 32, hotspot: [0, 0], frameMs: 80 } as const;

describe("draft answers", () => {
  it("drops an answer overtaken by one already shown", () => {
    const shown = view({ session: 4, revision: 7 });
    const cases: [Partial<DraftView>, boolean][] = [
      [{ session: 4, revision: 8 }, true],
      [{ session: 4, revision: 7 }, true], // the same revision: an upload changes only `dirty`
      [{ session: 4, revision: 6 }, false],
      [{ session: 5, revision: 0 }, true], // a new draft starts again at 0
      [{ session: 3, revision: 99 }, false],
    ];
    for (const [answer, kept] of cases)
      expect([answer, isCurrentAnswer(shown, view(answer))]).toEqual([answer, kept]);
    expect(isCurrentAnswer(null, view({ session: 1 }))).toBe(true);
  });

  it("fetches frames again only after an answer that may change pixels", () => {
    let shown = nextShown({ draft: null, frames: 0 }, view({ session: 2, revision: 3 }));
    expect(shown.frames).toBe(3);
    shown = nextShown(shown, view({ session: 2, revision: 4 }), true); // a hotspot
    expect([shown.draft?.revision, shown.frames]).toEqual([4, 3]);
    shown = nextShown(shown, view({ session: 2, revision: 2 }), false); // overtaken
    expect([shown.draft?.revision, shown.frames]).toEqual([4, 3]);
    shown = nextShown(shown, view({ session: 2, revision: 5 })); // an import
    expect(shown.frames).toBe(5);
    shown = nextShown(shown, view({ session: 3, revision: 0 }), true); // another draft
    expect([shown.draft?.session, shown.frames]).toEqual([3, 0]);
  });

  it("sends several files, a pack or an .inf to the pack scan and one image to its state", () => {
    const cases: [string[], boolean][] = [
      [["a.png", "b.png"], true],
      [["set.ZIP"], true],
      [["mac.cape"], true],
      [["Install.inf"], true],
      [["arrow.png"], false],
      [["busy.ani"], false],
      [["noext"], false],
    ];
    for (const [names, pack] of cases)
      expect([names, isPackImport(names.map((name) => ({ name })))]).toEqual([names, pack]);
  });

  it("maps a click in the hotspot box to a pixel, the right and bottom edges to size − 1", () => {
    const box = { left: 100, top: 50, width: 200, height: 200 };
    const cases: [number, number, [number, number]][] = [
      [100, 50, [0, 0]],
      [300, 250, [31, 31]], // exactly on the right and bottom edges
      [199.9, 150, [15, 16]],
      [90, 260, [0, 31]], // outside: clamped
      [106.25, 56.25, [1, 1]],
    ];
    for (const [cx, cy, want] of cases) expect(hotspotAt(cx, cy, box, 32)).toEqual(want);
  });
});

describe("what the footer says", () => {
  const form = (name: string, description = "", tagIds: string[] = []) => ({
    name,
    description,
    tagIds,
  });
  const withArrow = view({ states: [{ ...ARROW, hotspot: [0, 0] }] });

  it("takes the first status that applies", () => {
    const problem = { code: "skin.x", args: {}, message: "frame 2 is empty" };
    const cases: [DraftView, string, boolean, string, "warn" | "muted"][] = [
      [{ ...withArrow, problem }, "Neon", false, "err.invalid", "warn"],
      [view({ problem }), "Neon", false, "up.missingArrow", "warn"],
      [withArrow, "  ", false, "up.needName", "warn"],
      [withArrow, "untitled", false, "up.nameBad.placeholder", "warn"],
      [withArrow, "Cute cats_v2", false, "up.nameBad.underscore", "warn"],
      [withArrow, "Pink hearts cursor", false, "up.nameBad.generic", "warn"],
      [withArrow, "set.zip", false, "up.nameBad.file", "warn"],
      [withArrow, "12345", false, "up.nameBad.noText", "warn"],
      [withArrow, "Neon", true, "up.uploadedHint", "muted"],
      [{ ...withArrow, id: "up1" }, "Neon", false, "up.editDirty", "muted"],
      [withArrow, "Neon", false, "up.ready", "muted"],
    ];
    for (const [draft, name, saved, key, tone] of cases) {
      const line = statusLine(draft, form(name), saved);
      expect([name, line.key, line.tone]).toEqual([name, key, tone]);
    }
    expect(statusLine(withArrow, form("Neon", "ÃÂÄ¶©"), false).key).toBe("up.descBad");
    expect(statusLine({ ...withArrow, problem }, form("x"), false).args).toEqual({
      detail: "frame 2 is empty",
    });
  });

  it("counts a blank name as Untitled and the tag order as a change", () => {
    const d = view({ name: "Untitled", tags: ["1", "2"] });
    expect(formOf(d)).toEqual({ name: "", description: "", tagIds: ["1", "2"] });
    expect(metaMatches(form("   ", "", ["1", "2"]), d)).toBe(true);
    expect(metaMatches(form("", "", ["2", "1"]), d)).toBe(false);
    expect(
      metaMatches(form(" Neon ", "", ["1", "2"]), view({ name: "Neon", tags: ["1", "2"] })),
    ).toBe(true);
    const clean = view({ id: "up1", name: "Neon" });
    const none = { file: null, remove: false };
    expect(isChanged(form("Neon"), clean, none)).toBe(false);
    expect(isChanged(form("Neon"), { ...clean, dirty: true }, none)).toBe(true);
    expect(isChanged(form("Neon"), clean, { file: {}, remove: false })).toBe(true);
    expect(isChanged(form("Neon"), clean, { file: null, remove: true })).toBe(true);
  });

  it("labels and locks the upload button", () => {
    const base: ButtonInput = {
      busy: false,
      processing: false,
      hasId: false,
      problem: false,
      metaBlocked: false,
      saved: false,
      agreed: true,
      inReview: false,
    };
    expect(uploadButton(base)).toEqual({ disabled: false, icon: "upload", label: "up.upload" });
    expect(uploadButton({ ...base, hasId: true, saved: true })).toEqual({
      disabled: true,
      icon: "check",
      label: "up.saveEdit",
    });
    expect(uploadButton({ ...base, processing: true }).label).toBe("up.waitPrevious");
    expect(uploadButton({ ...base, busy: true, processing: true, hasId: true }).label).toBe(
      "up.saving",
    );
    for (const lock of ["busy", "processing", "problem", "metaBlocked", "saved", "inReview"])
      expect([lock, uploadButton({ ...base, [lock]: true }).disabled]).toEqual([lock, true]);
    expect(uploadButton({ ...base, agreed: false }).disabled).toBe(true);
  });

  it("shows the upload's progress", () => {
    expect(progressView(null)).toMatchObject({ width: null, text: "up.preparing" });
    expect(progressView({ sent: 1, total: 8 })).toEqual({
      width: 12.5,
      value: 13,
      text: "up.progress",
      pct: 12,
    });
    expect(progressView({ sent: 199, total: 200 })).toMatchObject({ value: 100, pct: 99 });
    expect(progressView({ sent: 200, total: 200 })).toMatchObject({ text: "up.waitServer" });
  });

  it("keeps at most three categories", () => {
    expect(toggleTag(["1", "2"], "3", true)).toEqual(["1", "2", "3"]);
    expect(toggleTag(["1", "2", "3"], "4", true)).toEqual(["1", "2", "3"]);
    expect(toggleTag(["1", "2", "3"], "2", false)).toEqual(["1", "3"]);
  });
});

describe("the editor page", () => {
  beforeEach(() => {
    h.shell = createFakeShell();
    h.shell.api["/tag/liteList"] = () =>
      ok({
        list: [
          { id: "1", label: "cute" },
          { id: "2", label: "anime" },
          { id: "3", label: "game" },
          { id: "4", label: "simple" },
        ],
      });
    h.shell.commands.draft_tryon = () => [];
    useAppStore.setState({ ...initialAppData(), auth: "out" });
    useNavStore.setState(initialNavData());
    useCoverStore.getState().reset(null, null);
  });
  afterEach(() => {
    cleanup();
    vi.restoreAllMocks();
  });

  const calls = (cmd: string) => h.shell.calls.filter((c) => c.cmd === cmd);
  const open = (edit?: string) => {
    useNavStore.getState().replace(edit ? { name: "upload", edit } : { name: "upload" });
    return render(
      <UploadEditorPage route={currentRoute(useNavStore.getState())} restored={false} />,
    );
  };

  it("replaces a clean draft, even an uploaded one, by a new one", async () => {
    h.shell.commands.draft_view = () => view({ id: "up1", name: "Old", session: 3 });
    h.shell.commands.draft_new = () => view({ session: 4 });
    open();
    await screen.findByText(t("up.needName"));
    expect(calls("draft_new")).toHaveLength(1);
    expect(screen.queryByText(t("up.editingTitle", { name: "Old" }))).toBeNull();
  });

  it("offers a draft with unsaved changes again", async () => {
    h.shell.commands.draft_view = () =>
      view({ name: "Neon", dirty: true, revision: 2, states: [{ ...ARROW, hotspot: [0, 0] }] });
    open();
    await screen.findByText(t("up.resume", { name: "Neon" }));
    expect(calls("draft_new")).toHaveLength(0);
    // The form takes the draft's values once the draft is shown.
    await waitFor(() =>
      expect((screen.getByPlaceholderText(t("up.namePh")) as HTMLInputElement).value).toBe("Neon"),
    );
  });

  it("a failing reopen toasts, drops `edit` from the route and goes on as usual", async () => {
    h.shell.api["/upload/pack"] = () => fail(404, "UPLOAD_NOT_FOUND", "作品不存在");
    h.shell.commands.draft_view = () => view();
    h.shell.commands.draft_new = () => view({ session: 2 });
    // Every toast shown, kept: on a slow machine one may be gone again before it is looked at.
    const toasted = new Set<string>();
    const stop = useAppStore.subscribe((s) => s.toasts.forEach((x) => toasted.add(x.text)));
    open("up9");
    await screen.findByText(t("up.needName"));
    stop();
    expect(currentRoute(useNavStore.getState())).toEqual({ name: "upload" });
    expect([...toasted]).toEqual([t("err.code.UPLOAD_NOT_FOUND")]);
    expect(calls("draft_open_upload")).toHaveLength(0);
  });

  it("reopens an upload with its metadata and remembers its cover", async () => {
    h.shell.api["/upload/pack"] = () =>
      ok({
        packUrl: "https://p/skin.zip",
        name: "Neon",
        description: "d",
        coverUrl: "https://p/c.png",
      });
    h.shell.commands.draft_open_upload = (a) =>
      view({ id: String(a?.id), name: "Neon", description: "d", session: 7 });
    open("up3");
    await screen.findByText(t("up.editingTitle", { name: "Neon" }));
    expect(calls("draft_open_upload")[0].args).toEqual({
      id: "up3",
      url: "https://p/skin.zip",
      name: "Neon",
      description: "d",
      tagIds: [],
    });
    expect(calls("draft_view")).toHaveLength(0);
    expect(useCoverStore.getState()).toMatchObject({ session: "7", existing: "https://p/c.png" });
  });

  it("dropping `edit` from its route does not start the editor again", async () => {
    h.shell.api["/upload/pack"] = () => ok({ packUrl: "https://p/skin.zip", name: "Neon" });
    h.shell.commands.draft_open_upload = () => view({ id: "up3", name: "Neon", session: 7 });
    h.shell.commands.draft_view = () => view({ id: "up3", name: "Neon", session: 7 });
    h.shell.commands.draft_new = () => view({ session: 8 });
    useNavStore.getState().go({ name: "upload", edit: "up3" });
    render(<CurrentPage screens={{ upload: UploadEditorPage }} />);
    await screen.findByText(t("up.editingTitle", { name: "Neon" }));
    expect(currentRoute(useNavStore.getState())).toEqual({ name: "upload" });
    expect([calls("draft_view").length, calls("draft_new").length]).toEqual([0, 0]);
  });

  it("keeps the last frame time when the answers arrive out of order", async () => {
    const arrow = { ...ARROW, hotspot: [0, 0] as [number, number] };
    h.shell.commands.draft_view = () =>
      view({ name: "Neon", dirty: true, revision: 4, states: [arrow] });
    const held: ((v: DraftView) => void)[] = [];
    h.shell.commands.draft_set_frame_ms = () => new Promise<DraftView>((r) => held.push(r));
    open();
    const slider = (await screen.findByRole("slider")) as HTMLInputElement;
    fireEvent.change(slider, { target: { value: "100" } });
    fireEvent.change(slider, { target: { value: "200" } });
    await waitFor(() => expect(held).toHaveLength(2));
    const answer = (rev: number, ms: number) =>
      view({ name: "Neon", dirty: true, revision: rev, states: [{ ...arrow, frameMs: ms }] });
    await act(async () => held[1](answer(6, 200)));
    await act(async () => held[0](answer(5, 100)));
    expect(screen.getByText("200 ms")).toBeTruthy();
    expect(calls("draft_set_frame_ms").map((c) => c.args)).toEqual([
      { key: "arrow", ms: 100 },
      { key: "arrow", ms: 200 },
    ]);
  });

  it("saves the metadata once typing stops, trimmed, and sends what is left when leaving", async () => {
    h.shell.commands.draft_view = () => view();
    h.shell.commands.draft_new = () => view({ session: 2 });
    h.shell.commands.draft_set_meta = (a) =>
      view({ session: 2, revision: 1, dirty: true, name: String(a?.name) });
    const page = open();
    const name = await screen.findByPlaceholderText(t("up.namePh"));
    fireEvent.change(name, { target: { value: "N" } });
    fireEvent.change(name, { target: { value: " Neon " } });
    await waitFor(() => expect(calls("draft_set_meta")).toHaveLength(1));
    expect(calls("draft_set_meta")[0].args).toEqual({ name: "Neon", description: "", tagIds: [] });

    const desc = screen.getByPlaceholderText(t("up.descriptionPh"));
    fireEvent.change(desc, { target: { value: "typed just before leaving" } });
    page.unmount();
    expect(calls("draft_set_meta")).toHaveLength(2);
    expect(calls("draft_set_meta")[1].args).toEqual({
      name: "Neon",
      description: "typed just before leaving",
      tagIds: [],
    });
  });

  it("disables the other categories once three are checked", async () => {
    h.shell.commands.draft_view = () => view();
    h.shell.commands.draft_new = () => view({ session: 2 });
    // On a slow machine the auto-save runs between two clicks; it answers as the back end does.
    let revision = 0;
    h.shell.commands.draft_set_meta = (a) =>
      view({ session: 2, revision: ++revision, tags: (a?.tagIds as string[]) ?? [] });
    open();
    const box = async (label: string) => (await screen.findByLabelText(label)) as HTMLInputElement;
    for (const label of ["cute", "anime", "game"]) {
      fireEvent.click(await box(label));
      await new Promise((r) => setTimeout(r, 600));
    }
    expect((await box("simple")).disabled).toBe(true);
    expect(screen.getByText(`${t("up.categories")} 3/3`)).toBeTruthy();
    fireEvent.click(await box("anime"));
    expect((await box("simple")).disabled).toBe(false);
  });

  it("a busy platform keeps the button on its wait until My uploads has nothing queued", async () => {
    const arrow = { ...ARROW, hotspot: [3, 3] as [number, number] };
    const ready = view({ name: "Neon", dirty: true, revision: 3, states: [arrow] });
    h.shell.commands.draft_view = () => ready;
    h.shell.commands.draft_upload = () => fail(409, "UPLOAD_BUSY", "上一套还在处理");
    let queued = false;
    h.shell.api["/upload/mine"] = () =>
      ok({ list: queued ? [{ id: "up1", name: "Old", status: "queued" }] : [], total: 1 });
    useAppStore.setState({ auth: "in" });
    useSettingsStore.getState().set({ agreedCreator: true });
    open();
    const button = await screen.findByRole("button", { name: t("up.upload") });
    await waitFor(() => expect((button as HTMLButtonElement).disabled).toBe(false));
    queued = true;
    // Every toast shown, kept: on a slow machine one may be gone again before it is looked at.
    const toasted: string[] = [];
    const stop = useAppStore.subscribe((s) => toasted.push(...s.toasts.map((x) => x.text)));
    fireEvent.click(button);
    await screen.findByRole("button", { name: t("up.waitPrevious") });
    await waitFor(() => expect(toasted).toContain(t("err.code.UPLOAD_BUSY")));
    stop();
    expect(
      (screen.getByRole("button", { name: t("up.waitPrevious") }) as HTMLButtonElement).disabled,
    ).toBe(true);
    // The list is polled while something is processing; once it is done the button is back.
    queued = false;
    await screen.findByRole("button", { name: t("up.upload") }, { timeout: 20_000 });
    expect(calls("draft_upload")[0].args).toEqual({
      name: "Neon",
      description: "",
      publish: true,
      removeCover: false,
      tagIds: [],
    });
  }, 60_000);

  describe("confirming a pack", () => {
    const PACK = "【美化之家】Pink Hearts 鼠标指针.zip";
    beforeEach(() => {
      h.shell.commands.draft_view = () => view();
      h.shell.commands.draft_new = () => view();
      h.shell.commands.draft_set_meta = (a) => view({ name: String(a?.name), revision: 9 });
      h.shell.commands.draft_scan_pack = () => ({
        name: PACK,
        files: [
          { name: "Normal.png", frames: 1, size: 32, preview: null, error: null },
          { name: "Link.png", frames: 1, size: 32, preview: null, error: null },
        ],
        proposal: [{ state: "arrow", file: 0, via: "name" }],
        existing: [],
      });
    });
    const nameField = () => screen.getByPlaceholderText(t("up.namePh")) as HTMLInputElement;

    async function dropTwoOnHandAndConfirm(answerName: string, typed = "") {
      h.shell.commands.draft_apply_pack = () =>
        view({
          name: answerName,
          states: [{ ...ARROW, hotspot: [0, 0] }],
          revision: 1,
          dirty: true,
        });
      open();
      await screen.findByText(t("up.needName"));
      if (typed) fireEvent.change(nameField(), { target: { value: typed } });
      const hand = document.querySelector('.tile[data-k="hand"]')!;
      // The test environment's files cannot be read; these carry their bytes.
      const file = (text: string, name: string) =>
        Object.assign(new File([text], name), {
          arrayBuffer: async () => new TextEncoder().encode(text).buffer,
        });
      const files = [file("a", "Normal.png"), file("b", "Link.png")];
      await act(async () => {
        fireEvent.drop(hand, { dataTransfer: { files } });
      });
      // Found by its place, not its accessible name: naming every button of this page is slow.
      const confirm = await waitFor(() => {
        const b = document.querySelector<HTMLButtonElement>(".modal .btn.primary");
        expect(b?.textContent).toBe(t("pack.confirm", { n: 1, count: 1 }));
        return b!;
      });
      await act(async () => {
        fireEvent.click(confirm);
      });
    }

    it("takes the cleaned pack name into an empty form, selects the arrow and says how many", async () => {
      await dropTwoOnHandAndConfirm(PACK);
      expect(calls("draft_apply_pack")[0].args).toEqual({
        picks: [{ state: "arrow", file: 0 }],
        merge: false,
      });
      await waitFor(() => expect(nameField().value).toBe("Pink Hearts"));
      expect(document.querySelector(".tile.sel")?.getAttribute("data-k")).toBe("arrow");
      expect(useAppStore.getState().toasts.map((x) => x.text)).toContain(
        t("pack.done", { n: 1, count: 1 }),
      );
      expect(document.querySelector(".modal")).toBeNull();
      // The auto-save gives the draft the cleaned name.
      await waitFor(() =>
        expect(calls("draft_set_meta").map((c) => c.args?.name)).toContain("Pink Hearts"),
      );
    });

    it("keeps the form empty for a placeholder pack name", async () => {
      await dropTwoOnHandAndConfirm("Imported");
      await waitFor(() =>
        expect(useAppStore.getState().toasts.map((x) => x.text)).toContain(
          t("pack.done", { n: 1, count: 1 }),
        ),
      );
      expect(nameField().value).toBe("");
      // The blank name reaches the draft as the placeholder, not as the pack's raw name.
      await waitFor(() =>
        expect(calls("draft_set_meta").map((c) => c.args?.name)).toContain("Untitled"),
      );
    });

    it("leaves a name the user typed alone", async () => {
      await dropTwoOnHandAndConfirm(PACK, "Cats");
      await waitFor(() =>
        expect(useAppStore.getState().toasts.map((x) => x.text)).toContain(
          t("pack.done", { n: 1, count: 1 }),
        ),
      );
      expect(nameField().value).toBe("Cats");
    });
  });

  it("outside the desktop shell shows only the header and the notice", () => {
    h.shell.desktop = false;
    open();
    expect(screen.getByText(t("err.desktopOnly"))).toBeTruthy();
    expect(h.shell.calls.filter((c) => c.cmd.startsWith("draft_"))).toEqual([]);
  });
});
