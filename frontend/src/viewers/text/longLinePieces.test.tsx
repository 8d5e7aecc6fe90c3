import { afterEach, describe, expect, test, vi } from "vitest";
import { act, cleanup, render } from "@testing-library/react";
import { EditorView } from "@codemirror/view";
import type { EditorState } from "@codemirror/state";
import { deleteCharBackward, deleteCharForward, redo, selectAll, undo } from "@codemirror/commands";
import { SettingsProvider } from "../../SettingsProvider";
import { TextEditor, type TextEditorProps } from "./TextEditor";
import type { SearchProvider } from "../shared/search";
import { goToLine } from "./editorExtensions";
import { LONG_LINE_CHARS, PIECE_CHARS, breaksOf, realSlice, toDoc, toReal } from "./longLinePieces";
import { selectAndScrollSourceLine } from "../markdown/MarkdownSourceDrawer";

afterEach(cleanup);

function mount(props: Partial<TextEditorProps> = {}) {
  let view: EditorView | null = null;
  let provider: SearchProvider | null = null;
  const onChange = vi.fn<(text: string) => void>();
  const all: TextEditorProps = {
    text: "",
    onChange,
    onEditorReady: (v) => void (view = v),
    registerSearchProvider: (p) => void (provider = p),
    ...props,
  };
  const r = render(
    <SettingsProvider>
      <TextEditor {...all} />
    </SettingsProvider>,
  );
  return {
    view: () => view!,
    provider: () => provider!,
    onChange,
    last: () => onChange.mock.lastCall?.[0],
    rerender: (p: Partial<TextEditorProps>) =>
      r.rerender(
        <SettingsProvider>
          <TextEditor {...all} {...p} />
        </SettingsProvider>,
      ),
  };
}

/** A line of letters in a repeating pattern, so that a character lost or doubled shows. */
const letters = (n: number, from = 0) =>
  Array.from({ length: n }, (_, i) => String.fromCharCode(97 + ((i + from) % 26))).join("");

/** A line of three full pieces and a short fourth: breaks after 4096, 8192 and 12288 characters. */
const LINE = letters(3 * PIECE_CHARS + 50);
const B1 = PIECE_CHARS;
const B2 = 2 * PIECE_CHARS;

/** No line the editor holds is over the limit, and the breaks it keeps are line breaks between pieces. */
function expectPieced(state: EditorState) {
  for (const line of state.doc.iterLines()) expect(line.length).toBeLessThanOrEqual(LONG_LINE_CHARS);
  for (const b of breaksOf(state)) {
    expect(state.doc.lineAt(b).to).toBe(b);
    // A piece is never left empty.
    expect(state.doc.lineAt(b).length).toBeGreaterThan(0);
    expect(state.doc.lineAt(b + 1).length).toBeGreaterThan(0);
  }
}

/** Compares two long texts, showing where they first differ rather than the whole of both. */
function expectText(actual: string | undefined, expected: string) {
  if (actual === expected) return;
  const a = actual ?? "";
  let i = 0;
  while (i < a.length && a[i] === expected[i]) i++;
  const near = (t: string) => JSON.stringify(t.slice(Math.max(0, i - 8), i + 8));
  expect({ length: a.length, differsAt: i, near: near(a) }).toEqual({
    length: expected.length,
    differsAt: expected.length,
    near: near(expected),
  });
}

const caret = (view: EditorView, real: number, assoc: -1 | 1) =>
  act(() => view.dispatch({ selection: { anchor: toDoc(view.state, real, assoc) } }));
const select = (view: EditorView, from: number, to: number) =>
  act(() =>
    view.dispatch({ selection: { anchor: toDoc(view.state, from, 1), head: toDoc(view.state, to, -1) } }),
  );
const type = (view: EditorView, text: string, userEvent = "input.type") =>
  act(() => view.dispatch(view.state.replaceSelection(text), { userEvent, scrollIntoView: true }));
const run = (view: EditorView, command: (v: EditorView) => boolean) => act(() => void command(view));
const cut = (s: string, from: number, to: number, insert = "") => s.slice(0, from) + insert + s.slice(to);

describe("an over-long line held in pieces", () => {
  test("opens in pieces of the bound and reports the real text", () => {
    const e = mount({ text: `first\n${LINE}\nlast` });
    const state = e.view().state;
    expect(breaksOf(state)).toHaveLength(3);
    expect(state.doc.lines).toBe(2 + 4 + 0);
    expect(state.doc.line(2).length).toBe(PIECE_CHARS);
    expectPieced(state);
    expect(document.querySelector(".ql-long-line-notice")?.textContent).toMatch(
      /shown in pieces of 4,096 characters/,
    );
  });

  // Each case is an edit at or across a boundary between pieces, and the real text it must give.
  const text = `first\n${LINE}\nlast`;
  const o = 6; // where the long line starts in the real text
  test.each<{ name: string; edit(v: EditorView): void; real: string }>([
    {
      name: "typing at the end of a piece",
      edit: (v) => (caret(v, o + B1, -1), type(v, "Z")),
      real: cut(text, o + B1, o + B1, "Z"),
    },
    {
      name: "typing at the start of a piece",
      edit: (v) => (caret(v, o + B1, 1), type(v, "Z")),
      real: cut(text, o + B1, o + B1, "Z"),
    },
    {
      name: "Backspace at the start of a piece deletes the character before the break",
      edit: (v) => (caret(v, o + B1, 1), run(v, deleteCharBackward)),
      real: cut(text, o + B1 - 1, o + B1),
    },
    {
      name: "Delete at the end of a piece deletes the character after the break",
      edit: (v) => (caret(v, o + B1, -1), run(v, deleteCharForward)),
      real: cut(text, o + B1, o + B1 + 1),
    },
    {
      name: "Backspace twice at a piece's start",
      edit: (v) => (caret(v, o + B2, 1), run(v, deleteCharBackward), run(v, deleteCharBackward)),
      real: cut(text, o + B2 - 2, o + B2),
    },
    {
      name: "the last piece deleted character by character, and one more",
      edit: (v) => {
        caret(v, o + LINE.length, -1);
        for (let i = 0; i <= LINE.length - 3 * PIECE_CHARS; i++) run(v, deleteCharBackward);
      },
      real: cut(text, o + 3 * PIECE_CHARS - 1, o + LINE.length),
    },
    {
      name: "a selection across pieces, deleted",
      edit: (v) => (select(v, o + 100, o + B2 + 7), run(v, deleteCharBackward)),
      real: cut(text, o + 100, o + B2 + 7),
    },
    {
      name: "a selection across pieces, typed over",
      edit: (v) => (select(v, o + B1 - 3, o + B1 + 3), type(v, "Q")),
      real: cut(text, o + B1 - 3, o + B1 + 3, "Q"),
    },
    {
      name: "a paste with line breaks at a piece's start",
      edit: (v) => (caret(v, o + B1, 1), type(v, "p\nq\nr", "input.paste")),
      real: cut(text, o + B1, o + B1, "p\nq\nr"),
    },
    {
      name: "Enter at the end of a piece",
      edit: (v) => (caret(v, o + B1, -1), type(v, "\n")),
      real: cut(text, o + B1, o + B1, "\n"),
    },
    {
      name: "Backspace at the start of the line after the long one joins them",
      edit: (v) => (caret(v, text.length - 4, 1), run(v, deleteCharBackward)),
      real: cut(text, text.length - 5, text.length - 4),
    },
    {
      name: "select all and delete",
      edit: (v) => (run(v, selectAll), run(v, deleteCharBackward)),
      real: "",
    },
    {
      name: "a piece typed past the limit is cut again",
      edit: (v) => (caret(v, o + 10, 1), type(v, letters(LONG_LINE_CHARS))),
      real: cut(text, o + 10, o + 10, letters(LONG_LINE_CHARS)),
    },
  ])("$name", ({ edit, real }) => {
    const e = mount({ text });
    const v = e.view();
    edit(v);
    expectText(e.last(), real);
    expectPieced(v.state);
    // Undo gives back the text and its pieces exactly; redo the edit.
    const before = breaksOf(v.state);
    while (undo(v));
    act(() => void 0);
    expectText(e.last(), text);
    expect(breaksOf(v.state)).toEqual([o + B1, o + B2 + 1, o + 3 * PIECE_CHARS + 2]);
    expect(v.state.doc.toString().replace(/\n/g, "")).toBe(text.replace(/\n/g, ""));
    while (redo(v));
    act(() => void 0);
    expectText(e.last(), real);
    expect(breaksOf(v.state)).toEqual(before);
    expectPieced(v.state);
  });

  test("a huge line pasted into an ordinary file is cut into pieces and turns the notice on", () => {
    const e = mount({ text: "a\nb" });
    const v = e.view();
    expect(document.querySelector(".ql-long-line-notice")).toBeNull();
    caret(v, 1, 1);
    type(v, LINE, "input.paste");
    expectText(e.last(), `a${LINE}\nb`);
    expect(breaksOf(v.state).length).toBe(3);
    expectPieced(v.state);
    expect(document.querySelector(".ql-long-line-notice")).not.toBeNull();
    run(v, undo);
    expectText(e.last(), "a\nb");
    expect(breaksOf(v.state)).toEqual([]);
    run(v, redo);
    expectText(e.last(), `a${LINE}\nb`);
    expect(breaksOf(v.state).length).toBe(3);
  });

  test("copy and cut take the real text of the selection, never a break", () => {
    const e = mount({ text: LINE });
    const v = e.view();
    select(v, B1 - 5, B2 + 5);
    const copied = v.state
      .facet(EditorView.clipboardOutputFilter)
      .reduce(
        (t, f) => f(t, v.state),
        v.state.sliceDoc(v.state.selection.main.from, v.state.selection.main.to),
      );
    expect(copied).toBe(LINE.slice(B1 - 5, B2 + 5));
    expect(realSlice(v.state, 0, v.state.doc.length)).toBe(LINE);
  });

  test("go-to-line, a source line's selection and the saved caret count real lines and characters", () => {
    const text = `one\n${LINE}\nthree\nfour`;
    const onViewStateChange = vi.fn();
    const e = mount({
      text,
      language: "markdown",
      onViewStateChange,
      initialViewState: { anchor: 4 + B2 + 3, head: 4 + B2 + 3, scrollTop: 0, scrollLeft: 0 },
    });
    const v = e.view();
    expect(toReal(v.state, v.state.selection.main.head)).toBe(4 + B2 + 3);
    act(() => goToLine(v, 3));
    expect(toReal(v.state, v.state.selection.main.head)).toBe(text.indexOf("three"));
    act(() => goToLine(v, 99));
    expect(toReal(v.state, v.state.selection.main.head)).toBe(text.indexOf("four"));
    act(() => selectAndScrollSourceLine(v, 2));
    const { from, to } = v.state.selection.main;
    expect(realSlice(v.state, from, to)).toBe(LINE);
    // The gutter numbers real lines; the pieces that continue one have no number.
    const numbers = [...document.querySelectorAll<HTMLElement>(".cm-lineNumbers .cm-gutterElement")]
      .filter((n) => n.style.visibility !== "hidden")
      .map((n) => n.textContent);
    expect(numbers.slice(0, 7)).toEqual(["1", "2", "", "", "", "3", "4"]);
    caret(v, 4 + B1, 1);
    cleanup();
    expect(onViewStateChange).toHaveBeenCalledWith(expect.objectContaining({ anchor: 4 + B1, head: 4 + B1 }));
  });

  test("find counts a match across two pieces, selects it whole, and Replace All writes the real text", () => {
    const text = cut(LINE, B1 - 3, B1 + 3, "needle") + "\nneedle";
    const e = mount({ text });
    const v = e.view();
    const p = e.provider();
    expect(p.find("NEEDLE", { matchCase: false, wholeWord: false })).toEqual({ count: 2, activeIndex: 0 });
    const { from, to } = v.state.selection.main;
    expect(realSlice(v.state, from, to)).toBe("needle");
    act(() => void p.replace!("pin"));
    expectText(e.last(), cut(LINE, B1 - 3, B1 + 3, "pin") + "\nneedle");
    act(() => void p.replaceAll!("thread"));
    expectText(e.last(), cut(LINE, B1 - 3, B1 + 3, "pin") + "\nthread");
    expectPieced(v.state);
  });

  test.each([
    { name: "CRLF", text: `a\r\n${LINE}\r\nz\r\n`, bom: "" },
    { name: "a byte-order mark", text: `\uFEFF${LINE}\nz`, bom: "\uFEFF" },
  ])("$name: the real text keeps its form through edits at the boundaries", ({ text, bom }) => {
    const e = mount({ text });
    const v = e.view();
    const body = text.slice(bom.length);
    // Editor positions count a line break as one character, whatever the file's ending.
    const start = body.indexOf(LINE);
    caret(v, body.replace(/\r\n/g, "\n").indexOf(LINE) + B1, 1);
    run(v, deleteCharBackward);
    type(v, "Z");
    expectText(e.last(), bom + cut(body, start + B1 - 1, start + B1, "Z"));
    caret(v, 0, 1);
    type(v, "x\ny", "input.paste");
    const ending = text.includes("\r\n") ? "\r\n" : "\n";
    expectText(e.last(), bom + `x${ending}y` + cut(body, start + B1 - 1, start + B1, "Z"));
  });

  test("a text from outside replaces only the span that differs, in real positions", () => {
    const e = mount({ text: LINE });
    const v = e.view();
    const changed = cut(LINE, B1 - 2, B1 + 2, "XY");
    e.rerender({ text: changed });
    expect(realSlice(v.state, 0, v.state.doc.length)).toBe(changed);
    expect(e.onChange).not.toHaveBeenCalled();
    expectPieced(v.state);
    caret(v, 0, 1);
    type(v, "Z");
    expectText(e.last(), `Z${changed}`);
    e.rerender({ text: "short" });
    expect(v.state.doc.toString()).toBe("short");
    expect(breaksOf(v.state)).toEqual([]);
  });
});
