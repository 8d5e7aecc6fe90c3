import { createContext, useContext } from "react";
import type { OpenDocument } from "../hostBridge";
import type { ViewMode } from "../paths";
import type { Documents } from "./useDocuments";

export type DialogName = "settings" | "palette" | "shortcuts" | "openUrl";
export type DialogFlags = Readonly<Record<DialogName, boolean>>;

import type { PdfPrintHandler } from "../viewers/contract";

export type { PdfPrintHandler };

/** What the workspace shares with the chrome, dialogs and viewers it holds. */
export type WorkspaceContextValue = {
  /** The documents: store, view state, library and session. */
  docs: Documents;
  active: OpenDocument | null;
  activeView: ViewMode;
  sidebarCollapsed: boolean;
  /** The sidebar reports its collapsed state here. */
  setSidebarCollapsed(collapsed: boolean): void;
  distractionFree: boolean;
  toggleDistractionFree(): void;
  dialogs: DialogFlags;
  setDialog(name: DialogName, open: boolean): void;
  openFromClipboard(): void;
  /** Print the document: through its PDF viewer's handler when one is registered, else the session. */
  print(doc: OpenDocument): void;
  /** The active PDF viewer registers its print handler here (null when it unmounts). */
  setPdfPrint(handler: PdfPrintHandler | null): void;
  onReorderTabs(from: string, to: string, position?: "before" | "after"): void;
  /** Copies the active text document's current text. */
  copyDocumentContents(): void;
};

export const WorkspaceContext = createContext<WorkspaceContextValue | null>(null);

export function useWorkspace(): WorkspaceContextValue {
  const value = useContext(WorkspaceContext);
  if (!value) throw new Error("useWorkspace must be used within the Workspace");
  return value;
}
