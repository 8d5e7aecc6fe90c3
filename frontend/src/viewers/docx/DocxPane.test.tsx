import { afterEach, describe, expect, test, vi } from "vitest";
import { act, cleanup, render, screen } from "@testing-library/react";
import { forwardRef, useEffect, useImperativeHandle, useRef, type Ref } from "react";
import { Schema } from "prosemirror-model";
import { EditorState, type Plugin } from "prosemirror-state";
import { EditorView } from "prosemirror-view";
import { history, undo } from "prosemirror-history";
import { SettingsProvider } from "../../SettingsProvider";
import type { DocxSaver } from "../../workspace/documentSaver";
import { CHECK_EVERY_MS, FIRST_CHECK_MS, LAST_CHECK } from "./blankGuard";

// The paged editor stands in as a plain ProseMirror view over a tiny schema, with the pane's plugins,
// that behaves as the real one does where the pane relies on it: its own save hands the bytes to its
// `onSave` as well as answering them, and loading tidies the document outside the undo history.
const fonts = vi.hoisted(() => ({ setGoogleFontsEnabled: vi.fn() }));
vi.mock("@eigenpal/docx-editor-core", () => fonts);

type FakeProps = {
  onSave?(bytes: ArrayBuffer): void;
  onChange?(doc: unknown): void;
  onEditorViewReady?(view: EditorView): void;
  externalPlugins?: Plugin[];
  readOnly?: boolean;
};
const editor = vi.hoisted(() => ({ view: null as EditorView | null, saved: new Uint8Array([80, 75, 3, 4]) }));

vi.mock("@eigenpal/docx-editor-react", () => {
  const schema = new Schema({
    nodes: {
      doc: { content: "paragraph+" },
      paragraph: { content: "text*", toDOM: () => ["p", 0] },
      text: {},
    },
  });
  const DocxEditor = forwardRef(function FakeEditor(props: FakeProps, ref: Ref<unknown>) {
    const place = useRef<HTMLDivElement>(null);
    const latest = useRef(props);
    latest.current = props;
    useImperativeHandle(ref, () => ({
      save: async () => {
        const bytes = editor.saved.slice().buffer;
        latest.current.onSave?.(bytes);
        return bytes;
      },
      getEditorRef: () => ({ getView: () => editor.view, getDocument: () => null }),
      getDocument: () => null,
      setZoom: () => {},
      scrollToPosition: () => {},
    }));
    useEffect(() => {
      const view = new EditorView(place.current!, {
        state: EditorState.create({
          doc: schema.node("doc", null, [schema.node("paragraph", null, [schema.text("Hello there")])]),
          plugins: [history(), ...(props.externalPlugins ?? [])],
        }),
        dispatchTransaction(tr) {
          view.updateState(view.state.apply(tr));
          if (tr.docChanged) latest.current.onChange?.({});
        },
      });
      editor.view = view;
      latest.current.onEditorViewReady?.(view);
      // What loading does to a document: ids and tidying, none of it an edit.
      view.dispatch(view.state.tr.insertText(" ", 1).setMeta("addToHistory", false));
      return () => view.destroy();
      // eslint-disable-next-line react-hooks/exhaustive-deps
    }, []);
    return <div ref={place} data-testid="editor" data-readonly={String(!!props.readOnly)} />;
  });
  return { DocxEditor };
});
vi.mock("@eigenpal/docx-editor-react/dialogs", () => ({
  HyperlinkDialog: () => null,
  PageSetupDialog: () => null,
}));

const { default: DocxPane } = await import("./DocxPane");

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function mount(props: Partial<Parameters<typeof DocxPane>[0]> = {}) {
  let saver: DocxSaver | null = null;
  const onSave = vi.fn();
  const onChange = vi.fn();
  render(
    <SettingsProvider>
      <DocxPane
        initialBase64="UEsDBA=="
        onSave={onSave}
        onChange={onChange}
        registerSave={(s) => void (saver = s)}
        {...props}
      />
    </SettingsProvider>,
  );
  return { saver: () => saver!, onSave, onChange, view: () => editor.view! };
}

describe("DocxPane", () => {
  test("the editor is told never to fetch fonts from the web", () => {
    expect(fonts.setGoogleFontsEnabled).toHaveBeenCalledWith(false);
  });

  test.each([
    ["without a file", {}, "Open via the desktop app."],
    [
      "with base64 that is none",
      { initialBase64: "@@@" },
      /^DOCX error: could not load Word document \(.+\)$/,
    ],
  ])("%s it says so", (_name, props, message) => {
    mount({ initialBase64: undefined, ...props });
    expect(screen.getByRole("status").textContent).toMatch(message);
  });

  test("the workspace's saver answers the bytes and writes nothing by itself", async () => {
    const pane = mount();
    const bytes = await pane.saver()();
    expect([...new Uint8Array(bytes!)]).toEqual([...editor.saved]);
    expect(pane.onSave).not.toHaveBeenCalled();
  });

  test("loading is no edit; typing is, and so is undoing back to the file's text", () => {
    const pane = mount();
    expect(pane.onChange).not.toHaveBeenCalled();
    act(() => pane.view().dispatch(pane.view().state.tr.insertText("!", 6)));
    expect(pane.onChange).toHaveBeenCalledTimes(1);
    act(() => void undo(pane.view().state, pane.view().dispatch));
    expect(pane.onChange).toHaveBeenCalledTimes(2);
  });

  test("text laid out as no page at all is shown read-only, and withdrawn once pages show it", () => {
    vi.useFakeTimers();
    mount();
    const fallback = () => document.querySelector('[aria-label="DOCX text fallback"]');
    // The pane tells when it has stopped looking at its pages: loading is over only then.
    const settled = () => document.querySelector(".ql-docx-pane[data-ql-settled]") !== null;
    act(() => void vi.advanceTimersByTime(FIRST_CHECK_MS + (LAST_CHECK - 2) * CHECK_EVERY_MS));
    expect(fallback()).toBeNull();
    act(() => void vi.advanceTimersByTime(CHECK_EVERY_MS));
    expect(fallback()?.textContent).toContain("Hello there");
    expect(screen.getByTestId("editor").dataset.readonly).toBe("true");
    expect(settled()).toBe(false);
    // The renderer catches up: a page with the text appears.
    const page = Object.assign(document.createElement("div"), {
      className: "layout-page",
      textContent: "Hello there",
    });
    act(() => void screen.getByTestId("editor").append(page));
    act(() => void vi.advanceTimersByTime(CHECK_EVERY_MS));
    expect(fallback()).toBeNull();
    expect(screen.getByTestId("editor").dataset.readonly).toBe("false");
    expect(settled()).toBe(true);
  });
});
