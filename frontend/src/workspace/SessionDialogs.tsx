// The modal frame of the workspace's dialogs, and the session's questions: "Save changes?",
// "Unsaved changes", "File changed on disk", the page-set questions of HTML tabs and the error dialog
// that names what failed ("Couldn’t open that", "Couldn’t save notes.md").

import type { ReactNode } from "react";
import { Modal } from "../chrome/Modal";
import { baseName, type OpenDocument } from "../hostBridge";
import type { DocumentSession } from "./documentSession";
import type { HtmlPageSet } from "./htmlPages";
import type { HtmlConfirm } from "./sessionCore";
import type { SessionView } from "./useDocumentSession";

export function Buttons({ children }: { children: ReactNode }) {
  return <div className="mt-4 flex justify-end gap-2">{children}</div>;
}

export function Button({
  onClick,
  children,
  primary,
}: {
  onClick(): void;
  children: ReactNode;
  primary?: boolean;
}) {
  return (
    <button
      type="button"
      className={`ql-button rounded px-3 py-1 text-sm ${primary ? "ql-button-primary font-semibold" : ""}`}
      onClick={onClick}
    >
      {children}
    </button>
  );
}

/** "File changed on disk", for a tab's document or a linked page of an HTML tab. */
function ConflictDialog({ name, onKeep, onReload }: { name: string; onKeep(): void; onReload(): void }) {
  return (
    <Modal label="File changed on disk" role="alertdialog" width={460} onClose={onKeep}>
      <h2 className="mb-2 text-base font-semibold">File changed on disk</h2>
      <p className="text-sm">{`“${name}” changed outside Quillet while you have unsaved edits. Reload from disk to discard your edits, or keep your version and ignore the on-disk change.`}</p>
      <Buttons>
        <Button onClick={onKeep}>Keep my changes</Button>
        <Button primary onClick={onReload}>
          Reload from disk
        </Button>
      </Buttons>
    </Modal>
  );
}

const pagesWord = (n: number) => (n === 1 ? "page" : "pages");

/** Which pages of an HTML tab to save, asked by Save with several unsaved pages or by closing the tab. */
function PageSetDialog({ confirm, pages }: { confirm: HtmlConfirm; pages: HtmlPageSet }) {
  const entryName = baseName(confirm.entryPath);
  const dirty = pages.dirtyPages(confirm.entryPath);
  const shown = pages.shownPage(confirm.entryPath);
  const title = confirm.mode === "close" ? "Save changes before closing?" : "Unsaved pages";
  const text =
    confirm.mode === "close"
      ? `“${entryName}” has ${dirty.length} unsaved ${pagesWord(dirty.length)} — choose what to save before closing this tab.`
      : `“${entryName}” has ${dirty.length} unsaved ${pagesWord(dirty.length)}.`;
  return (
    <Modal label={title} width={480} onClose={() => pages.cancelConfirm()}>
      <h2 className="mb-2 text-base font-semibold">{title}</h2>
      <p className="text-sm">{text}</p>
      <ul className="mt-2 list-disc pl-5 text-sm" data-ql-dirty-pages="">
        {dirty.map((p) => (
          <li key={p.path}>{`${p.name} *`}</li>
        ))}
      </ul>
      <div className="mt-4 flex justify-end gap-2">
        <Button onClick={() => pages.cancelConfirm()}>Cancel</Button>
        <Button onClick={() => pages.discardAllAnswer()}>Discard all</Button>
        <button
          type="button"
          className="ql-button rounded px-3 py-1 text-sm"
          title={`Save ${baseName(shown)}`}
          onClick={() => void pages.saveCurrent()}
        >
          Save current
        </button>
        <Button primary onClick={() => void pages.saveAllAnswer()}>
          Save all
        </Button>
      </div>
    </Modal>
  );
}

export function SessionDialogs({
  session,
  state,
  openDocs,
  pages,
}: {
  session: DocumentSession;
  state: SessionView;
  openDocs: readonly OpenDocument[];
  pages?: HtmlPageSet;
}) {
  const docOf = (path: string | null) => (path ? (openDocs.find((d) => d.path === path) ?? null) : null);
  const closing = docOf(state.confirmClose);
  const conflict = state.conflict;
  return (
    <>
      {closing && (
        <Modal
          label="Save changes?"
          role="alertdialog"
          width={420}
          onClose={() => session.setConfirmClose(null)}
        >
          <h2 className="mb-2 text-base font-semibold">Save changes?</h2>
          <p className="text-sm">{`“${session.titleFor(closing)}” has unsaved changes. Save before closing?`}</p>
          <Buttons>
            <Button onClick={() => session.setConfirmClose(null)}>Cancel</Button>
            <Button onClick={() => session.confirmDontSave()}>Don't save</Button>
            <Button primary onClick={() => void session.confirmSave()}>
              Save
            </Button>
          </Buttons>
        </Modal>
      )}
      {state.confirmQuit && (
        <Modal label="Unsaved changes" role="alertdialog" onClose={() => session.setConfirmQuit(null)}>
          <h2 className="mb-2 text-base font-semibold">Unsaved changes</h2>
          <p className="text-sm">
            You have file-backed or Word documents with unsaved changes that will be lost if you quit.
            (Untitled text drafts are kept and restored automatically.) Quit anyway?
          </p>
          <ul className="mt-2 list-disc pl-5 text-sm">
            {state.confirmQuit.map((path) => {
              const d = docOf(path);
              return (
                <li key={path}>
                  {d ? (path.startsWith("untitled:") ? session.titleFor(d) : d.displayName) : baseName(path)}
                </li>
              );
            })}
          </ul>
          <Buttons>
            <Button onClick={() => session.setConfirmQuit(null)}>Cancel</Button>
            <Button primary onClick={() => session.quitNow()}>
              Quit without saving
            </Button>
          </Buttons>
        </Modal>
      )}
      {conflict && !closing && (
        <ConflictDialog
          key={conflict}
          name={baseName(conflict)}
          onKeep={() => session.keepMine(conflict)}
          onReload={() => void session.reloadFromDisk(conflict)}
        />
      )}
      {pages && state.htmlConfirm && !closing && <PageSetDialog confirm={state.htmlConfirm} pages={pages} />}
      {pages && state.htmlConflict && !conflict && (
        <ConflictDialog
          key={state.htmlConflict.pagePath}
          name={baseName(state.htmlConflict.pagePath)}
          onKeep={() => pages.conflictKeep()}
          onReload={() => void pages.conflictReload()}
        />
      )}
      {state.error && (
        <Modal
          label={state.errorTitle ?? "Couldn’t open that"}
          align="top"
          width={560}
          onClose={() => session.setError(null)}
        >
          <div className="flex items-start gap-3">
            <span aria-hidden="true" className="font-bold">
              !
            </span>
            <div className="flex-1">
              <h2 className="mb-1 text-base font-semibold" data-ql-error-title="">
                {state.errorTitle ?? "Couldn’t open that"}
              </h2>
              <p className="text-sm break-words whitespace-pre-line" data-ql-error-message="">
                {state.error}
              </p>
            </div>
            <button type="button" aria-label="Close error" onClick={() => session.setError(null)}>
              ×
            </button>
          </div>
        </Modal>
      )}
    </>
  );
}
