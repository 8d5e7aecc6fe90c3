// A plain page around the documents while the workspace shell is not in place: a row of tabs, the
// document area, and the start-up and keys the documents need (launch paths and handed-over files,
// untitled drafts, Ctrl+N, Ctrl+W, Ctrl+Shift+T).

import { useEffect, useSyncExternalStore } from "react";
import { getInitialOpenPaths, listenHostEvent, type OpenDocument } from "../hostBridge";
import { HostEvent, StorageKey, parseTextList } from "../keysAndEvents";
import { SettingsProvider } from "../SettingsProvider";
import { readStored } from "../storage";
import { DocumentArea, useDocuments, type Documents } from "./useDocuments";

function TabButton({ doc, docs }: { doc: OpenDocument; docs: Documents }) {
  const { session, store, snapshot } = docs;
  // Typing does not re-render the page; the tab follows its document's edits itself.
  useSyncExternalStore(
    (cb) => store.subscribeEdits(doc.path, cb),
    () => store.getEditSnapshot(doc.path),
  );
  const dirty = session.isDirty(doc);
  const active = doc.path === snapshot.activePath;
  return (
    <button
      type="button"
      role="tab"
      aria-selected={active}
      data-ql-tab-path={doc.path}
      data-ql-dirty={dirty ? "true" : "false"}
      className={`rounded px-2 py-0.5 ${active ? "font-semibold" : "opacity-70"}`}
      onClick={() => session.activate(doc.path)}
    >
      {session.titleFor(doc)}
      {dirty ? " •" : ""}
    </button>
  );
}

function Preview() {
  const docs = useDocuments();
  const { session, snapshot, markHydrated } = docs;

  useEffect(() => {
    let live = true;
    const stop = listenHostEvent(HostEvent.openFile, (path) => void session.open(path));
    void (async () => {
      const launch = getInitialOpenPaths().catch(() => [] as string[]);
      session.restoreUntitled(parseTextList(readStored(StorageKey.sessionOpen)));
      const active = readStored(StorageKey.sessionActive);
      if (active && docs.store.openDocs().some((d) => d.path === active)) session.activate(active);
      markHydrated();
      for (const path of await launch) if (live) await session.open(path);
    })();
    return () => {
      live = false;
      stop();
    };
  }, [session, markHydrated, docs.store]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!(e.ctrlKey || e.metaKey) || e.altKey) return;
      const key = e.key.toLowerCase();
      const active = docs.store.activePath();
      if (key === "n") session.newDocument();
      else if (key === "w" && active) session.requestClose(active);
      else if (key === "t" && e.shiftKey) void session.reopenLastClosed();
      else return;
      e.preventDefault();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [session, docs.store]);

  return (
    <div className="flex h-screen flex-col" data-ql-app="ready">
      <div className="flex gap-1 overflow-x-auto px-2 py-1 text-sm" role="tablist">
        {snapshot.openDocs.map((d) => (
          <TabButton key={d.tabKey ?? d.path} doc={d} docs={docs} />
        ))}
      </div>
      <div className="relative min-h-0 flex-1">
        <DocumentArea docs={docs} />
      </div>
    </div>
  );
}

export function DocumentsPreview() {
  return (
    <SettingsProvider>
      <Preview />
    </SettingsProvider>
  );
}
