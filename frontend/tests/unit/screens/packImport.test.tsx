import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { initI18n } from "../../../src/i18n";
import { i18n } from "../../../src/i18n/instance";
import { PackChooserDialog } from "../../../src/screens/upload/PackChooserDialog";
import { PackReviewDialog } from "../../../src/screens/upload/PackReviewDialog";
import { cleanPackName, isGarbled, nameProblem } from "../../../src/screens/upload/nameRules";
import { summaryKey, type PackScan } from "../../../src/screens/upload/packReview";

beforeAll(async () => {
  await initI18n("en");
});
afterEach(cleanup);
const t = (k: string, o?: Record<string, unknown>) => i18n.t(k, o);

describe("skin names", () => {
  it.each([
    ["", null],
    ["Pink Hearts", null],
    ["Ã©Ã¨Ã  Ã§Ã¹", "garbled"],
    ["a\uFFFDb", "garbled"],
    ["Imported", "placeholder"],
    ["未命名 3", "placeholder"],
    ["123 456", "noText"],
    ["arrow.ANI", "file"],
    ["a/b", "file"],
    ["cool www.site", "source"],
    ["nice set.com here", "source"],
    ["Blue mouse pointers", "generic"],
    ["蓝色 鼠标指针", "generic"],
    ["blue_set", "underscore"],
  ])("%j: %s", (name, problem) => expect(nameProblem(name)).toBe(problem));

  it("counts Latin-1 soup only when it is much of the text", () => {
    expect(isGarbled("Café crème brûlée")).toBe(false);
    expect(isGarbled("ÃÂÃÂ")).toBe(true);
  });

  it.each([
    ["D:\\packs\\【美化之家】Pink Hearts 鼠标指针.zip", "Pink Hearts"],
    ["Imported", ""],
    ["my_cool_cursors", "my cool"],
    ["(www.x.com) Neon_Lines cursor.zip", "Neon Lines"],
    ["", ""],
  ])("cleans %j to %j", (raw, clean) => expect(cleanPackName(raw)).toBe(clean));
});

function scan(over: Partial<PackScan> = {}): PackScan {
  return {
    name: "Neon",
    files: [
      {
        name: "arrow.cur",
        frames: 1,
        size: 10,
        preview: "data:image/png;base64,AA==",
        error: null,
      },
      { name: "busy.ani", frames: 12, size: 10, preview: null, error: null },
      { name: "help.cur", frames: 1, size: 10, preview: null, error: null },
      { name: "broken.cur", frames: 0, size: 10, preview: null, error: "bad header" },
      { name: "spare.png", frames: 1, size: 10, preview: null, error: null },
    ],
    proposal: [
      { state: "arrow", file: 0, via: "inf" },
      { state: "wait", file: 1, via: "inf" },
      { state: "help", file: 2, via: "name" },
    ],
    existing: [],
    ...over,
  };
}

// Rendering 21 rows in jsdom takes seconds when the whole suite runs at once.
describe("pack review", { timeout: 30_000 }, () => {
  const row = (key: string) => document.querySelector(`.pack-row[data-state="${key}"]`)!;
  const select = (key: string) => row(key).querySelector("select")!;
  const confirmButton = () => screen.getByRole("button", { name: /Use \d+ files/ });

  it("chooses the summary from how the proposal was matched", () => {
    expect(summaryKey(scan())).toBe("pack.summaryInf");
    expect(summaryKey(scan({ proposal: [{ state: "arrow", file: 0, via: "cape" }] }))).toBe(
      "pack.summaryCape",
    );
    expect(
      summaryKey(
        scan({
          proposal: [
            { state: "arrow", file: 0, via: "inf" },
            { state: "help", file: 2, via: "cape" },
          ],
        }),
      ),
    ).toBe("pack.summaryBoth");
    expect(summaryKey(scan({ proposal: [{ state: "arrow", file: 0, via: "name" }] }))).toBe(
      "pack.summaryName",
    );
  });

  it("joins the unused files with the language's own separator", async () => {
    const files = [
      ...scan().files,
      { name: "extra.cur", frames: 1, size: 10, preview: null, error: null },
    ];
    const notes = () => document.querySelector(".pack-notes p")?.textContent;
    for (const [lang, text] of [
      ["en", "Not used: spare.png, extra.cur"],
      ["ru", "Не использованы: spare.png, extra.cur"],
      ["zh-CN", "未使用：spare.png、extra.cur"],
      ["ja", "未使用：spare.png、extra.cur"],
    ]) {
      await act(() => i18n.changeLanguage(lang));
      const view = render(
        <PackReviewDialog pack={scan({ files })} onCancel={() => {}} onConfirm={vi.fn()} />,
      );
      expect(notes(), lang).toBe(text);
      view.unmount();
    }
    await act(() => i18n.changeLanguage("en"));
  });

  it("shows 21 rows in groups, the failed and unused files, and sends the picks in order", async () => {
    const onConfirm = vi.fn(async () => undefined);
    render(<PackReviewDialog pack={scan()} onCancel={() => {}} onConfirm={onConfirm} />);
    expect(document.querySelectorAll(".pack-row")).toHaveLength(21);
    expect(row("wait").querySelector(".pack-row-line")?.textContent).toBe(t("pack.via.inf"));
    expect(row("hand").querySelector(".pack-row-line")?.textContent).toBe(
      t("pack.fallback", { name: t("state.arrow") }),
    );
    // A failed file is listed but cannot be chosen.
    expect((select("hand").querySelector('option[value="3"]') as HTMLOptionElement).disabled).toBe(
      true,
    );
    expect(select("wait").querySelector('option[value="1"]')?.textContent).toBe(
      "busy.ani · " + t("up.frames", { n: 12 }),
    );
    expect(document.querySelector(".pack-notes")?.textContent).toContain(
      t("pack.unused", { names: "spare.png" }),
    );
    expect(document.querySelector(".pack-failed")?.textContent).toBe(
      t("pack.failed", { name: "broken.cur", error: "bad header" }),
    );

    // Another file for a state shows "chosen by you"; the proposed one its own word again.
    fireEvent.change(select("wait"), { target: { value: "4" } });
    expect(row("wait").querySelector(".pack-row-line")?.textContent).toBe(t("pack.via.manual"));
    fireEvent.change(select("wait"), { target: { value: "1" } });
    expect(row("wait").querySelector(".pack-row-line")?.textContent).toBe(t("pack.via.inf"));
    // A new pick goes last; the changed one keeps its place.
    fireEvent.change(select("hand"), { target: { value: "4" } });
    await act(async () => fireEvent.click(confirmButton()));
    expect(onConfirm).toHaveBeenCalledWith(
      [
        { state: "arrow", file: 0 },
        { state: "wait", file: 1 },
        { state: "help", file: 2 },
        { state: "hand", file: 4 },
      ],
      false,
    );
  });

  it("needs a Normal select pick unless the draft keeps its own", () => {
    const { unmount } = render(
      <PackReviewDialog pack={scan()} onCancel={() => {}} onConfirm={async () => {}} />,
    );
    fireEvent.change(select("arrow"), { target: { value: "" } });
    expect(row("arrow").classList.contains("need")).toBe(true);
    expect(screen.getByText(t("pack.needArrow"))).toBeTruthy();
    expect(confirmButton()).toHaveProperty("disabled", true);
    unmount();
    render(
      <PackReviewDialog
        pack={scan({ existing: ["arrow"], proposal: [] })}
        onCancel={() => {}}
        onConfirm={async () => {}}
      />,
    );
    expect(row("arrow").classList.contains("need")).toBe(false);
    expect(screen.queryByText(t("pack.needArrow"))).toBeNull();
  });

  it("keeps the draft's states in fill mode and counts them again in replace mode", async () => {
    const onConfirm = vi.fn(
      async (_picks: { state: string; file: number }[], _merge: boolean) => undefined,
    );
    render(
      <PackReviewDialog
        pack={scan({ existing: ["arrow", "wait", "help"] })}
        onCancel={() => {}}
        onConfirm={onConfirm}
      />,
    );
    for (const k of ["arrow", "wait", "help"]) {
      expect(row(k).classList.contains("kept")).toBe(true);
      expect(row(k).querySelector(".pack-row-line")?.textContent).toBe(t("pack.kept"));
      expect(select(k).disabled).toBe(true);
    }
    // A file picked for a kept state is not unused.
    expect(document.querySelector(".pack-notes")?.textContent).not.toContain("arrow.cur");
    expect(confirmButton().textContent).toBe(t("pack.confirm", { n: 0 }));
    fireEvent.click(screen.getByRole("button", { name: t("pack.modeReplace") }));
    expect(select("arrow").disabled).toBe(false);
    await act(async () => fireEvent.click(confirmButton()));
    expect(onConfirm).toHaveBeenCalledWith(
      expect.arrayContaining([{ state: "arrow", file: 0 }]),
      false,
    );
    expect(onConfirm.mock.calls[0][0]).toHaveLength(3);
  });

  it("keeps the picks when the confirmation fails", async () => {
    const onConfirm = vi.fn(async () => {
      throw new Error("no");
    });
    render(<PackReviewDialog pack={scan()} onCancel={() => {}} onConfirm={onConfirm} />);
    fireEvent.change(select("hand"), { target: { value: "4" } });
    await act(async () => fireEvent.click(confirmButton()));
    expect(select("hand").value).toBe("4");
    expect(confirmButton()).toHaveProperty("disabled", false);
  });
});

describe("pack chooser", { timeout: 30_000 }, () => {
  it("sends the Windows files followed by the cape only when both are chosen", () => {
    const onFiles = vi.fn();
    const { container } = render(<PackChooserDialog onFiles={onFiles} onClose={() => {}} />);
    expect(container.querySelector('[data-choice="win"]')?.getAttribute("aria-checked")).toBe(
      "true",
    );
    fireEvent.click(container.querySelector('[data-choice="both"]')!);
    const next = screen.getByRole("button", { name: new RegExp(t("chooser.next")) });
    expect(next).toHaveProperty("disabled", true);
    const [winInput, macInput] = container.querySelectorAll<HTMLInputElement>('input[type="file"]');
    const inf = new File(["x"], "Install.inf");
    const cur = new File(["x"], "arrow.cur");
    const cape = new File(["x"], "set.cape");
    fireEvent.change(winInput, { target: { files: [inf, cur] } });
    expect(container.textContent).toContain(t("chooser.files", { n: 2 }));
    expect(next).toHaveProperty("disabled", true);
    fireEvent.change(macInput, { target: { files: [cape] } });
    expect(container.textContent).toContain("set.cape");
    fireEvent.click(next);
    expect(onFiles).toHaveBeenCalledWith([inf, cur, cape]);
  });

  it("hands over a Windows choice at once, and only the first file of a Mac choice", () => {
    const onFiles = vi.fn();
    const { container } = render(<PackChooserDialog onFiles={onFiles} onClose={() => {}} />);
    const [winInput, macInput] = container.querySelectorAll<HTMLInputElement>('input[type="file"]');
    expect(winInput.accept).toBe(".zip,.inf,.png,.gif,.cur,.ico,.ani");
    const zip = new File(["x"], "p.zip");
    fireEvent.change(winInput, { target: { files: [zip] } });
    expect(onFiles).toHaveBeenLastCalledWith([zip]);
    fireEvent.click(container.querySelector('[data-choice="mac"]')!);
    const a = new File(["x"], "a.cape");
    fireEvent.change(macInput, { target: { files: [a, new File(["x"], "b.cape")] } });
    expect(onFiles).toHaveBeenLastCalledWith([a]);
  });
});
