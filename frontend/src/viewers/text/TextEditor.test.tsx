import { afterEach, describe, expect, test, vi } from "vitest";
import { useLayoutEffect, useState } from "react";
import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { EditorView } from "@codemirror/view";
import { SettingsProvider } from "../../SettingsProvider";
import {
  LONG_LINE_CHARS,
  REPORT_PAUSE_MS,
  TextEditor,
  hasLongLine,
  type TextEditorProps,
} from "./TextEditor";
import type { SearchProvider } from "../shared/search";
import { subscribeToasts, type Toast } from "../../chrome/toasts";
import { firePageEvent, PageEvent } from "../../keysAndEvents";
import type { EditorText } from "../contract";

const printDocument = vi.hoisted(() => vi.fn<(doc: unknown) => Promise<boolean>>());
vi.mock("../shared/print", async (actual) => ({ ...(await actual<object>()), printDocument }));

afterEach(cleanup);

function mount(props: Partial<TextEditorProps> = {}) {
  let view: EditorView | null = null;
  let provider: SearchProvider | null = null;
  const onChange = vi.fn();
  const all: TextEditorProps = {
    text: "alpha beta alpha",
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
    rerender: (p: Partial<TextEditorProps>) =>
      r.rerender(
        <SettingsProvider>
          <TextEditor {...all} {...p} />
        </SettingsProvider>,
      ),
  };
}

describe("TextEditor", () => {
  test("shows the text and reports each edit", () => {
    const e = mount();
    expect(e.view().state.doc.toString()).toBe("alpha beta alpha");
    act(() => e.view().dispatch({ changes: { from: 0, insert: "> " } }));
    expect(e.onChange).toHaveBeenLastCalledWith("> alpha beta alpha");
  });

  test("a different text from outside replaces the editor's without reporting a change", () => {
    const e = mount();
    e.rerender({ text: "reloaded from disk" });
    expect(e.view().state.doc.toString()).toBe("reloaded from disk");
    expect(e.onChange).not.toHaveBeenCalled();
  });

  test("search finds, steps and replaces all in one change", () => {
    const e = mount();
    const p = e.provider();
    expect(p.kind).toBe("source");
    expect(p.find("ALPHA", { matchCase: false, wholeWord: false })).toEqual({ count: 2, activeIndex: 0 });
    expect(p.next()).toEqual({ count: 2, activeIndex: 1 });
    act(() => void p.replaceAll!("omega"));
    expect(e.view().state.doc.toString()).toBe("omega beta omega");
    expect(e.onChange).toHaveBeenCalledTimes(1);
  });

  test("draws the matches, the active one apart, and keeps them on their text through edits", () => {
    const e = mount();
    const marks = () =>
      [...document.querySelectorAll(".cm-ql-searchMatch, .cm-ql-searchMatchActive")].map((m) => [
        m.textContent,
        m.className,
      ]);
    act(() => void e.provider().find("alpha", { matchCase: false, wholeWord: false }));
    act(() => void e.provider().next());
    act(() => e.view().dispatch({ changes: { from: 0, insert: "» " } }));
    expect(marks()).toEqual([
      ["alpha", "cm-ql-searchMatch"],
      ["alpha", "cm-ql-searchMatchActive"],
    ]);
    act(() => e.provider().close());
    expect(marks()).toEqual([]);
  });

  // The provider acts on the matches as the text is now, not as it was at the last search.
  test.each([
    {
      name: "replace after a lengthened character",
      text: "İx needle",
      query: "needle",
      edit: null,
      act: "replace",
      doc: "İx pin",
      answer: { count: 0, activeIndex: -1 },
    },
    {
      name: "typing before the active match, then replace",
      text: "alpha beta alpha",
      query: "beta",
      edit: { from: 0, insert: "xx" },
      act: "replace",
      doc: "xxalpha pin alpha",
      answer: { count: 0, activeIndex: -1 },
    },
    {
      name: "typing inside the active match replaces the next one",
      text: "cat cat",
      query: "cat",
      edit: { from: 1, insert: "s" },
      act: "replace",
      doc: "csat pin",
      answer: { count: 0, activeIndex: -1 },
    },
    {
      name: "a match typed before the active one is counted when stepping",
      text: "x a a",
      query: "a",
      edit: { from: 0, insert: "a " },
      act: "next",
      doc: "a x a a",
      answer: { count: 3, activeIndex: 2 },
    },
    {
      name: "stepping back from a match that was typed away",
      text: "a b a b a",
      query: "a",
      edit: { from: 0, to: 1, insert: "c" },
      act: "prev",
      doc: "c b a b a",
      answer: { count: 2, activeIndex: 1 },
    },
  ])("$name", ({ text, query, edit, act: action, doc, answer }) => {
    const e = mount({ text });
    const p = e.provider();
    p.find(query, { matchCase: false, wholeWord: false });
    if (edit) act(() => e.view().dispatch({ changes: edit }));
    let result: unknown;
    act(() => {
      result = action === "replace" ? p.replace!("pin") : action === "next" ? p.next() : p.prev();
    });
    expect(e.view().state.doc.toString()).toBe(doc);
    expect(result).toEqual(answer);
  });

  test("replace all in a read-only editor changes nothing and answers the current count", () => {
    const e = mount({ readOnly: true });
    const p = e.provider();
    expect(p.canReplace).toBe(false);
    p.find("alpha", { matchCase: false, wholeWord: true });
    expect(p.replaceAll!("x")).toEqual({ count: 2, activeIndex: 0 });
    expect(e.view().state.doc.toString()).toBe("alpha beta alpha");
  });

  test("Ctrl+S saves; plain text is never formatted on save", () => {
    localStorage.setItem("ql.settings.v1", JSON.stringify({ formatOnSave: true, settingsVersion: 1 }));
    const onSave = vi.fn();
    const e = mount({ text: "trailing  \n", onSave });
    const content = e.view().contentDOM;
    act(() => {
      content.dispatchEvent(
        new KeyboardEvent("keydown", { key: "s", ctrlKey: true, bubbles: true, cancelable: true }),
      );
    });
    expect(onSave).toHaveBeenCalledTimes(1);
    expect(e.view().state.doc.toString()).toBe("trailing  \n");
    localStorage.clear();
  });

  test.each([true, false])(
    "typewriter mode %s: moving the caret scrolls it to the middle only when on",
    (on) => {
      const failed = vi.spyOn(console, "error").mockImplementation(() => {});
      const e = mount({ sourceTypewriterMode: on });
      const move = e.view().state.update({ selection: { anchor: 6 } });
      expect(move.effects.some((fx) => fx.value && typeof fx.value === "object" && "range" in fx.value)).toBe(
        on,
      );
      act(() => e.view().dispatch(move));
      act(() => e.view().dispatch({ changes: { from: 0, insert: "x" }, selection: { anchor: 1 } }));
      expect(e.view().state.selection.main.head).toBe(1);
      expect(failed).not.toHaveBeenCalled();
      failed.mockRestore();
    },
  );

  test("reports its selection and scroll when it unmounts", () => {
    const onViewStateChange = vi.fn();
    const e = mount({
      onViewStateChange,
      initialViewState: { anchor: 3, head: 99, scrollTop: 0, scrollLeft: 0 },
    });
    expect(e.view().state.selection.main.head).toBe(16);
    cleanup();
    expect(onViewStateChange).toHaveBeenCalledWith(expect.objectContaining({ anchor: 3, head: 16 }));
  });

  test("reports each caret move and selection as it happens, and an edit that moves the caret", () => {
    const onSelectionChange = vi.fn();
    const e = mount({ onSelectionChange });
    act(() => e.view().dispatch({ selection: { anchor: 6 } }));
    act(() => e.view().dispatch({ selection: { anchor: 6, head: 10 } }));
    act(() => e.view().dispatch({ changes: { from: 0, insert: "> " }, selection: { anchor: 2 } }));
    expect(onSelectionChange.mock.calls.map(([sel]) => sel)).toEqual([
      { anchor: 6, head: 6 },
      { anchor: 6, head: 10 },
      { anchor: 2, head: 2 },
    ]);
  });

  describe("printing", () => {
    afterEach(() => printDocument.mockReset());

    test.each([
      ["an active plain-text editor", { active: true }, true],
      ["a hidden tab's editor", { active: false }, false],
      ["a source drawer", { active: true, language: "markdown" as const }, false],
    ])("%s takes the print request: %s", (_name, props, takes) => {
      printDocument.mockResolvedValue(true);
      const e = mount({ ...props, text: "line one\nline two" });
      act(() => e.view().dispatch({ changes: { from: 0, insert: "edited " } }));
      expect(firePageEvent(PageEvent.print)).toBe(takes);
      expect(printDocument.mock.calls).toEqual(
        takes ? [[{ kind: "plain-text", text: "edited line one\nline two" }]] : [],
      );
    });

    test.each([
      ["answers false", () => printDocument.mockResolvedValue(false)],
      ["fails", () => printDocument.mockRejectedValue(new Error("no host"))],
    ])("tells the user when printing %s", async (_name, arrange) => {
      arrange();
      const toasts: Toast[] = [];
      const stop = subscribeToasts((t) => void toasts.push(t));
      mount({ active: true });
      await act(async () => void firePageEvent(PageEvent.print));
      stop();
      expect(toasts.map((t) => [t.message, t.kind])).toEqual([["Couldn't open print dialog", "error"]]);
    });
  });
});

test("a key typed while the workspace's copy of the last edit is being drawn is kept", () => {
  // The workspace draws each reported edit back into the editor's props; a key pressed in the same
  // frame must neither be undone by that older copy nor lose the caret.
  let view: EditorView | null = null;
  let typedDuringDraw = false;
  function Interloper({ text }: { text: string }) {
    useLayoutEffect(() => {
      if (text !== "ab" || typedDuringDraw) return;
      typedDuringDraw = true;
      const at = view!.state.selection.main.head;
      view!.dispatch({ changes: { from: at, insert: "1" }, selection: { anchor: at + 1 } });
    }, [text]);
    return null;
  }
  function Host() {
    const [text, setText] = useState("a");
    return (
      <SettingsProvider>
        <TextEditor text={text} onChange={setText} onEditorReady={(v) => void (view = v)} />
        <Interloper text={text} />
      </SettingsProvider>
    );
  }
  render(<Host />);
  const typeAtCaret = (ch: string) =>
    act(() => {
      const at = view!.state.selection.main.head;
      view!.dispatch({ changes: { from: at, insert: ch }, selection: { anchor: at + 1 } });
    });
  act(() => view!.dispatch({ selection: { anchor: 1 } }));
  typeAtCaret("b");
  typeAtCaret("2");
  expect(typedDuringDraw).toBe(true);
  expect(view!.state.doc.toString()).toBe("ab12");
});

describe("TextEditor typing in a large document", () => {
  const large = "The quick brown fox jumps over the lazy dog.\n".repeat(25_000);

  test("writes the text once typing pauses, says at the first key that an edit waits, and writes at once when the workspace asks", () => {
    vi.useFakeTimers();
    try {
      const flushes: (() => void)[] = [];
      const onEditPending = vi.fn();
      const e = mount({
        text: large,
        onEditPending,
        registerPendingEdit: (flush) => {
          flushes.push(flush);
          return () => flushes.splice(flushes.indexOf(flush), 1);
        },
      });
      const type = (ch: string) =>
        act(() => {
          const at = e.view().state.selection.main.head;
          e.view().dispatch({ changes: { from: at, insert: ch }, selection: { anchor: at + 1 } });
        });
      // Keys 100 ms apart: no key makes the text again, and the waiting edit is told once.
      for (const ch of "abc") {
        type(ch);
        act(() => void vi.advanceTimersByTime(100));
      }
      expect(e.onChange).not.toHaveBeenCalled();
      expect(onEditPending).toHaveBeenCalledTimes(1);
      act(() => void vi.advanceTimersByTime(REPORT_PAUSE_MS));
      expect(e.onChange).toHaveBeenCalledTimes(1);
      expect(e.onChange).toHaveBeenLastCalledWith("abc" + large);
      // A read of the workspace's (saving, closing, switching) takes what was typed since.
      type("d");
      expect(flushes).toHaveLength(1);
      flushes[0]();
      expect(e.onChange).toHaveBeenLastCalledWith("abcd" + large);
      expect(onEditPending).toHaveBeenCalledTimes(2);
      act(() => void vi.advanceTimersByTime(REPORT_PAUSE_MS));
      expect(e.onChange).toHaveBeenCalledTimes(2);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("TextEditor handing its text over in pieces", () => {
  const large = "The quick brown fox jumps over the lazy dog.\r\n".repeat(25_000);
  const spelled = (t: EditorText | null) => (t ? [...t.text.pieces(64 * 1024)].join("") : null);

  function mountLarge(props: Partial<TextEditorProps> = {}) {
    let editorText: (() => EditorText | null) | undefined;
    let flush = () => {};
    const e = mount({
      text: large,
      registerPendingEdit: (f, answer) => {
        flush = f;
        editorText = answer;
        return () => {};
      },
      ...props,
    });
    const type = (ch: string) =>
      act(() => {
        const at = e.view().state.selection.main.head;
        e.view().dispatch({ changes: { from: at, insert: ch }, selection: { anchor: at + 1 } });
      });
    return { ...e, type, editorText: () => editorText!(), flush: () => flush() };
  }

  test("answers what waits unwritten, then the very string it wrote, then a text given from outside", () => {
    const e = mountLarge();
    expect(e.editorText()?.written).toBe(large);
    e.type("a");
    const waiting = e.editorText();
    expect(waiting?.written).toBeUndefined();
    expect(spelled(waiting)).toBe("a" + large);
    expect(waiting?.text.length).toBe(large.length + 1);
    e.flush();
    const written = e.onChange.mock.lastCall?.[0] as string;
    expect(written).toBe("a" + large);
    expect(e.editorText()?.written).toBe(written);
    expect(spelled(e.editorText())).toBe(written);
    // The pieces answered before the write still spell the text of then.
    e.type("b");
    expect(spelled(waiting)).toBe("a" + large);
    e.flush();
    const outside = "\uFEFFfrom\r\noutside\r\n";
    e.rerender({ text: outside });
    expect(e.editorText()?.written).toBe(outside);
    expect(spelled(e.editorText())).toBe(outside);
    e.type("c");
    expect(spelled(e.editorText())).toBe("\uFEFFcfrom\r\noutside\r\n");
  });

  test("a text whose lines end in more than one way is answered only as the editor writes it", () => {
    const e = mountLarge({ text: "a\r\nb\nc" });
    expect(e.editorText()?.written).not.toBe("a\r\nb\nc");
    e.type("z");
    expect(spelled(e.editorText())).toBe("za\r\nb\r\nc");
  });

  // The key that names a command writes what waits (the workspace's commands read it); the Ctrl held
  // before it does not, and neither does the save key where the save takes the pieces.
  test.each([
    { name: "Ctrl alone", keys: [{ key: "Control" }], pieces: true, writes: false },
    { name: "Ctrl+W", keys: [{ key: "Control" }, { key: "w" }], pieces: true, writes: true },
    { name: "Ctrl+S", keys: [{ key: "Control" }, { key: "s" }], pieces: true, writes: false },
    {
      name: "Ctrl+Shift+S",
      keys: [{ key: "Control" }, { key: "S", shiftKey: true }],
      pieces: true,
      writes: true,
    },
    { name: "Ctrl+S, no pieces", keys: [{ key: "Control" }, { key: "s" }], pieces: false, writes: true },
  ])("$name: writes $writes", ({ keys, pieces, writes }) => {
    vi.useFakeTimers();
    try {
      const onSave = vi.fn();
      const e = pieces ? mountLarge({ onSave }) : mount({ text: large, onSave });
      act(() => {
        const at = e.view().state.selection.main.head;
        e.view().dispatch({ changes: { from: at, insert: "x" }, selection: { anchor: at + 1 } });
      });
      for (const k of keys)
        act(() => {
          e.view().contentDOM.dispatchEvent(
            new KeyboardEvent("keydown", { ...k, ctrlKey: true, bubbles: true, cancelable: true }),
          );
        });
      expect(e.onChange.mock.calls.length > 0).toBe(writes);
      expect(onSave).toHaveBeenCalledTimes(keys.some((k) => k.key === "s") ? 1 : 0);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("TextEditor keeps the file's own form", () => {
  // Each edit is what a user does: type at the start, press Enter (the editor's own line break), or
  // paste text whose lines end otherwise. The text handed on is the original with only that change.
  const cases: { name: string; text: string; saved: string }[] = [
    { name: "LF", text: "first\nsecond\n", saved: "Zfirst\nsecond\n" },
    {
      name: "CRLF",
      text: "first line\r\nsecond line\r\nthird\r\n",
      saved: "Zfirst line\r\nsecond line\r\nthird\r\n",
    },
    { name: "CR", text: "first\rsecond\r", saved: "Zfirst\rsecond\r" },
    { name: "mixed, CRLF the most", text: "a\r\nb\nc\r\nd", saved: "Za\r\nb\r\nc\r\nd" },
    { name: "CRLF without one at the end", text: "a\r\nb", saved: "Za\r\nb" },
  ];
  test.each(cases)("$name: typing keeps every line ending", ({ text, saved }) => {
    const e = mount({ text });
    act(() => e.view().dispatch({ changes: { from: 0, insert: "Z" }, userEvent: "input.type" }));
    expect(e.onChange).toHaveBeenLastCalledWith(saved);
  });

  test.each(cases)("$name: a new line and a paste take the file's ending", ({ text }) => {
    const e = mount({ text });
    const ending = /\r\n/.test(text) ? "\r\n" : /\r/.test(text) ? "\r" : "\n";
    const view = e.view();
    act(() => {
      view.dispatch({ selection: { anchor: 1 } });
      view.dispatch(view.state.replaceSelection(view.state.lineBreak));
      view.dispatch({ changes: { from: 0, insert: "p1\np2\r\np3\r" }, userEvent: "input.paste" });
    });
    const out = e.onChange.mock.lastCall![0] as string;
    expect(out.startsWith(`p1${ending}p2${ending}p3${ending}`)).toBe(true);
    expect(out.replace(/\r\n|\r|\n/g, "")).toBe(("p1p2p3" + text).replace(/\r\n|\r|\n/g, ""));
    expect(out.match(/\r\n|\r|\n/g)!.every((b) => b === ending)).toBe(true);
  });

  test("a Markdown block inserted into a CRLF source puts the caret where it asks", () => {
    const e = mount({ text: "a\r\nb", language: "markdown", markdownToolbar: true });
    act(() => e.view().dispatch({ selection: { anchor: 3 } }));
    fireEvent.mouseDown(document.querySelector('[title="Code block"]')!);
    expect(e.onChange).toHaveBeenLastCalledWith("a\r\nb\r\n```\r\n\r\n```\r\n");
    expect(e.view().state.doc.lineAt(e.view().state.selection.main.head).text).toBe("");
  });

  test("formatting turns CRLF into line feeds, as the user asked for it", () => {
    const e = mount({ text: "a \r\nb\r\n", language: "markdown" });
    fireEvent.mouseDown(document.querySelector('[title="Format source"]')!);
    expect(e.onChange).toHaveBeenLastCalledWith("a\nb\n");
    act(() => e.view().dispatch({ changes: { from: 0, insert: "Z" } }));
    expect(e.onChange).toHaveBeenLastCalledWith("Za\nb\n");
  });

  test("a text from outside in another ending is taken with that ending", () => {
    const e = mount({ text: "a\nb" });
    e.rerender({ text: "a\r\nb\r\nc" });
    act(() => e.view().dispatch({ changes: { from: 0, insert: "Z" } }));
    expect(e.onChange).toHaveBeenLastCalledWith("Za\r\nb\r\nc");
  });

  const bom = "\uFEFF";
  test.each([
    {
      name: "typing at the very start",
      edit: () => ({ changes: { from: 0, insert: "Z" } }),
      saved: `${bom}Zhead\r\nline`,
    },
    {
      name: "select all and replace",
      edit: (v: EditorView) => ({ changes: { from: 0, to: v.state.doc.length, insert: "new" } }),
      saved: `${bom}new`,
    },
  ])("the byte-order mark stays first: $name", ({ edit, saved }) => {
    const e = mount({ text: `${bom}head\r\nline` });
    const view = e.view();
    expect(view.state.doc.toString()).toBe("head\nline");
    act(() => view.dispatch(edit(view)));
    expect(e.onChange).toHaveBeenLastCalledWith(saved);
  });
});

describe("TextEditor with over-long lines", () => {
  test("a document with a line past the limit goes without the costly aids and says so", () => {
    const long = `{"a":"${"x".repeat(LONG_LINE_CHARS)}"}`;
    const e = mount({ text: long, language: "html" });
    const note = document.querySelector(".ql-long-line-notice");
    expect(note?.textContent).toMatch(/wrapping, syntax highlighting, the linter, bracket matching/);
    expect(e.view().contentDOM.classList.contains("cm-lineWrapping")).toBe(false);
    act(() => e.view().dispatch({ changes: { from: 0, insert: "Z" } }));
    expect(e.onChange).toHaveBeenLastCalledWith(`Z${long}`);
  });

  test("ordinary lines keep them, until a paste makes one too long", () => {
    const e = mount({ text: "short\nlines", language: "html" });
    expect(document.querySelector(".ql-long-line-notice")).toBeNull();
    expect(e.view().contentDOM.classList.contains("cm-lineWrapping")).toBe(true);
    act(() => e.view().dispatch({ changes: { from: 0, insert: "y".repeat(LONG_LINE_CHARS + 1) } }));
    expect(document.querySelector(".ql-long-line-notice")).not.toBeNull();
  });

  test.each([
    ["", false],
    ["a\nb", false],
    [`${"a".repeat(LONG_LINE_CHARS)}\nb`, false],
    [`a\n${"b".repeat(LONG_LINE_CHARS + 1)}`, true],
  ])("hasLongLine(%#)", (text, expected) => {
    expect(hasLongLine(text)).toBe(expected);
  });
});
