// The open tabs down the left of the window, until the full sidebar takes this place: one row per
// tab with its badge, its title (following its edits) and its unsaved mark; a click activates the
// tab and its ✕ closes it. Collapsed, the rows show their badges only.

import { FileBadge } from "../chrome/FileBadge";
import { useEditSnapshot } from "../chrome/useEditSnapshot";
import { useWindowDrag } from "../chrome/useWindowDrag";
import type { OpenDocument } from "../hostBridge";
import type { Documents } from "./useDocuments";

function TabRow({ doc, docs, collapsed }: { doc: OpenDocument; docs: Documents; collapsed: boolean }) {
  const { session, store, snapshot } = docs;
  // The row re-renders on its own document's edits only.
  useEditSnapshot(store.subscribeEdits, store.getEditSnapshot, doc.path);
  const title = session.titleFor(doc);
  const dirty = session.isDirty(doc);
  const active = doc.path === snapshot.activePath;
  return (
    <div
      className={`group relative flex items-center rounded-md ${
        active ? "bg-ink text-paper" : "text-muted hover:bg-panel-2 hover:text-paper"
      }`}
    >
      <button
        type="button"
        data-ql-tab-path={doc.path}
        data-ql-dirty={dirty ? "true" : "false"}
        aria-current={active ? "page" : undefined}
        title={title}
        onClick={() => session.activate(doc.path)}
        onAuxClick={(e) => {
          if (e.button === 1) session.requestClose(doc.path);
        }}
        className={`flex min-w-0 flex-1 items-center gap-2 py-1.5 text-left text-sm ${collapsed ? "justify-center px-1" : "px-2"}`}
      >
        <FileBadge format={doc.format} path={doc.path} />
        {!collapsed && <span className="min-w-0 flex-1 truncate">{title}</span>}
        {dirty && (
          <span
            aria-label="unsaved"
            className={`h-1.5 w-1.5 shrink-0 rounded-full bg-copper ${collapsed ? "absolute top-1 right-1" : ""}`}
          />
        )}
      </button>
      {!collapsed && (
        <button
          type="button"
          aria-label={`Close ${title}`}
          title={`Close ${title}`}
          onClick={() => session.requestClose(doc.path)}
          className="ql-press mr-1 rounded px-1 text-xs text-muted opacity-0 group-hover:opacity-100 hover:text-paper focus-visible:opacity-100"
        >
          ✕
        </button>
      )}
    </div>
  );
}

export function TabList({ docs, collapsed }: { docs: Documents; collapsed: boolean }) {
  const drag = useWindowDrag();
  const tabs = docs.snapshot.openDocs;
  return (
    <nav
      aria-label="Open documents"
      className={`ql-chrome flex h-full shrink-0 flex-col bg-panel ${collapsed ? "w-12" : "w-56"}`}
      {...drag}
    >
      <div className="h-9 shrink-0" />
      <div className="flex min-h-0 flex-1 flex-col gap-0.5 overflow-y-auto px-1.5 pb-2">
        {tabs.map((doc) => (
          <TabRow key={doc.tabKey ?? doc.path} doc={doc} docs={docs} collapsed={collapsed} />
        ))}
      </div>
    </nav>
  );
}
