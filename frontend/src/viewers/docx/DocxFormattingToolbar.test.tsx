import { afterEach, describe, expect, test, vi } from "vitest";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { DocxFormattingToolbar, type DocxToolbarContext } from "./DocxFormattingToolbar";

afterEach(cleanup);

function mount(over: Partial<DocxToolbarContext> = {}) {
  const ctx: DocxToolbarContext = {
    format: vi.fn(),
    undo: vi.fn(),
    redo: vi.fn(),
    canUndo: true,
    canRedo: false,
    save: vi.fn(),
    print: vi.fn(),
    pageSetup: vi.fn(),
    zoom: 1,
    setZoom: vi.fn(),
    insertTable: vi.fn(),
    insertImage: vi.fn(),
    insertPageBreak: vi.fn(),
    insertTOC: vi.fn(),
    selectionFormatting: { fontSize: 21, bold: true },
    documentStyles: [{ styleId: "Heading1", type: "paragraph", name: "heading 1" }],
    disabled: false,
    ...over,
  };
  render(<DocxFormattingToolbar context={ctx} outlineOpen={false} onToggleOutline={() => {}} />);
  return ctx;
}

// A press as the pointer makes it: toolbar buttons act on the mouse press, drop-downs on the click.
const press = (name: string) => {
  const button = screen.getByRole("button", { name });
  fireEvent.mouseDown(button);
  fireEvent.click(button);
};
const pick = (menu: string, item: string) => {
  press(menu);
  fireEvent.click(
    screen.getByRole(screen.queryByRole("menuitem", { name: item }) ? "menuitem" : "button", { name: item }),
  );
};

describe("the Word toolbar", () => {
  test.each([
    ["a size", () => pick("Font size", "11"), { type: "fontSize", value: 22 }],
    ["a font", () => pick("Font family", "Cambria"), { type: "fontFamily", value: "Cambria" }],
    ["a style", () => pick("Paragraph style", "heading 1"), { type: "applyStyle", value: "Heading1" }],
    ["a text colour", () => pick("Text color", "Teal"), { type: "textColor", value: { rgb: "1F9C9C" } }],
    ["no highlight", () => pick("Highlight", "No highlight"), { type: "highlightColor", value: "none" }],
    ["justify", () => press("Justify"), { type: "alignment", value: "both" }],
    ["a numbered list", () => press("Numbered list"), "numberedList"],
  ])("%s is sent as its command", (_name, act, command) => {
    const ctx = mount();
    act();
    expect(ctx.format).toHaveBeenCalledWith(command);
  });

  test("shows the selection: its size in points, its marks, left when it has no alignment", () => {
    mount();
    expect(screen.getByRole("button", { name: "Font size" }).textContent).toContain("11");
    expect(screen.getByRole("button", { name: /^Bold/ }).getAttribute("aria-pressed")).toBe("true");
    expect(screen.getByRole("button", { name: "Align left" }).getAttribute("aria-pressed")).toBe("true");
    expect(screen.getByRole("button", { name: /^Redo/ })).toHaveProperty("disabled", true);
  });

  test("a table cell inserts that many rows and columns", () => {
    const ctx = mount();
    press("Insert table");
    fireEvent.click(screen.getByRole("button", { name: "3 × 4" }));
    expect(ctx.insertTable).toHaveBeenCalledWith(3, 4);
  });

  test("zoom steps by a tenth within its bounds", () => {
    const ctx = mount({ zoom: 1.95 });
    press("Zoom in");
    press("Zoom out");
    expect(vi.mocked(ctx.setZoom).mock.calls).toEqual([[2], [1.85]]);
  });

  test("while disabled, no formatting control takes a press", () => {
    const ctx = mount({ disabled: true });
    for (const name of ["Font size", "Justify", "Insert image", "Insert link"]) press(name);
    expect(ctx.format).not.toHaveBeenCalled();
    expect(ctx.insertImage).not.toHaveBeenCalled();
  });
});

describe("the toolbar's symbols", () => {
  test("are drawn by the program itself: no label needs a symbol font", () => {
    mount();
    // Letters, digits and the few marks the program's own interface font has.
    const drawnByTheFont = /^[\x20-\x7e²₂−×…%]*$/u;
    const labels = [...document.querySelectorAll('[role="toolbar"] button')].map((b) => b.textContent ?? "");
    expect(labels.filter((t) => !drawnByTheFont.test(t))).toEqual([]);
    for (const title of ["Align left", "Align right", "Insert image", "Insert link"])
      expect(screen.getByRole("button", { name: title }).querySelector("svg")).not.toBeNull();
  });
});
