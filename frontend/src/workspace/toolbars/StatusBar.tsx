// The bar under the document: copy (Markdown), the counts, the unsaved mark, autosave, save, paint
// (images) and close.

import { memo, useEffect, useMemo, useState } from "react";
import { copyToClipboard } from "../../chrome/clipboard";
import { useEditSnapshot, type GetEditSnapshot, type SubscribeEdits } from "../../chrome/useEditSnapshot";
import type { OpenDocument } from "../../hostBridge";
import type { DocxMenu } from "../../viewers/docx/DocxPane";
import { ToolbarSwitch } from "./DocumentToolbar";
import { statusBarParts } from "./documentMenus";
import { documentStats, documentStatsInSlices } from "./documentStats";

export type StatusBarProps = {
  doc: OpenDocument;
  isDirty(doc: OpenDocument): boolean;
  subscribeEdits?: SubscribeEdits;
  getEditSnapshot?: GetEditSnapshot;
  /** A Word document's or an image's own unsaved state. */
  nonTextDirty: boolean;
  onSave(doc: OpenDocument): void;
  autoSave?: boolean;
  onToggleAutoSave(): void;
  onClose(path: string): void;
  onEditImageExternal?(doc: OpenDocument): void;
  docxMenu: DocxMenu | null;
};

/** Texts up to this length are counted on every edit; longer ones once typing pauses. */
const LIVE_COUNT_LIMIT = 100_000;
const LATE_COUNT_MS = 400;

function useDocumentStats(doc: OpenDocument, text: string): string[] {
  const live = text.length <= LIVE_COUNT_LIMIT;
  const now = useMemo(() => (live ? documentStats(doc, text) : null), [doc, text, live]);
  const [late, setLate] = useState<string[]>([]);
  useEffect(() => {
    if (live) return;
    // Counting a long text takes a while: it waits for a pause rather than slowing each keystroke,
    // and counts a slice at a time, so a key typed meanwhile does not wait for the whole count.
    let stop = () => {};
    const timer = setTimeout(() => (stop = documentStatsInSlices(doc, text, setLate)), LATE_COUNT_MS);
    return () => {
      clearTimeout(timer);
      stop();
    };
  }, [doc, text, live]);
  return now ?? late;
}

function BarButton({
  children,
  title,
  onRun,
  strong = false,
}: {
  children: string;
  title?: string;
  onRun(): void;
  strong?: boolean;
}) {
  return (
    <button
      type="button"
      title={title}
      onMouseDown={(e) => {
        if (e.button === 0) e.preventDefault();
      }}
      onClick={onRun}
      className={`ql-press rounded px-1.5 py-0.5 hover:bg-panel-2 ${strong ? "text-copper-hi" : "text-muted hover:text-paper"}`}
    >
      {children}
    </button>
  );
}

export const StatusBar = memo(function StatusBar(props: StatusBarProps) {
  const { doc, autoSave = false } = props;
  const edited = useEditSnapshot(props.subscribeEdits, props.getEditSnapshot, doc.path, true);
  const text = edited ?? doc.content;
  const binary = doc.format === "docx" || doc.format === "image";
  const dirty = binary ? props.nonTextDirty : props.isDirty(doc);
  const parts = statusBarParts(doc.format, dirty, props.docxMenu !== null, !!props.onEditImageExternal);
  const stats = useDocumentStats(doc, text);
  const save = () => (doc.format === "docx" && props.docxMenu ? props.docxMenu.save() : props.onSave(doc));
  return (
    <footer
      data-ql-status-bar=""
      className="ql-chrome grid h-8 shrink-0 grid-cols-[1fr_auto_1fr] items-center gap-2 border-t border-line bg-panel px-2 font-mono text-[11px] text-muted select-none"
    >
      <div className="flex items-center">
        {parts.copy && (
          <BarButton
            title="Copy the whole document to the clipboard"
            onRun={() => void copyToClipboard(text, "Document contents copied")}
          >
            copy
          </BarButton>
        )}
      </div>
      <div className="flex items-center gap-3 tabular-nums" data-ql-status-stats="">
        {stats.map((s) => (
          <span key={s.replace(/[\d,.\s~]/g, "")}>{s}</span>
        ))}
      </div>
      <div className="flex items-center justify-end gap-1">
        {parts.unsaved && <span className="px-1 text-copper-hi">unsaved</span>}
        {parts.save && (
          <>
            <span
              className="flex items-center gap-1 px-1"
              title={autoSave ? "Autosave is on" : "Autosave is off"}
            >
              <span>autosave</span>
              <span className={autoSave ? "text-copper-hi" : ""}>on</span>
              <ToolbarSwitch
                checked={autoSave}
                label={autoSave ? "Autosave is on. Turn off." : "Autosave is off. Turn on."}
                title={autoSave ? "Turn autosave off" : "Turn autosave on"}
                onToggle={props.onToggleAutoSave}
                tone="primary"
              />
              <span className={autoSave ? "" : "text-copper-hi"}>off</span>
            </span>
            <BarButton strong={dirty} onRun={save}>
              save
            </BarButton>
          </>
        )}
        {parts.paint && props.onEditImageExternal && (
          <BarButton onRun={() => props.onEditImageExternal?.(doc)}>paint</BarButton>
        )}
        <BarButton title="Close this document" onRun={() => props.onClose(doc.path)}>
          close
        </BarButton>
      </div>
    </footer>
  );
});
