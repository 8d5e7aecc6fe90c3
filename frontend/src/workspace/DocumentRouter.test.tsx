import { afterEach, describe, expect, test, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import type { OpenDocument } from "../hostBridge";
import {
  DocumentRouter,
  routeFor,
  routerPropsEqual,
  viewerLoaders,
  type DocumentRouterProps,
} from "./DocumentRouter";
import { EncodingNotice, encodingNotice, lineEndingNotice } from "./DocumentStack";
import { ErrorBoundary, ViewerBoundary } from "./ErrorBoundary";

afterEach(cleanup);

vi.mock("../viewers/text/TextEditor", () => ({
  default: ({ text }: { text: string }) => <p>editor with {text}</p>,
}));

const doc = (
  path: string,
  format: OpenDocument["format"],
  extra: Partial<OpenDocument> = {},
): OpenDocument => ({
  path,
  displayName: path.split("/").pop()!,
  format,
  content: "text",
  lossy: false,
  encoding: "UTF-8",
  fingerprint: { mtimeMs: 1, size: 4 },
  ...extra,
});

const fn = () => vi.fn();
function props(d: OpenDocument, extra: Partial<DocumentRouterProps> = {}): DocumentRouterProps {
  return {
    doc: d,
    view: "preview",
    text: d.content,
    subscribeEdits: () => () => {},
    getEditSnapshot: () => undefined,
    onChange: fn(),
    onSave: fn(),
    onDocxSave: fn(),
    onDocxChange: fn(),
    registerDocxSave: fn(),
    registerImageSave: fn(),
    onDocxToolbar: fn(),
    onImageChange: fn(),
    onOpenImageSibling: fn(),
    registerSearchProvider: fn(),
    onPdfViewState: fn(),
    registerPdfPrint: fn(),
    onChangeView: fn(),
    onRequestFind: fn(),
    onOpenPath: fn(),
    onMdxImportGranted: fn(),
    ...extra,
  };
}

describe("routeFor", () => {
  test.each([
    ["/u/a.txt", "txt", "TextEditor"],
    ["/u/a.md", "md", "MarkdownSplitPane"],
    ["/u/a.xyz", "unknown", "MarkdownSplitPane"],
    ["/u/a.mdx", "mdx", "MdxSplitPane"],
    ["/u/a.pdf", "pdf", "PdfViewer"],
    ["/u/a.docx", "docx", "DocxPane"],
    ["/u/a.png", "image", "ImageViewer"],
    ["web:https://x/", "web", "LivePreviewPane"],
  ] as const)("%s goes to %s's viewer %s", (path, format, viewer) => {
    expect(routeFor(props(doc(path, format))).viewer).toBe(viewer);
  });

  test("plain text gets the plain language, its text and the active flag", () => {
    const r = routeFor(props(doc("/u/a.txt", "txt"), { text: "edited", active: true }));
    expect(r.props).toMatchObject({ language: "plain", text: "edited", active: true });
  });

  test.each<[string, unknown, unknown]>([
    [
      "its caret, selection and scroll from last time",
      { scroll: 480, selection: { anchor: 12, head: 30 } },
      { anchor: 12, head: 30, scrollTop: 480, scrollLeft: 0 },
    ],
    [
      "its caret without a scroll",
      { selection: { anchor: 7, head: 7 } },
      { anchor: 7, head: 7, scrollTop: 0, scrollLeft: 0 },
    ],
    ["nothing without a stored selection", { scroll: 480 }, null],
  ])("plain text starts with %s", (_n, viewMeta, start) => {
    const r = routeFor(props(doc("/u/a.txt", "txt", { viewMeta })));
    expect(r.props.initialViewState).toEqual(start);
  });

  test("a new Word document gets its bytes as initialBase64; an opened one only its URL", () => {
    const fresh = routeFor(props(doc("untitled:1", "docx", { content: "UEsDBA==" })));
    expect(fresh.props).toMatchObject({ initialBase64: "UEsDBA==" });
    const opened = routeFor(
      props(doc("/u/a.docx", "docx", { assetUrl: "quillet-stream://localhost/t?t=1" })),
    );
    expect(opened.props.url).toBe("quillet-stream://localhost/t?t=1");
    expect("initialBase64" in opened.props).toBe(false);
  });

  test("a tab's images share the viewer's identity, siblings and copies in another folder alike", () => {
    const a = routeFor(props(doc("/u/pics/a.png", "image")));
    const b = routeFor(props(doc("/u/pics/b.jpg", "image")));
    const c = routeFor(props(doc("/u/other/a-edited.png", "image")));
    expect(a.identity).toBe(b.identity);
    expect(a.identity).toBe(c.identity);
  });

  test("an HTML document without its page-set record fails", () => {
    expect(() => routeFor(props(doc("/u/a.html", "html")))).toThrow("HTML router props are missing");
  });

  test("Markdown shows its source in the source view; MDX also reports import grants", () => {
    expect(routeFor(props(doc("/u/a.md", "md"), { view: "source" })).props.showSource).toBe(true);
    expect("onImportGranted" in routeFor(props(doc("/u/a.mdx", "mdx"))).props).toBe(true);
  });
});

describe("routerPropsEqual", () => {
  test("new callbacks alone do not re-render; a new text, view or active flag does", () => {
    const d = doc("/u/a.txt", "txt");
    const a = props(d);
    expect(routerPropsEqual(a, props(d))).toBe(true);
    expect(routerPropsEqual(a, props(d, { text: "other" }))).toBe(false);
    expect(routerPropsEqual(a, props(d, { view: "source" }))).toBe(false);
    expect(routerPropsEqual(a, props(d, { active: true }))).toBe(false);
  });
  test("a web tab ignores the active flag and the find bar", () => {
    const d = doc("web:https://x/", "web");
    expect(routerPropsEqual(props(d), props(d, { active: true, findBar: "bar" }))).toBe(true);
  });
});

describe("loading a viewer", () => {
  test("its tab shows the skeleton, then the viewer as soon as the module is in, without a later pause", async () => {
    const r = render(<DocumentRouter {...props(doc("/u/notes.txt", "txt"))} />);
    expect(r.container.querySelector(".ql-viewer-skeleton")).toBeTruthy();
    await act(async () => void (await viewerLoaders.TextEditor()));
    await act(async () => {});
    expect(screen.getByText("editor with text")).toBeTruthy();
    expect(r.container.querySelector(".ql-viewer-skeleton")).toBeNull();
  });
});

describe("boundaries", () => {
  function Boom({ when }: { when: { fail: boolean } }): React.ReactNode {
    if (when.fail) throw new Error("malformed");
    return <p>fine</p>;
  }

  test("a viewer that throws shows its crash notice; Reload renders it again", () => {
    const spy = vi.spyOn(console, "error").mockImplementation(() => {});
    const when = { fail: true };
    render(
      <div>
        <ViewerBoundary doc={doc("/u/bad.md", "md")}>
          <Boom when={when} />
        </ViewerBoundary>
        <p>other tab</p>
      </div>,
    );
    expect(screen.getByText("bad.md viewer crashed")).toBeTruthy();
    expect(screen.getByText("other tab")).toBeTruthy();
    when.fail = false;
    act(() => void fireEvent.click(screen.getByRole("button", { name: "Reload bad.md viewer" })));
    expect(screen.getByText("fine")).toBeTruthy();
    spy.mockRestore();
  });

  test("a new reset key clears the crash", () => {
    const spy = vi.spyOn(console, "error").mockImplementation(() => {});
    const when = { fail: true };
    const r = render(
      <ErrorBoundary resetKey="a">
        <Boom when={when} />
      </ErrorBoundary>,
    );
    expect(screen.getByText("Quillet crashed")).toBeTruthy();
    when.fail = false;
    r.rerender(
      <ErrorBoundary resetKey="b">
        <Boom when={when} />
      </ErrorBoundary>,
    );
    expect(screen.getByText("fine")).toBeTruthy();
    spy.mockRestore();
  });
});

describe("encoding notices", () => {
  test.each([
    [{ lossy: true, encoding: "windows-1252" }, "txt", "lossy"],
    [{ lossy: false, encoding: "Shift_JIS" }, "md", "encoding"],
    [{ lossy: false, encoding: "UTF-16LE" }, "txt", "savedAsUtf8"],
    [{ lossy: false, encoding: "UTF-16BE" }, "html", "savedAsUtf8"],
    [{ lossy: false, encoding: "UTF-8" }, "txt", null],
    [{ lossy: true, encoding: "UTF-8" }, "pdf", null],
  ] as const)("%j in %s gives %s", (fields, format, kind) => {
    expect(encodingNotice(doc("/u/a", format, fields))?.kind ?? null).toBe(kind);
  });

  test.each([
    [
      "UTF-16LE",
      "Detected UTF-16LE encoding. Quillet saves this file as UTF-8 (without a byte-order mark), so its bytes change on the first save.",
    ],
    [
      "Shift_JIS",
      "Detected Shift_JIS encoding. Quillet preserves it when you save (it switches to UTF-8 only if you add characters that encoding can’t represent).",
    ],
  ])("the notice of a %s file says what its save will write, before the save", (encoding, said) => {
    const { container } = render(<EncodingNotice doc={doc("/u/a.txt", "txt", { encoding })} />);
    expect(container.querySelector(".ql-encoding-notice")?.textContent).toBe(said);
  });
});

describe("line-ending notices", () => {
  test.each([
    ["txt", "a\nb\n", null],
    ["txt", "one line", null],
    ["md", "a\r\nb\r\n", "Line endings: CRLF. Quillet keeps them when you save."],
    ["txt", "a\rb", "Line endings: CR. Quillet keeps them when you save."],
    [
      "html",
      "a\r\nb\nc\n",
      "This file mixes line endings; Quillet saves it with LF, the most common one in it.",
    ],
    ["pdf", "a\r\n", null],
  ] as const)("%s %j", (format, content, notice) => {
    expect(lineEndingNotice(format, content)).toBe(notice);
  });
});
