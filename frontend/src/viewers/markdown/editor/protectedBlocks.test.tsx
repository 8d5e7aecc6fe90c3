import { afterEach, beforeEach, describe, expect, test } from "vitest";
import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { NodeSelection, TextSelection } from "prosemirror-state";
import type { EditorView } from "prosemirror-view";
import { useFakeTimersForUi, useRealTimersForUi } from "../../../test/fakeTimers";
import { MarkdownHybridEditor, hybridEditorFor } from "./MarkdownHybridEditor";

Element.prototype.scrollIntoView ??= () => {};
document.elementFromPoint ??= () => null;
const emptyRects = () => Object.assign([], { item: () => null }) as unknown as DOMRectList;
Range.prototype.getClientRects ??= emptyRects;
Range.prototype.getBoundingClientRect ??= () => new DOMRect();

beforeEach(useFakeTimersForUi);
afterEach(() => {
  cleanup();
  useRealTimersForUi();
});

const FRONT =
  "---\ntitle: Users and groups\nlayout: default\n---\n\n# Users\n\nSome prose here.\n\n| a | b |\n|---|---|\n| 1 | 2 |\n";

function mount(text: string) {
  const changes: string[] = [];
  const jumps: number[] = [];
  const r = render(
    <MarkdownHybridEditor
      text={text}
      onChange={(t) => changes.push(t)}
      documentPath="/docs/a.md"
      onSourceJump={(line) => jumps.push(line)}
    />,
  );
  const view = hybridEditorFor(r.container.querySelector(".ql-pm-markdown-doc"))!;
  return { view, changes, jumps, container: r.container };
}

function keyPress(view: EditorView, key: string): boolean {
  const e = new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true });
  let handled = false;
  view.someProp("handleKeyDown", (f) => (handled ||= !!f(view, e)));
  return handled;
}

/** Types text the way the editor's input handling does: through its text-input hook, else in place. */
function typeText(view: EditorView, text: string) {
  const { from, to } = view.state.selection;
  let handled = false;
  view.someProp(
    "handleTextInput",
    (f) => (handled ||= !!f(view, from, to, text, () => view.state.tr.insertText(text, from, to))),
  );
  if (!handled) act(() => view.dispatch(view.state.tr.insertText(text)));
}

describe("protected blocks are never replaced by typing", () => {
  test("a document that starts with front matter starts with the caret in its first text", () => {
    const { view, changes } = mount(FRONT);
    expect(view.state.selection).toBeInstanceOf(TextSelection);
    typeText(view, "zebra");
    expect(changes.at(-1)).toBe(FRONT.replace("# Users", "# zebraUsers"));
  });

  test("a key typed after a press in a protected block opens that block's source and changes nothing", () => {
    const { view, changes, jumps, container } = mount(FRONT);
    const table = container.querySelector<HTMLElement>("[data-ql-protected-block='table']")!;
    fireEvent.mouseDown(table);
    // Every key typed until the caret is placed again: those typed while the source opens too.
    expect(keyPress(view, "z")).toBe(true);
    expect(keyPress(view, "e")).toBe(true);
    typeText(view, "bra");
    expect(jumps).toEqual([10, 10, 10]);
    expect(changes).toEqual([]);
    // The next key, with the caret back in the text, types as ever.
    const line = container.querySelector("p")!;
    fireEvent.mouseDown(line);
    expect(keyPress(view, "z")).toBe(false);
  });

  test.each<[string, (view: EditorView) => void]>([
    ["typed over", (view) => act(() => view.dispatch(view.state.tr.insertText("zebra")))],
    ["deleted", (view) => act(() => view.dispatch(view.state.tr.deleteSelection()))],
  ])("a selected protected block %s stays, and its source opens", (_name, edit) => {
    const { view, changes, jumps } = mount(FRONT);
    act(() => view.dispatch(view.state.tr.setSelection(NodeSelection.create(view.state.doc, 0))));
    const before = view.state.doc;
    edit(view);
    expect(view.state.doc).toBe(before);
    expect(changes).toEqual([]);
    expect(jumps).toEqual([1]);
  });

  test("an edit the source cannot show exactly is not made in the preview; the source opens at its block", () => {
    const { view, changes, jumps } = mount("Intro.\n\nrun `npm` now\n");
    let at = -1;
    view.state.doc.descendants((n, pos) => {
      if (at < 0 && n.isText && n.text === "npm") at = pos + 2;
      return at < 0;
    });
    const before = view.state.doc;
    act(() =>
      view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, at)).insertText("`")),
    );
    expect(view.state.doc).toBe(before);
    expect(changes).toEqual([]);
    expect(jumps).toEqual([3]);
  });
});
