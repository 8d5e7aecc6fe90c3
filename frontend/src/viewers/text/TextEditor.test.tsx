import { afterEach, describe, expect, test, vi } from "vitest";
import { act, cleanup, render } from "@testing-library/react";
import { EditorView } from "@codemirror/view";
import { SettingsProvider } from "../../SettingsProvider";
import { TextEditor, type TextEditorProps } from "./TextEditor";
import type { SearchProvider } from "../shared/search";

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
});
