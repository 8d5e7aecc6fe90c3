// What the workspace shell needs from the document session: the open tabs and their edits, and the
// operations its chrome, keys and start-up call. The document session controller provides it; until
// then `useWorkspaceSession` answers a session without documents.

import type { GetEditSnapshot, SubscribeEdits } from "../chrome/useEditSnapshot";
import type { OpenDocument } from "../hostBridge";
import type { DocumentFormat, ViewMode } from "../paths";
import type { OpenOptions, StartupDeps } from "./startup";

/** A recent file as the library holds it: the one-time token the host put in place of its path. */
export type LibraryEntry = { token: string; displayName: string; format: string };

export type WorkspaceSession = {
  openDocs: readonly OpenDocument[];
  activePath: string | null;
  /** The view of each path (default "preview"). */
  views: Readonly<Record<string, ViewMode>>;
  recents: readonly LibraryEntry[];
  /** The message of the "Couldn’t open that" dialog. */
  error: string | null;
  setError(message: string | null): void;
  /** The path being read, while it is. */
  openingPath: string | null;
  restoringSession: boolean;

  subscribeEdits: SubscribeEdits;
  getEditSnapshot: GetEditSnapshot;
  isDirty(doc: OpenDocument): boolean;
  titleFor(doc: OpenDocument): string;

  activate(path: string): void;
  /** Replaces the tab list (reordering). */
  setOpenDocs(update: (docs: readonly OpenDocument[]) => readonly OpenDocument[]): void;
  open(path: string, options?: OpenOptions): Promise<void>;
  openLiveUrl(text: string, options?: { background?: boolean }): void;
  openRecent(entry: LibraryEntry): Promise<void>;
  onOpenDialog(): Promise<void>;
  newDocument(format?: DocumentFormat): void;
  duplicateAsDraft(text: string, toast?: string): void;
  onSave(doc: OpenDocument, options?: { silent?: boolean }): Promise<string | null>;
  onSaveAs(doc: OpenDocument): Promise<string | null>;
  /** Ctrl+S on an HTML page set: saves its pages. */
  onHtmlSaveShortcut(doc: OpenDocument): void;
  requestClose(path: string): void;
  closeAll(): void;
  reopenLastClosed(): void;
  reload(path: string, options?: { force?: boolean }): void;
  onPrint(doc: OpenDocument): Promise<void>;
  onChangeView(view: ViewMode): void;

  /** The session's side of start-up; the workspace runs the sequence. */
  startup: Omit<StartupDeps, "restoreSession" | "open" | "activate" | "isMounted">;
};
