import { afterEach, describe, expect, test } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { EditorState } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { SettingsProvider } from "../../SettingsProvider";
import {
  formatTablesInView,
  headingLine,
  insertBlock,
  prefixLine,
  setHeadingLevel,
} from "./markdownCommands";
import { TextEditor } from "./TextEditor";

afterEach(cleanup);

// The editor measures text ranges to scroll; the test page has no layout to measure.
const emptyRects = () => Object.assign([], { item: () => null }) as unknown as DOMRectList;
Range.prototype.getClientRects ??= emptyRects;
Range.prototype.getBoundingClientRect ??= () => new DOMRect();

/** An editor over `text` with the selection marked by "‸" (a cursor) or "«" and "»" (a range). */
function editor(marked: string, readOnly = false) {
  const anchor = marked.includes("«") ? marked.indexOf("«") : marked.indexOf("‸");
  const text = marked.replace(/[‸«»]/g, "");
  const head = marked.includes("»") ? marked.indexOf("»") - 1 : anchor;
  return new EditorView({
    state: EditorState.create({
      doc: text,
      selection: { anchor, head },
      extensions: EditorState.readOnly.of(readOnly),
    }),
  });
}

/** The editor's text with its selection marked the same way. */
function marked(view: EditorView): string {
  const { from, to } = view.state.selection.main;
  const t = view.state.doc.toString();
  return from === to
    ? t.slice(0, from) + "‸" + t.slice(from)
    : t.slice(0, from) + "«" + t.slice(from, to) + "»" + t.slice(to);
}

describe("Markdown commands", () => {
  test.each([
    ["heading 2 on a level-3 heading", (v: EditorView) => setHeadingLevel(v, 2), "### Ti‸tle", "## Ti‸tle"],
    ["paragraph removes the hashes", (v: EditorView) => setHeadingLevel(v, 0), "##  Ti‸tle", "Ti‸tle"],
    ["heading on a plain line", (v: EditorView) => setHeadingLevel(v, 1), "a\n«Title»", "a\n# «Title»"],
    [
      "a prefix goes to the line start",
      (v: EditorView) => prefixLine(v, "- [ ] "),
      "one\ntw‸o",
      "one\n- [ ] tw‸o",
    ],
    ["a prefix at the cursor's own place", (v: EditorView) => prefixLine(v, "> "), "‸quote", "> ‸quote"],
    ["a block mid-line starts a new line", (v: EditorView) => insertBlock(v, "---\n"), "ab‸c", "ab\n---\n‸c"],
    [
      "a code block puts the cursor inside",
      (v: EditorView) => insertBlock(v, "```\n\n```\n", 4),
      "‸",
      "```\n‸\n```\n",
    ],
    [
      "format tables keeps the cursor",
      (v: EditorView) => formatTablesInView(v),
      "|a|b|\n|---|---|\n|1|2|\n\nte‸xt",
      "| a   | b   |\n| --- | --- |\n| 1   | 2   |\n\nte‸xt",
    ],
  ])("%s", (_name, run, before, after) => {
    const v = editor(before);
    run(v);
    expect(marked(v)).toBe(after);
  });

  test("a read-only editor is left alone", () => {
    const v = editor("# T‸itle", true);
    expect(setHeadingLevel(v, 2) || prefixLine(v, "> ") || insertBlock(v, "x")).toBe(false);
    expect(v.state.doc.toString()).toBe("# Title");
  });

  test("heading lines", () => {
    expect([headingLine("###### six", 7), headingLine("####### seven", 1), headingLine("#tag", 0)]).toEqual([
      "###### six",
      "# # seven",
      "tag",
    ]);
  });
});

describe("Markdown toolbar", () => {
  function mount(text: string) {
    let view: EditorView | null = null;
    const changes: string[] = [];
    render(
      <SettingsProvider>
        <TextEditor
          text={text}
          markdownToolbar
          onChange={(t) => changes.push(t)}
          onEditorReady={(v) => void (view = v)}
        />
      </SettingsProvider>,
    );
    return { view: () => view!, changes };
  }

  test("bold wraps the selection, keeping a trailing blank outside", () => {
    const e = mount("make this bold");
    act(() => e.view().dispatch({ selection: { anchor: 5, head: 10 } }));
    fireEvent.mouseDown(screen.getByTitle("Bold (Ctrl+B)"));
    expect(e.changes.at(-1)).toBe("make **this** bold");
  });

  test("the link dialog fills the display text from the selection and inserts on Enter", async () => {
    const e = mount("see docs here");
    act(() => e.view().dispatch({ selection: { anchor: 4, head: 8 } }));
    fireEvent.mouseDown(screen.getByTitle("Link (Ctrl+K)"));
    const dialog = screen.getByRole("dialog", { name: "Link" });
    expect((screen.getByPlaceholderText("Text to show") as HTMLInputElement).value).toBe("docs");
    const address = screen.getByPlaceholderText("https://example.com") as HTMLInputElement;
    expect(document.activeElement).toBe(address);
    expect(screen.getByRole("button", { name: "Insert" })).toHaveProperty("disabled", true);
    fireEvent.change(address, { target: { value: " https://d.example " } });
    fireEvent.submit(dialog.querySelector("form")!);
    expect(e.changes.at(-1)).toBe("see [docs](https://d.example) here");
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  test("a diagram pick inserts a fenced block of its template", () => {
    const e = mount("");
    fireEvent.mouseDown(screen.getByTitle("Insert Mermaid diagram"));
    fireEvent.mouseDown(screen.getByRole("menuitem", { name: "Pie" }));
    expect(e.changes.at(-1)).toMatch(/^```mermaid\npie title Document mix\n[\s\S]*\n```\n$/);
  });
});
