import { useCallback, useMemo, useState } from "react";
import { logEvent } from "../diagnostics";
import type { OpenDocument } from "../hostBridge";
import { displayNameForPath } from "../paths";
import { findRecoverySnapshot } from "./recovery";
import type { WorkspaceSession } from "./session";

const noEdits = () => () => {};
const noSnapshot = () => undefined;
const nothing = async () => {};
const none = async () => null;

/**
 * The session the workspace runs on. Until documents can be opened into tabs this one holds none:
 * opening does nothing, and a recovery snapshot found at start is left in place for a build that can
 * restore it.
 */
export function useWorkspaceSession(): WorkspaceSession {
  const [error, setError] = useState<string | null>(null);
  const [restoringSession, setRestoringSession] = useState(false);
  const titleFor = useCallback((doc: OpenDocument) => doc.displayName || displayNameForPath(doc.path), []);
  return useMemo<WorkspaceSession>(
    () => ({
      openDocs: [],
      activePath: null,
      views: {},
      recents: [],
      error,
      setError,
      openingPath: null,
      restoringSession,
      subscribeEdits: noEdits,
      getEditSnapshot: noSnapshot,
      isDirty: () => false,
      titleFor,
      activate: () => {},
      setOpenDocs: () => {},
      open: nothing,
      openLiveUrl: () => {},
      openRecent: nothing,
      onOpenDialog: nothing,
      newDocument: () => {},
      duplicateAsDraft: () => {},
      onSave: none,
      onSaveAs: none,
      onHtmlSaveShortcut: () => {},
      requestClose: () => {},
      closeAll: () => {},
      reopenLastClosed: () => {},
      reload: () => {},
      onPrint: nothing,
      onChangeView: () => {},
      startup: {
        refreshLibrary: nothing,
        restoreUntitled: () => {},
        restoreSetupRecovery: async () => {
          const snapshot = await findRecoverySnapshot();
          if (snapshot) logEvent("recovery:pending", `${snapshot.documents.length} documents`);
          return null;
        },
        setRestoringSession,
        markHydrated: () => {},
      },
    }),
    [error, restoringSession, titleFor],
  );
}
