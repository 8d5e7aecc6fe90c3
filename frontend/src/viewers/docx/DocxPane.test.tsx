import { afterEach, describe, expect, test, vi } from "vitest";
import { act, cleanup, render, screen } from "@testing-library/react";
import { forwardRef, useEffect, useImperativeHandle, useRef, type Ref } from "react";
import { Schema } from "prosemirror-model";
import { EditorState, type Plugin } from "prosemirror-state";
import { EditorView } from "prosemirror-view";
import { history, undo } from "prosemirror-history";
import { SettingsProvider } from "../../SettingsProvider";
import type { DocxSaver } from "../contract";
import type { SearchProvider } from "../shared/search";
import { CHECK_EVERY_MS, FIRST_CHECK_MS, LAST_CHECK } from "./blankGuard";
import JSZip from "jszip";
import { CONTENT_TYPES, PACKAGE_RELS, documentXml, zipOf } from "./testPackages";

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
const editor = vi.hoisted(() => ({
  view: null as EditorView | null,
  saves: 0,
  writesAs: null as string | null,
  // Text the user types as soon as the view is there, before the pane has done anything after it.
  typesAtOnce: null as string | null,
}));

/** A Word package whose body is one paragraph a text, with a part the editor knows nothing of. */
const wordPackage = (texts: string[], styles = "<w:styles/>") =>
  zipOf({
    "[Content_Types].xml": CONTENT_TYPES,
    "_rels/.rels": PACKAGE_RELS,
    "word/document.xml": documentXml(
      texts.map((t) => `<w:p w:rsidR="0A"><w:r><w:t xml:space="preserve">${t}</w:t></w:r></w:p>`).join(""),
    ),
    "word/styles.xml": styles,
    "customXml/item1.xml": "<kept/>",
  });

const toBase64 = (bytes: ArrayBuffer) => btoa(String.fromCharCode(...new Uint8Array(bytes)));
const FILE = await wordPackage(["Hello there"], '<w:styles><w:style w:styleId="Mine"/></w:styles>');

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
      // The editor writes every part again from its model: the document's paragraphs without the
      // file's attributes, and its own idea of the styles.
      save: async () => {
        editor.saves++;
        const texts: string[] = [];
        editor.view!.state.doc.forEach((p) => void texts.push(editor.writesAs ?? p.textContent));
        const zip = await JSZip.loadAsync(
          await wordPackage(texts, "<w:styles><w:style w:styleId='Normal'/></w:styles>"),
        );
        zip.file(
          "word/document.xml",
          (await zip.file("word/document.xml")!.async("string")).replace(/ w:rsidR="0A"/g, ""),
        );
        const bytes = await zip.generateAsync({ type: "arraybuffer" });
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
        // The real editor tells of a change only once typing pauses: the pane must not wait for it.
        dispatchTransaction(tr) {
          view.updateState(view.state.apply(tr));
          if (tr.docChanged) setTimeout(() => latest.current.onChange?.({}), 400);
        },
      });
      editor.view = view;
      latest.current.onEditorViewReady?.(view);
      // What loading does to a document: ids and tidying, none of it an edit.
      view.dispatch(view.state.tr.insertText("H", 1, 2).setMeta("addToHistory", false));
      if (editor.typesAtOnce) view.dispatch(view.state.tr.insertText(editor.typesAtOnce, 12));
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
  editor.saves = 0;
  editor.writesAs = null;
  editor.typesAtOnce = null;
  vi.useRealTimers();
});

function mount(props: Partial<Parameters<typeof DocxPane>[0]> = {}) {
  let saver: DocxSaver | null = null;
  const onSave = vi.fn();
  const onChange = vi.fn();
  render(
    <SettingsProvider>
      <DocxPane
        initialBase64={toBase64(FILE)}
        onSave={onSave}
        onChange={onChange}
        registerSave={(s) => void (saver = s)}
        {...props}
      />
    </SettingsProvider>,
  );
  return { saver: () => saver!, saverOrNull: () => saver, onSave, onChange, view: () => editor.view! };
}

/** The pane mounted, with its editor on screen and its baseline taken. */
async function mounted(props: Partial<Parameters<typeof DocxPane>[0]> = {}) {
  const pane = mount(props);
  await screen.findByTestId("editor");
  await vi.waitFor(() => expect(editor.saves).toBeGreaterThan(0));
  return pane;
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

  test("the workspace's saver answers the file as it was until an edit, and writes nothing by itself", async () => {
    const pane = await mounted();
    const bytes = await pane.saver()();
    expect([...new Uint8Array(bytes!)]).toEqual([...new Uint8Array(FILE)]);
    expect(pane.onSave).not.toHaveBeenCalled();
  });

  test("a save carries the typed text into the file's own package and keeps the rest of it", async () => {
    const pane = await mounted();
    act(() => pane.view().dispatch(pane.view().state.tr.insertText(" and welcome", 12)));
    const saved = await JSZip.loadAsync((await pane.saver()())!);
    const before = await JSZip.loadAsync(FILE);
    const text = (zip: JSZip, name: string) => zip.file(name)!.async("string");
    expect(await text(saved, "word/document.xml")).toBe(
      (await text(before, "word/document.xml")).replace("Hello there", "Hello there and welcome"),
    );
    for (const name of ["word/styles.xml", "customXml/item1.xml", "_rels/.rels", "[Content_Types].xml"])
      expect(await text(saved, name)).toBe(await text(before, name));
    expect(pane.onSave).not.toHaveBeenCalled();
  });

  test("a word typed before the pane has looked at the document is saved all the same", async () => {
    editor.typesAtOnce = " at once";
    const pane = await mounted();
    const saved = await JSZip.loadAsync((await pane.saver()())!);
    const before = await JSZip.loadAsync(FILE);
    const text = (zip: JSZip, name: string) => zip.file(name)!.async("string");
    expect(await text(saved, "word/document.xml")).toBe(
      (await text(before, "word/document.xml")).replace("Hello there", "Hello there at once"),
    );
  });

  test.each([
    [
      "an OpenDocument file",
      { mimetype: "application/vnd.oasis.opendocument.text", "content.xml": "<x/>" },
      "this is an OpenDocument file, not a Word document",
    ],
    [
      "a plain zip",
      { "notes.txt": "hello" },
      "this package is not a Word document (it has no WordprocessingML main document)",
    ],
  ])("%s is refused with a clear error and gets no saver", async (_name, entries, message) => {
    const pane = mount({ initialBase64: toBase64(await zipOf(entries)) });
    expect((await screen.findByText(/^DOCX error:/)).textContent).toBe(`DOCX error: ${message}`);
    expect(pane.saverOrNull()).toBeNull();
    expect(screen.queryByTestId("editor")).toBeNull();
  });

  test("closing find from its bar gives the keyboard back to the document", async () => {
    let provider: SearchProvider | null = null;
    const bar = <input aria-label="Find text" />;
    await mounted({ registerSearchProvider: (p) => void (provider = p), findBar: bar });
    await vi.waitFor(() => expect(provider).not.toBeNull());
    screen.getByRole("textbox", { name: "Find text" }).focus();
    act(() => provider!.close());
    expect(document.activeElement).toBe(editor.view!.dom);
  });

  test("a document whose content the editor cannot pair with the file's is read-only, with a copy offered", async () => {
    // The editor writes something else than the file holds: an edit could not be carried back.
    editor.writesAs = "Something else";
    const pane = await mounted();
    const notice = await screen.findByText(/read-only here/);
    expect(notice.textContent).toContain("Save As keeps a copy of it as it is.");
    expect(screen.getByTestId("editor").dataset.readonly).toBe("true");
    expect([...new Uint8Array((await pane.saver()())!)]).toEqual([...new Uint8Array(FILE)]);
  });

  test("loading is no edit; typing is, and so is undoing back to the file's text", async () => {
    const pane = await mounted();
    expect(pane.onChange).not.toHaveBeenCalled();
    act(() => pane.view().dispatch(pane.view().state.tr.insertText("!", 6)));
    expect(pane.onChange).toHaveBeenCalledTimes(1);
    act(() => void undo(pane.view().state, pane.view().dispatch));
    expect(pane.onChange).toHaveBeenCalledTimes(2);
  });

  test("text laid out as no page at all is shown read-only, and withdrawn once pages show it", async () => {
    // Only the pane's own timers are faked: reading the package goes on as it does.
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    mount();
    // The baseline is taken in the same turn as the guard's first check is set.
    await vi.waitFor(() => expect(editor.saves).toBeGreaterThan(0));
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
    page.getClientRects = () => [{ width: 600, height: 20 }] as unknown as DOMRectList;
    act(() => void screen.getByTestId("editor").append(page));
    act(() => void vi.advanceTimersByTime(CHECK_EVERY_MS));
    expect(fallback()).toBeNull();
    expect(screen.getByTestId("editor").dataset.readonly).toBe("false");
    expect(settled()).toBe(true);
  });
});
