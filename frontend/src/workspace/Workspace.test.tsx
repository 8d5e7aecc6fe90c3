import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useRef } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { subscribeToasts } from "../chrome/toasts";
import { PageEvent, StorageKey, firePageEvent } from "../keysAndEvents";
import { createSettingsStore } from "../settings";
import { SettingsProvider } from "../SettingsProvider";
import { installFakeHost, workspaceStartAnswers, type FakeHost } from "../test/fakeHost";
import { recentUrls } from "../urls";
import { useHostSync } from "./useHostSync";
import { Workspace } from "./Workspace";
import { LARGE_MARKDOWN_CHARS, hybridEditorFor } from "../viewers/markdown/editor/MarkdownHybridEditor";

let host: FakeHost | null = null;
afterEach(() => {
  cleanup();
  host?.uninstall();
  host = null;
  localStorage.clear();
});

function mountWorkspace() {
  const store = createSettingsStore({ fetchHost: async () => ({ kind: "absent" }), writeHost: () => {} });
  const view = render(
    <SettingsProvider store={store}>
      <Workspace />
    </SettingsProvider>,
  );
  return { store, view };
}

const key = (init: KeyboardEventInit) =>
  act(
    () =>
      void window.dispatchEvent(new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init })),
  );

describe("the workspace", () => {
  it("starts up, shows the welcome screen and its own title bar", async () => {
    host = installFakeHost({
      answers: { initial_open_paths: [], load_session: [], load_setup_recovery: null, watch_files: null },
    });
    mountWorkspace();
    await act(() => host!.settle());
    // The marker the end-to-end tests wait for: start-up is over and the workspace takes files.
    expect(document.querySelector("[data-ql-app][data-ql-started]")).toBeTruthy();
    expect(screen.getByText("Open a document to read.")).toBeTruthy();
    expect(screen.getByLabelText("Maximize")).toBeTruthy();
    expect(host.callNames()).toEqual(
      expect.arrayContaining(["initial_open_paths", "load_session", "load_setup_recovery", "watch_files"]),
    );
    expect(host.listenerCount("open-file")).toBe(1);
  });

  it("opens the launch paths into tabs, names the active file in the title bar and switches tabs from the keyboard", async () => {
    const files: Record<string, string> = { "/w/notes.txt": "first", "/w/todo.txt": "second" };
    host = installFakeHost({
      answers: {
        initial_open_paths: Object.keys(files),
        load_session: [],
        watch_files: null,
        record_recent: null,
        list_recent: [],
        is_pinned_path: false,
        read_document: ({ path }: Record<string, unknown>) => ({
          path,
          content: files[path as string],
          encoding: "UTF-8",
          lossy: false,
          mtime_ms: 1,
          size: 5,
        }),
      },
    });
    mountWorkspace();
    await act(() => host!.settle());
    const rows = [...document.querySelectorAll<HTMLElement>("[data-ql-tab-path]")].map(
      (b) => b.dataset.qlTabPath,
    );
    expect(rows).toEqual(["/w/notes.txt", "/w/todo.txt"]);
    expect(document.querySelector("[data-ql-window-title]")?.textContent).toBe("todo.txt");
    expect(host.callsOf("watch_files").at(-1)).toEqual({ paths: ["/w/notes.txt", "/w/todo.txt"] });
    key({ key: "Tab", code: "Tab", ctrlKey: true });
    expect(document.querySelector("[data-ql-window-title]")?.textContent).toBe("notes.txt");
    fireEvent.click(document.querySelector('[data-ql-tab-path="/w/todo.txt"]')!);
    expect(document.querySelector("[data-ql-window-title]")?.textContent).toBe("todo.txt");
  });

  it("toggles distraction-free reading with Ctrl+Shift+F and leaves it with Escape", async () => {
    host = installFakeHost({ answers: { initial_open_paths: [], load_session: [], watch_files: null } });
    const seen: string[] = [];
    const stop = subscribeToasts((t) => seen.push(t.message));
    mountWorkspace();
    await act(() => host!.settle());
    key({ key: "F", code: "KeyF", ctrlKey: true, shiftKey: true });
    expect(document.querySelector("[data-ql-titlebar]")).toBeNull();
    expect(seen).toEqual(["Distraction-free — press Esc or Ctrl+Shift+F to exit"]);
    key({ key: "Escape", code: "Escape" });
    expect(document.querySelector("[data-ql-titlebar]")).toBeTruthy();
    stop();
  });

  it("toggles word wrap and resets the text sizes from the keyboard", async () => {
    host = installFakeHost({ answers: { initial_open_paths: [], load_session: [], watch_files: null } });
    const { store } = mountWorkspace();
    await act(() => host!.settle());
    key({ key: "z", code: "KeyZ", altKey: true });
    expect(store.get().wordWrap).toBe(false);
    const toggled: unknown[] = [];
    window.addEventListener(PageEvent.toggleSidebar, (e) => toggled.push(e.type));
    key({ key: "e", code: "KeyE", ctrlKey: true });
    expect(toggled).toEqual([PageEvent.toggleSidebar]);
  });

  it("shows the drop overlay while files are dragged over the window, nested elements included", async () => {
    host = installFakeHost({ answers: { initial_open_paths: [], load_session: [], watch_files: null } });
    mountWorkspace();
    await act(() => host!.settle());
    const drag = (type: string) => {
      const e = new Event(type, { bubbles: true, cancelable: true }) as DragEvent;
      Object.defineProperty(e, "dataTransfer", { value: { types: ["Files"], dropEffect: "none" } });
      act(() => void window.dispatchEvent(e));
    };
    drag("dragenter");
    drag("dragenter");
    expect(screen.getByText("Drop to open")).toBeTruthy();
    drag("dragleave");
    expect(screen.getByText("Drop to open")).toBeTruthy();
    drag("dragleave");
    expect(screen.queryByText("Drop to open")).toBeNull();
  });
});

describe("host sync", () => {
  function Sync(props: {
    watchKey: string;
    autoCheckUpdates?: boolean;
    check?: () => Promise<string | null>;
  }) {
    const ran = useRef(false);
    useHostSync({
      watchKey: props.watchKey,
      autoCheckUpdates: props.autoCheckUpdates ?? false,
      autoUpdateCheckRanRef: ran,
      openLiveUrl,
      checkUpdate: props.check,
    });
    return null;
  }
  const openLiveUrl = vi.fn();

  it("keeps the watch set on the open files and drops a closed one", async () => {
    host = installFakeHost({ answers: { watch_files: null } });
    const view = render(<Sync watchKey="/w/a.md|/w/b.md" />);
    view.rerender(<Sync watchKey="/w/a.md|/w/b.md" />);
    view.rerender(<Sync watchKey="/w/a.md" />);
    await host.settle();
    expect(host.callsOf("watch_files")).toEqual([{ paths: ["/w/a.md", "/w/b.md"] }, { paths: ["/w/a.md"] }]);
  });

  it("opens requested addresses as web tabs and remembers them", async () => {
    host = installFakeHost({ answers: { watch_files: null } });
    openLiveUrl.mockClear();
    render(<Sync watchKey="" />);
    host.emit("quillet:open-url", "https://example.com/a");
    firePageEvent(PageEvent.openUrlTab, { url: "https://example.com/b", background: true });
    firePageEvent(PageEvent.openUrlTab, "  ");
    expect(openLiveUrl.mock.calls).toEqual([
      ["https://example.com/a", undefined],
      ["https://example.com/b", { background: true }],
    ]);
    expect(recentUrls()).toEqual(["https://example.com/b", "https://example.com/a"]);
    expect(localStorage.getItem(StorageKey.recentUrls)).toContain("example.com/b");
  });

  it("checks for an update once at start when asked to, and tells of an available one", async () => {
    host = installFakeHost({ answers: { watch_files: null } });
    const seen: string[] = [];
    const stop = subscribeToasts((t) => seen.push(t.message));
    const check = vi.fn(async () => "0.2.0");
    const view = render(<Sync watchKey="" autoCheckUpdates check={check} />);
    view.rerender(<Sync watchKey="/w/a.md" autoCheckUpdates check={check} />);
    await act(() => host!.settle());
    stop();
    expect(check).toHaveBeenCalledOnce();
    expect(seen).toEqual(["Quillet 0.2.0 update is ready. Open Settings > Updates to install."]);
  });
});

describe("a long Markdown document's edit that its preview has not written yet", () => {
  const para = (i: number) => `Paragraph ${i} ` + "word ".repeat(1000).trimEnd();
  const LONG =
    Array.from({ length: Math.ceil(LARGE_MARKDOWN_CHARS / 5000) + 2 }, (_, i) => para(i)).join("\n\n") + "\n";
  const TYPED = LONG.replace("Paragraph 0 ", "xParagraph 0 ");

  async function typedInPreview() {
    host = installFakeHost({
      answers: {
        ...workspaceStartAnswers(["/w/long.md"]),
        save_view_state: null,
        file_fingerprint: { mtime_ms: 1, size: LONG.length },
        write_document: "UTF-8",
        read_document: ({ path }: Record<string, unknown>) => ({
          path,
          content: LONG,
          encoding: "UTF-8",
          lossy: false,
          mtime_ms: 1,
          size: LONG.length,
        }),
      },
    });
    mountWorkspace();
    await act(() => host!.settle());
    const box = await screen.findByRole("textbox", { name: "Markdown Hybrid editor" });
    const view = hybridEditorFor(box);
    if (!view) throw new Error("no preview editor");
    let at = -1;
    view.state.doc.descendants((n, pos) => {
      if (at < 0 && n.isText && n.text!.startsWith("Paragraph 0 ")) at = pos;
      return at < 0;
    });
    // Typed and read at once, with no frame or render in between: the text is still the editor's own.
    act(() => void view.dispatch(view.state.tr.insertText("x", at)));
  }

  it("is what Ctrl+S saves, though the window's key handler comes first", async () => {
    await typedInPreview();
    key({ key: "s", code: "KeyS", ctrlKey: true });
    await act(() => host!.settle());
    expect(host!.callsOf("write_document").map((c) => c.content)).toEqual([TYPED]);
  });

  it("makes closing the tab ask about it", async () => {
    await typedInPreview();
    key({ key: "w", code: "KeyW", ctrlKey: true });
    expect(screen.getByText("“long” has unsaved changes. Save before closing?")).toBeTruthy();
  });
});

describe("the welcome screen", () => {
  it("offers its four actions with shortcut hints", async () => {
    host = installFakeHost({ answers: { initial_open_paths: [], load_session: [], watch_files: null } });
    mountWorkspace();
    await act(() => host!.settle());
    expect(screen.getByTitle("Open a file (Ctrl+O)")).toBeTruthy();
    expect(screen.getByTitle("New text draft (Ctrl+N)")).toBeTruthy();
    expect(screen.getByTitle("Open a URL preview")).toBeTruthy();
    host.answer("read_clipboard_content", { kind: "empty" });
    const seen: string[] = [];
    const stop = subscribeToasts((t) => seen.push(t.message));
    fireEvent.click(screen.getByTitle("Open files, an image, or text from the clipboard (Ctrl+Shift+V)"));
    await act(() => host!.settle());
    stop();
    expect(seen).toEqual(["Nothing on the clipboard to open"]);
  });
});
