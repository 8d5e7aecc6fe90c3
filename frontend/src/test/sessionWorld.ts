// The document session over a small disk behind the fake host, for the session's tests.

import { afterEach, beforeEach, vi } from "vitest";
import type { OpenDocument } from "../hostBridge";
import { createDocumentSession, type DocumentSession } from "../workspace/documentSession";
import { createDocumentStore, type DocumentStore } from "../workspace/documentStore";
import type { SessionDeps } from "../workspace/sessionCore";
import { createDrafts, type Drafts } from "../workspace/drafts";
import { createLibrary } from "../workspace/library";
import { createViewState, type ViewState } from "../workspace/viewState";
import { installFakeHost, rejection, type FakeHost } from "./fakeHost";

// A small disk behind the fake host: files with text, a modification time and a size.
type File = { content: string; mtime: number };

export type World = {
  host: FakeHost;
  disk: Map<string, File>;
  store: DocumentStore;
  viewState: ViewState;
  drafts: Drafts;
  session: DocumentSession;
  settings: { autoSave: boolean; restoreSession: boolean };
  toasts: [string, string | undefined][];
  /** Changes a file the way another program would. */
  touch(path: string, content: string): void;
  doc(path: string): OpenDocument | undefined;
  /** Types a new text into an open tab, as its editor reports it. */
  type(path: string, text: string): void;
};

let clock = 1_700_000_000_000;

export function makeWorld(files: Record<string, string> = {}, extra: Partial<SessionDeps> = {}): World {
  const disk = new Map<string, File>();
  for (const [p, c] of Object.entries(files)) disk.set(p, { content: c, mtime: ++clock });
  const fp = (f: File) => ({ mtime_ms: f.mtime, size: new TextEncoder().encode(f.content).length });
  const host = installFakeHost({
    answers: {
      read_document: (a: Record<string, unknown>) => {
        const f = disk.get(a.path as string);
        if (!f) return rejection({ code: "file_not_found", message: `No such file: ${a.path}` });
        return { path: a.path, content: f.content, lossy: false, encoding: "UTF-8", ...fp(f) };
      },
      write_document: (a: Record<string, unknown>) => {
        disk.set(a.path as string, { content: a.content as string, mtime: ++clock });
        return "UTF-8";
      },
      write_document_base64: (a: Record<string, unknown>) => {
        disk.set(a.path as string, { content: atob(a.contentBase64 as string), mtime: ++clock });
        return null;
      },
      file_fingerprint: (a: Record<string, unknown>) => {
        const f = disk.get(a.path as string);
        return f ? fp(f) : rejection({ code: "file_not_found", message: "gone" });
      },
      save_file_dialog: null,
      open_file_dialog: null,
      revoke_path: null,
      record_recent: null,
      is_pinned_path: false,
      list_recent: [],
      save_view_state: null,
      regrant_saved_target: (a: Record<string, unknown>) => a.path,
      print_current_webview: null,
      "shell:window.destroy": null,
    },
  });
  const store = createDocumentStore();
  const viewState = createViewState({
    saveViewState: async (path, view, meta) => {
      host.calls.push({ name: "save_view_state", args: { path, lastView: view, viewMeta: meta } });
    },
  });
  const drafts = createDrafts();
  const settings = { autoSave: false, restoreSession: true };
  const toasts: [string, string | undefined][] = [];
  const session = createDocumentSession({
    store,
    viewState,
    library: createLibrary(),
    drafts,
    settings: () => settings,
    toast: (m, k) => void toasts.push([m, k]),
    ...extra,
  });
  const world: World = {
    host,
    disk,
    store,
    viewState,
    drafts,
    session,
    settings,
    toasts,
    touch(path, content) {
      disk.set(path, { content, mtime: ++clock });
    },
    doc: (path) => store.openDocs().find((d) => d.path === path),
    type(path, text) {
      const doc = world.doc(path)!;
      session.onTxtChange(path, doc.content, text);
    },
  };
  made.push(world);
  return world;
}

const made: World[] = [];

/** Each test runs on fake timers with empty local storage; every world it made is disposed after it. */
export function setUpSessionWorlds() {
  beforeEach(() => {
    vi.useFakeTimers();
    localStorage.clear();
  });
  afterEach(() => {
    for (const w of made.splice(0)) {
      w.session.dispose();
      w.host.uninstall();
    }
    vi.useRealTimers();
  });
}
