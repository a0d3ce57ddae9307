import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { GENERATED_MARK, legalIds, sanitizeGuide, sanitizeLegal } from "../../../docs/sanitize.mjs";
import { docText } from "../../../src/docs";
import { initI18n } from "../../../src/i18n";
import { i18n } from "../../../src/i18n/instance";
import { DocPage } from "../../../src/screens/doc/DocPage";
import { currentRoute, initialNavData, useNavStore, type Route } from "../../../src/stores/nav";

const root = resolve(import.meta.dirname, "../../..");

beforeAll(async () => {
  await initI18n("en");
});
beforeEach(() => useNavStore.setState(initialNavData()));
afterEach(async () => {
  cleanup();
  await act(() => i18n.changeLanguage("en"));
});

describe("document sanitising at build time", () => {
  it("keeps only the markup a document may use", () => {
    const dirty =
      '<p class="doc-lead x" onclick="steal()">Hi <b>there</b><script>alert(1)</script></p>' +
      '<a data-doc="creator-agreement" style="color:red">agree</a>' +
      '<a href="javascript:alert(1)">bad</a><a href="https://example.org/x">web</a>' +
      '<iframe src="https://example.org"></iframe><img src=x onerror=alert(1)>';
    expect(sanitizeGuide(dirty)).toBe(
      '<p class="doc-lead">Hi <b>there</b></p><a data-doc="creator-agreement">agree</a>' +
        '<a>bad</a><a href="https://example.org/x">web</a>',
    );
    expect(
      sanitizeLegal('<div class="doc-ind evil"><h2>T</h2><a href="https://x">l</a><b>b</b></div>'),
    ).toBe('<div class="doc-ind"><h2>T</h2>lb</div>');
  });

  it("holds the legal texts as synced from the sample platform's pages", () => {
    for (const id of legalIds()) {
      const committed = readFileSync(resolve(root, "docs/legal", id + ".html"), "utf8");
      const source = readFileSync(
        resolve(root, "../tests/fake-platform/legal", id + ".html"),
        "utf8",
      );
      expect(committed, id).toBe(GENERATED_MARK + "\n" + sanitizeLegal(source) + "\n");
    }
  });
});

describe("choosing a document's text", () => {
  it.each([
    ["copyright-statement", "ru", "zh-CN", true],
    ["privacy-policy", "zh-TW", "zh-CN", false],
    ["guide", "ja", "ja", false],
    ["guide", "de", "en", false],
  ])("%s in %s is shown in %s (note: %s)", (id, ui, lang, note) => {
    const d = docText(id, ui)!;
    expect(d.lang).toBe(lang);
    expect(d.zhOnly).toBe(note);
    expect(d.html.length).toBeGreaterThan(100);
  });

  it("knows no other documents", () => expect(docText("../etc/passwd", "en")).toBeNull());

  // Latin and Cyrillic text keeps its blanks around the guide's links and bold terms: a word
  // or a comma that touches a tag runs into the next word once the markup is gone.
  it.each(["en", "ru"])("keeps the %s guide's words apart from its markup", (lang) => {
    const html = docText("guide", lang)!.html;
    const touching = [...html.matchAll(/[\p{L}\p{N},;:]<(a|b)[ >]|<\/(a|b)>[\p{L}\p{N}(]/gu)];
    expect(touching.map((m) => html.slice(Math.max(0, m.index - 20), m.index + 20))).toEqual([]);
  });
});

describe("DocPage", () => {
  const show = (route: Route) => {
    useNavStore.getState().go(route);
    return render(<DocPage route={route} restored={false} />);
  };

  it("marks a legal text as Chinese and says so to a Russian reader", async () => {
    await act(() => i18n.changeLanguage("ru"));
    const { container } = show({ name: "doc", id: "copyright-statement" });
    const panel = container.querySelector(".doc.legal")!;
    expect(panel.getAttribute("lang")).toBe("zh-CN");
    expect(panel.textContent).toContain("版权");
    expect(container.querySelector(".doc-note")?.textContent).toBe(i18n.t("doc.zhOnly"));
  });

  it.each([
    ["user-agreement", "Terms of Service"],
    ["privacy-policy", "Privacy Policy"],
    ["creator-agreement", "Creator Agreement"],
    ["copyright-statement", "Copyright Statement"],
    ["guide", "Creator guide"],
  ])("titles %s as %s", (id, title) => {
    const { container } = show({ name: "doc", id });
    expect(container.querySelector("h1")?.textContent).toBe(title);
  });

  it("shows the guide in the interface language", async () => {
    await act(() => i18n.changeLanguage("ja"));
    const { container } = show({ name: "doc", id: "guide" });
    const panel = container.querySelector(".doc")!;
    expect(panel.getAttribute("lang")).toBe("ja");
    expect(panel.classList.contains("legal")).toBe(false);
    expect(panel.querySelectorAll("h2")).toHaveLength(7);
    expect(container.querySelector(".doc-note")).toBeNull();
  });

  it("shows an empty panel for a document it has no text for", () => {
    const { container } = show({ name: "doc", id: "no-such-document" });
    const panels = container.querySelectorAll(".doc");
    expect(panels).toHaveLength(1);
    expect(panels[0].innerHTML).toBe("");
    expect(container.querySelector(".doc-note")).toBeNull();
  });

  it("follows the guide's links inside the app", () => {
    const { container } = show({ name: "doc", id: "guide" });
    fireEvent.click(container.querySelector('a[data-go="library-uploads"]')!);
    expect(currentRoute(useNavStore.getState())).toEqual({ name: "library", tab: "uploads" });
    cleanup();
    const again = show({ name: "doc", id: "guide" });
    fireEvent.click(again.container.querySelector('a[data-doc="creator-agreement"]')!);
    expect(currentRoute(useNavStore.getState())).toEqual({ name: "doc", id: "creator-agreement" });
  });
});
