import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { EditorView as PMView } from "prosemirror-view";
import { TextSelection } from "prosemirror-state";
import { SettingsProvider } from "../../SettingsProvider";
import { firePageEvent, PageEvent } from "../../keysAndEvents";
import { useFakeTimersForUi, useRealTimersForUi } from "../../test/fakeTimers";
import type { SearchProvider } from "../shared/search";
import { MarkdownSplitPane, type MarkdownSplitPaneProps } from "./MarkdownSplitPane";
import { LONG_TEXT } from "./editor/backgroundParse";
import {
  IDLE_MS,
  LARGE_MARKDOWN_CHARS,
  MarkdownHybridEditor,
  hybridEditorFor,
} from "./editor/MarkdownHybridEditor";
import { looksLikeMarkdown } from "./editor/paste";

const printDocument = vi.hoisted(() => vi.fn<(doc: unknown) => Promise<boolean>>());
vi.mock("../shared/print", () => ({ printDocument }));

// The test page has no layout; the editors measure and scroll all the same.
const emptyRects = () => Object.assign([], { item: () => null }) as unknown as DOMRectList;
Range.prototype.getClientRects ??= emptyRects;
Range.prototype.getBoundingClientRect ??= () => new DOMRect();
Element.prototype.scrollIntoView ??= () => {};

beforeEach(useFakeTimersForUi);
afterEach(() => {
  cleanup();
  useRealTimersForUi();
  printDocument.mockReset();
});

function mount(text: string, over: Partial<MarkdownSplitPaneProps> = {}) {
  const changes: string[] = [];
  const providers: (SearchProvider | null)[] = [];
  const props: MarkdownSplitPaneProps = {
    text,
    documentPath: "/notes/a.md",
    onChange: (t) => changes.push(t),
    registerSearchProvider: (p) => providers.push(p),
    active: true,
    ...over,
  };
  const r = render(
    <SettingsProvider>
      <MarkdownSplitPane {...props} />
    </SettingsProvider>,
  );
  return {
    container: r.container,
    changes,
    providers,
    rerender: (p: Partial<MarkdownSplitPaneProps>) =>
      r.rerender(
        <SettingsProvider>
          <MarkdownSplitPane {...props} {...p} />
        </SettingsProvider>,
      ),
  };
}

/** The editor view behind the preview element. */
function viewOf(container: HTMLElement): PMView {
  const v = hybridEditorFor(container.querySelector(".ql-pm-markdown-doc"));
  if (!v) throw new Error("no editor view");
  return v;
}

function typeInto(view: PMView, needle: string, typed: string) {
  let at = -1;
  view.state.doc.descendants((n, pos) => {
    if (at < 0 && n.isText && n.text!.includes(needle)) at = pos + n.text!.indexOf(needle);
    return at < 0;
  });
  act(() =>
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, at)).insertText(typed)),
  );
}

const DOC = "# Title\n\nFirst  paragraph *here*.\n\n- [ ] open task\n- [x] done\n\nSetext\n===\n";

describe("MarkdownSplitPane", () => {
  test("the preview is an editor named for assistive technology", () => {
    const e = mount(DOC);
    const box = screen.getByRole("textbox", { name: "Markdown Hybrid editor" });
    expect(box.getAttribute("aria-multiline")).toBe("true");
    expect(box.classList.contains("ql-pm-markdown-doc")).toBe(true);
    expect(e.container.querySelector("[data-ql-protected-block='heading']")?.textContent).toContain("Setext");
  });

  test("editing one word writes only that paragraph anew", () => {
    const e = mount(DOC);
    typeInto(viewOf(e.container), "paragraph", "long ");
    expect(e.changes.at(-1)).toBe(DOC.replace("First  paragraph *here*.", "First  long paragraph *here*."));
  });

  test("a render that brings back an older text of its own does not put the editor back", () => {
    // The editor alone: its texts come back as props only when the test renders them.
    const changes: string[] = [];
    const at = (text: string) => (
      <MarkdownHybridEditor text={text} onChange={(t) => changes.push(t)} documentPath="/notes/a.md" />
    );
    const r = render(at(DOC));
    const view = viewOf(r.container);
    typeInto(view, "paragraph", "long ");
    typeInto(view, "paragraph", "very ");
    const [older, newer] = changes;
    // The render of the first edit, whose effect runs after the second was written.
    r.rerender(at(older));
    expect(view.state.doc.textContent).toContain("First  long very paragraph");
    r.rerender(at(newer));
    expect(view.state.doc.textContent).toContain("First  long very paragraph");
    // A text from outside still replaces the editor's, and then so does one it wrote before.
    r.rerender(at(DOC));
    expect(view.state.doc.textContent).toContain("First  paragraph");
    r.rerender(at(older));
    expect(view.state.doc.textContent).toContain("First  long paragraph");
    expect(changes).toHaveLength(2);
  });

  describe("a long document's edits are written after the paint, once per burst", () => {
    const para = (i: number) => `Paragraph ${i} ` + "word ".repeat(1000).trimEnd();
    const LONG =
      Array.from({ length: Math.ceil(LARGE_MARKDOWN_CHARS / 5000) + 2 }, (_, i) => para(i)).join("\n\n") +
      "\n";
    const typed = (times: number) => LONG.replace("Paragraph 0 ", "x".repeat(times) + "Paragraph 0 ");
    const pending = new Set<() => void>();
    const registerPendingEdit = (flush: () => void) => {
      pending.add(flush);
      return () => void pending.delete(flush);
    };

    test.each([
      ["the next frame", (_view: PMView) => void act(() => void vi.advanceTimersByTime(50))],
      ["the workspace's ask", (_view: PMView) => void act(() => pending.forEach((flush) => flush()))],
      [
        "a command key",
        (view: PMView) => void act(() => void fireEvent.keyDown(view.dom, { key: "s", ctrlKey: true })),
      ],
      ["losing the focus", (view: PMView) => void act(() => void fireEvent.blur(view.dom))],
    ])("written by %s", (_name, then) => {
      const e = mount(LONG, { registerPendingEdit });
      const view = viewOf(e.container);
      const before = e.changes.length;
      typeInto(view, "Paragraph 0 ", "x");
      typeInto(view, "Paragraph 0 ", "x");
      expect(e.changes.length).toBe(before);
      then(view);
      expect(e.changes.slice(before)).toEqual([typed(2)]);
      // Written once: the frame that comes later finds nothing left to write.
      act(() => void vi.advanceTimersByTime(50));
      expect(e.changes.slice(before)).toEqual([typed(2)]);
    });

    test("unmounting writes a pending edit and withdraws its registration", () => {
      const e = mount(LONG, { registerPendingEdit });
      expect(pending.size).toBe(1);
      typeInto(viewOf(e.container), "Paragraph 0 ", "x");
      cleanup();
      expect(e.changes.at(-1)).toBe(typed(1));
      expect(pending.size).toBe(0);
    });
  });

  test("a task checkbox flips its item in the source", () => {
    const e = mount(DOC);
    const box = e.container.querySelector<HTMLInputElement>("input[aria-label='Incomplete task']")!;
    expect(box.disabled).toBe(false);
    fireEvent.click(box);
    expect(e.changes.at(-1)).toBe(DOC.replace("- [ ] open task", "- [x] open task"));
  });

  test("undo brings the previous text back; after an outside change it starts afresh", () => {
    const e = mount("one\n");
    const view = viewOf(e.container);
    typeInto(view, "one", "x");
    expect(e.changes.at(-1)).toBe("xone\n");
    act(() => void fireEvent.keyDown(view.dom, { key: "z", ctrlKey: true }));
    expect(e.changes.at(-1)).toBe("one\n");
    e.rerender({ text: "reloaded\n" });
    expect(view.state.doc.textContent).toBe("reloaded");
    act(() => void fireEvent.keyDown(view.dom, { key: "z", ctrlKey: true }));
    expect(view.state.doc.textContent).toBe("reloaded");
  });

  test.each([
    ["plain words", false],
    ["# heading", true],
    ["   > quote", true],
    ["2. item", true],
    ["a_b", true],
    ["two\nlines", true],
    ["#hashtag", false],
  ])("pasting %j is read as Markdown: %s", (text, expected) => {
    expect(looksLikeMarkdown(text)).toBe(expected);
  });

  test("pasted Markdown fills an empty document", () => {
    const e = mount("");
    const view = viewOf(e.container);
    const paste = (text: string) => {
      const event = new Event("paste", { bubbles: true, cancelable: true }) as Event & {
        clipboardData: unknown;
      };
      event.clipboardData = {
        getData: (t: string) => (t === "text/plain" ? text : ""),
        files: [],
        types: ["text/plain"],
      };
      act(() => void view.dom.dispatchEvent(event));
    };
    paste("# Pasted heading");
    expect(view.state.doc.firstChild?.type.name).toBe("heading");
    expect(e.changes.at(-1)).toBe("# Pasted heading");
  });

  test("Markdown pasted into a line keeps the blank it starts with, and its formatting", () => {
    const e = mount("Be strict.\n");
    const view = viewOf(e.container);
    let at = -1;
    view.state.doc.descendants((n, pos) => {
      if (at < 0 && n.isText) at = pos + n.text!.indexOf(".");
      return at < 0;
    });
    act(() => view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, at))));
    const event = new Event("paste", { bubbles: true, cancelable: true }) as Event & {
      clipboardData: unknown;
    };
    event.clipboardData = {
      getData: (t: string) => (t === "text/plain" ? " and **very** friendly" : ""),
      files: [],
      types: ["text/plain"],
    };
    act(() => void view.dom.dispatchEvent(event));
    expect(view.state.doc.textContent).toBe("Be strict and very friendly.");
    expect(e.changes.at(-1)).toBe("Be strict and **very** friendly.\n");
  });

  test("a document of only [toc] shows an empty table of contents", () => {
    const e = mount("[toc]\n");
    expect(e.container.querySelector("[data-ql-protected-block='toc']")?.textContent).toBe("");
  });

  test("the preview's search finds visible text block by block and steps through it", () => {
    const e = mount("alpha beta\n\nbeta gamma\n");
    const provider = e.providers.at(-1)!;
    expect(provider.kind).toBe("markdown-preview");
    expect(provider.find("beta", { matchCase: false, wholeWord: false })).toEqual({
      count: 2,
      activeIndex: 0,
    });
    // No match runs across the break between two blocks.
    expect(provider.find("beta beta", { matchCase: false, wholeWord: false })).toEqual({
      count: 0,
      activeIndex: -1,
    });
    provider.find("beta", { matchCase: false, wholeWord: false });
    expect(provider.next()).toEqual({ count: 2, activeIndex: 1 });
    expect(provider.next()).toEqual({ count: 2, activeIndex: 0 });
    expect(provider.seek!(5)).toEqual({ count: 2, activeIndex: 1 });
  });

  test("the search follows edits once the user pauses", () => {
    const e = mount("alpha\n");
    const provider = e.providers.at(-1)!;
    expect(provider.find("beta", { matchCase: false, wholeWord: false })).toEqual({
      count: 0,
      activeIndex: -1,
    });
    typeInto(viewOf(e.container), "alpha", "beta ");
    act(() => void vi.advanceTimersByTime(IDLE_MS + 10));
    // The provider answers the count of its rerun on the next call.
    expect(provider.seek!(0)).toEqual({ count: 1, activeIndex: 0 });
  });

  test("headings carry ids made over the whole document, kept in place while other text is typed", () => {
    const e = mount("# Intro\n\ntext\n\n## Intro\n");
    const view = viewOf(e.container);
    const ids = () => [...view.dom.querySelectorAll("h1, h2")].map((h) => h.id);
    expect(ids()).toEqual(["intro", "intro-1"]);
    typeInto(view, "text", "more ");
    const dispatch = vi.spyOn(view, "dispatch");
    act(() => void vi.advanceTimersByTime(IDLE_MS + 10));
    // The ids moved with the typing: the pause finds nothing to redo and gives the view no new ones.
    expect(dispatch).not.toHaveBeenCalled();
    expect(ids()).toEqual(["intro", "intro-1"]);
    typeInto(view, "Intro", "New ");
    act(() => void vi.advanceTimersByTime(IDLE_MS + 10));
    expect(ids()).toEqual(["new-intro", "intro"]);
  });

  test("a double-click on a protected block asks for the source at its line", () => {
    const onChangeView = vi.fn();
    const e = mount("intro\n\n```js\nx\n```\n", { onChangeView });
    fireEvent.doubleClick(e.container.querySelector("[data-ql-protected-block='code']")!);
    expect(onChangeView).toHaveBeenCalledWith("source");
  });

  test("with the source shown the source editor answers the find bar and both sides edit one text", () => {
    const e = mount("# Head\n\nbody\n", { showSource: true });
    expect(e.providers.filter(Boolean).at(-1)?.kind).toBe("source");
    expect(screen.getByRole("separator", { name: "Resize markdown source drawer" })).toBeTruthy();
    typeInto(viewOf(e.container), "body", "new ");
    const source = e.container.querySelector(".cm-content")!;
    expect(source.textContent).toContain("new body");
  });

  test("printing hands the preview to the print pipeline while in front", async () => {
    printDocument.mockResolvedValue(true);
    const e = mount("# Print me\n");
    const cancelled = firePageEvent(PageEvent.print);
    expect(cancelled).toBe(true);
    expect(printDocument).toHaveBeenCalledWith({ kind: "rich-text", element: expect.any(HTMLElement) });
    const printed = printDocument.mock.calls[0][0] as { element: HTMLElement };
    expect(printed.element.innerHTML).toBe(viewOf(e.container).dom.innerHTML);
    e.rerender({ active: false });
    expect(firePageEvent(PageEvent.print)).toBe(false);
  });

  test("a paragraph written over several source lines prints as one run of text", () => {
    printDocument.mockResolvedValue(true);
    mount("Written over\nthree source\nlines.\n");
    firePageEvent(PageEvent.print);
    const printed = (printDocument.mock.calls[0][0] as { element: HTMLElement }).element;
    const paragraph = printed.querySelector("p")!;
    expect(paragraph.textContent).toBe("Written over three source lines.");
    expect(paragraph.querySelector("br")).toBeNull();
  });

  test("a code block far from the view prints drawn, without its fence or its screen chrome", () => {
    printDocument.mockResolvedValue(true);
    // Nothing comes near the view: blocks wait undrawn, their source standing in.
    const observed: Element[] = [];
    const Original = globalThis.IntersectionObserver;
    globalThis.IntersectionObserver = class {
      observe(el: Element) {
        observed.push(el);
      }
      unobserve() {}
      disconnect() {}
    } as unknown as typeof IntersectionObserver;
    try {
      const e = mount("# Notes\n\n```text\nplain words\n```\n");
      expect(viewOf(e.container).dom.textContent).toContain("```text");
      firePageEvent(PageEvent.print);
      const printed = (printDocument.mock.calls[0][0] as { element: HTMLElement }).element;
      expect(printed.textContent).toContain("plain words");
      expect(printed.textContent).not.toContain("```");
      expect(printed.querySelector(".ql-code-head, button")).toBeNull();
    } finally {
      globalThis.IntersectionObserver = Original;
    }
  });

  test("a long document shows its first screen at once and the rest once read; an early edit is kept", async () => {
    // Long enough to open with its first screen first, in few blocks: each block costs its rendering.
    const count = 400;
    const words = " Words after words to make the block longer than a line.".repeat(3);
    const body = Array.from({ length: count }, (_, i) => `Paragraph ${i} of the long text.${words}`).join(
      "\n\n",
    );
    expect(body.length).toBeGreaterThan(LONG_TEXT);
    const text = `# Top\n\nfirst para\n\n${body}\n`;
    const e = mount(text);
    const view = viewOf(e.container);
    expect(e.container.querySelector(".ql-md-pending")).not.toBeNull();
    expect(view.state.doc.childCount).toBeLessThan(1000);
    // The find bar reaches the part not read yet.
    const provider = e.providers.at(-1)!;
    const wholeWord = { matchCase: false, wholeWord: true };
    expect(provider.find(`Paragraph ${count - 1}`, wholeWord)).toEqual({ count: 1, activeIndex: 0 });
    expect(provider.find("Paragraph", wholeWord)).toEqual({ count, activeIndex: 0 });
    typeInto(view, "first para", "early ");
    const edited = text.replace("first para", "early first para");
    expect(e.changes.at(-1)).toBe(edited);
    await vi.waitFor(
      () => {
        act(() => void vi.advanceTimersByTime(20));
        expect(e.container.querySelector(".ql-md-pending")).toBeNull();
      },
      { timeout: 30000 },
    );
    expect(view.state.doc.lastChild?.textContent).toBe(`Paragraph ${count - 1} of the long text.${words}`);
    expect(provider.find("Paragraph", wholeWord)).toEqual({ count, activeIndex: 0 });
    // Filling changes nothing in the text: no further change is reported.
    expect(e.changes.at(-1)).toBe(edited);
    expect(e.changes.filter((c) => c !== edited)).toEqual([]);
  }, 60000);
});
