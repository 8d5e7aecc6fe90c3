import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { OpenDocument, ViewMode } from "../../hostBridge";
import { createSettingsStore } from "../../settings";
import { SettingsProvider } from "../../SettingsProvider";
import type { DocxMenu } from "../../viewers/docx/DocxPane";
import { DocumentToolbar, ViewModeControls } from "./DocumentToolbar";
import { StatusBar } from "./StatusBar";

afterEach(cleanup);

const doc = (format: string, content = ""): OpenDocument =>
  ({ path: `/w/x.${format}`, displayName: `x.${format}`, format, content }) as OpenDocument;

function withSettings(children: ReactNode) {
  const store = createSettingsStore({ fetchHost: async () => ({ kind: "absent" }), writeHost: () => {} });
  return <SettingsProvider store={store}>{children}</SettingsProvider>;
}

const wordMenu = (): DocxMenu => ({
  save: vi.fn(),
  print: vi.fn(),
  pageSetup: vi.fn(),
  format: vi.fn(),
  insertTable: vi.fn(),
  insertImage: vi.fn(),
  insertPageBreak: vi.fn(),
  insertTOC: vi.fn(),
});

function toolbar(d: OpenDocument, docxMenu: DocxMenu | null = null, view: ViewMode = "preview") {
  const actions = { onSave: vi.fn(), onSaveAs: vi.fn(), onPrint: vi.fn(), onChangeView: vi.fn() };
  render(withSettings(<DocumentToolbar doc={d} view={view} docxMenu={docxMenu} {...actions} />));
  return actions;
}

const altKey = (letter: string) =>
  fireEvent.keyDown(document.body, { key: letter, code: `Key${letter.toUpperCase()}`, altKey: true });

describe("the document's menus", () => {
  it("prints with Alt+F then p", () => {
    const d = doc("txt");
    const actions = toolbar(d);
    altKey("f");
    fireEvent.keyDown(document.body, { key: "p" });
    expect(actions.onPrint).toHaveBeenCalledWith(d);
  });

  it.each<[string, DocxMenu | null, boolean]>([
    ["a Word document", wordMenu(), true],
    ["a Word document still loading", null, false],
    ["a text file", null, false],
  ])("opens Format with Alt+O for %s: %s", (name, menu, opens) => {
    toolbar(doc(name === "a text file" ? "txt" : "docx"), menu);
    altKey("o");
    expect(!!screen.queryByRole("menu", { name: "Format (Alt+O)" })).toBe(opens);
  });

  it("runs Word's own commands from its menus", () => {
    const menu = wordMenu();
    toolbar(doc("docx"), menu);
    altKey("n");
    fireEvent.keyDown(document.body, { key: "t" });
    altKey("f");
    fireEvent.keyDown(document.body, { key: "p" });
    expect(menu.insertTable).toHaveBeenCalledWith(3, 3);
    // Word's File menu has "Page setup…" before "Print": p takes the first.
    expect(menu.pageSetup).toHaveBeenCalled();
    expect(menu.print).not.toHaveBeenCalled();
  });

  it("has no menus for a live web page", () => {
    toolbar(doc("web"));
    altKey("f");
    expect(screen.queryByRole("menu")).toBeNull();
  });
});

describe("the view switches", () => {
  it.each<[string, ViewMode, string, ViewMode]>([
    ["html", "interactive", "Scripts on (Interactive). Switch to Safe.", "preview"],
    ["html", "preview", "Scripts off (Safe). Switch to Interactive.", "interactive"],
    ["md", "preview", "View — currently preview. Switch to source.", "source"],
    ["mdx", "source", "View — currently source. Switch to preview.", "preview"],
  ])("a %s document in %s view switches to %s", (format, view, name, next) => {
    const onChangeView = vi.fn();
    render(<ViewModeControls doc={doc(format)} view={view} onChangeView={onChangeView} />);
    fireEvent.mouseDown(screen.getByRole("switch", { name }), { button: 0 });
    expect(onChangeView).toHaveBeenCalledWith(next);
  });
});

describe("the status bar", () => {
  function bar(
    d: OpenDocument,
    extra: { dirty?: boolean; nonTextDirty?: boolean; docxMenu?: DocxMenu } = {},
  ) {
    const actions = {
      onSave: vi.fn(),
      onClose: vi.fn(),
      onToggleAutoSave: vi.fn(),
      onEditImageExternal: vi.fn(),
    };
    render(
      <StatusBar
        doc={d}
        isDirty={() => extra.dirty ?? false}
        nonTextDirty={extra.nonTextDirty ?? false}
        docxMenu={extra.docxMenu ?? null}
        {...actions}
      />,
    );
    return actions;
  }
  const shown = () =>
    [...document.querySelectorAll("[data-ql-status-bar] button, [data-ql-status-bar] span")].map(
      (e) => e.textContent,
    );

  it.each<[string, OpenDocument, Parameters<typeof bar>[1], string[], string[]]>([
    ["a PDF shows only close", doc("pdf", "ignored"), {}, ["close"], ["save", "autosave", "unsaved", "copy"]],
    ["a clean image offers paint, not save", doc("image"), {}, ["paint", "close"], ["save", "autosave"]],
    [
      "an edited image offers save",
      doc("image"),
      { nonTextDirty: true },
      ["unsaved", "autosave", "save", "paint"],
      [],
    ],
    [
      "a Markdown file counts and copies",
      doc("md", "one two"),
      {},
      ["copy", "2 words", "7 chars", "~1 min read"],
      ["unsaved"],
    ],
    ["an edited text file is unsaved", doc("txt", "x"), { dirty: true }, ["unsaved", "save"], ["copy"]],
  ])("%s", (_name, d, extra, present, absent) => {
    bar(d, extra);
    for (const text of present) expect(shown()).toContain(text);
    for (const text of absent) expect(shown()).not.toContain(text);
  });

  it("saves a Word document through its pane and closes through the workspace", () => {
    const menu = wordMenu();
    const d = doc("docx");
    const actions = bar(d, { nonTextDirty: true, docxMenu: menu });
    fireEvent.click(screen.getByText("save"));
    fireEvent.click(screen.getByTitle("Close this document"));
    expect(menu.save).toHaveBeenCalled();
    expect(actions.onSave).not.toHaveBeenCalled();
    expect(actions.onClose).toHaveBeenCalledWith(d.path);
  });

  it("counts a long text once typing pauses, not on every edit", () => {
    vi.useFakeTimers();
    try {
      bar(doc("txt", "word ".repeat(40_000)));
      expect(shown()).not.toContain("40,000 words");
      act(() => void vi.advanceTimersByTime(400));
      expect(shown()).toContain("40,000 words");
    } finally {
      vi.useRealTimers();
    }
  });

  it("turns autosave on from its switch", () => {
    const actions = bar(doc("txt"));
    fireEvent.mouseDown(screen.getByRole("switch", { name: "Autosave is off. Turn on." }), { button: 0 });
    expect(actions.onToggleAutoSave).toHaveBeenCalled();
  });
});
