// The recent and pinned files the host remembers. Recent rows come back with a one-time token in
// place of the path; a pick redeems it (see the session controller).

import { useState, useSyncExternalStore } from "react";
import * as bridge from "../hostBridge";
import { baseName, formatForPath, isUntitledPath, type OpenDocument } from "../hostBridge";

export const RECENT_LIMIT = 20;

/** A recent file as the front end holds it: the host's token in place of its path. */
export type RecentItem = { token: string; displayName: string; format: string };

export type LibraryDeps = Pick<
  typeof bridge,
  "listRecent" | "isPinnedPath" | "togglePin" | "clearRecent" | "recordRecent"
>;

export type LibrarySnapshot = { recents: readonly RecentItem[]; pinnedPaths: ReadonlySet<string> };

export type Library = {
  getSnapshot(): LibrarySnapshot;
  subscribe(listener: () => void): () => void;
  refreshLibrary(): Promise<void>;
  syncPinned(path: string): Promise<void>;
  onTogglePin(path: string, openDocs: readonly OpenDocument[]): Promise<void>;
  onClearRecents(): Promise<void>;
  recordRecent(path: string): Promise<void>;
};

function isWebPath(path: string): boolean {
  return path.startsWith("web:");
}

export function createLibrary(deps: LibraryDeps = bridge): Library {
  let snap: LibrarySnapshot = { recents: [], pinnedPaths: new Set() };
  const listeners = new Set<() => void>();
  const publish = (patch: Partial<LibrarySnapshot>) => {
    snap = { ...snap, ...patch };
    for (const l of [...listeners]) l();
  };
  const setPinned = (path: string, pinned: boolean) => {
    if (snap.pinnedPaths.has(path) === pinned) return;
    const next = new Set(snap.pinnedPaths);
    if (pinned) next.add(path);
    else next.delete(path);
    publish({ pinnedPaths: next });
  };

  const refreshLibrary = async () => {
    const rows = await deps.listRecent(RECENT_LIMIT);
    publish({ recents: rows.map((r) => ({ token: r.path, displayName: r.displayName, format: r.format })) });
  };

  return {
    getSnapshot: () => snap,
    subscribe(listener) {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
    refreshLibrary,
    async syncPinned(path) {
      setPinned(path, await deps.isPinnedPath(path));
    },
    async onTogglePin(path, openDocs) {
      if (isUntitledPath(path) || isWebPath(path)) return;
      const format = openDocs.find((d) => d.path === path)?.format ?? formatForPath(path);
      setPinned(path, await deps.togglePin(path, baseName(path), format));
      await refreshLibrary();
    },
    async onClearRecents() {
      await deps.clearRecent();
      publish({ recents: [] });
    },
    recordRecent: (path) => deps.recordRecent(path, baseName(path), formatForPath(path)),
  };
}

export type LibraryHook = LibrarySnapshot & { library: Library };

/** The library for the life of the component that creates it (the workspace). */
export function useLibrary(): LibraryHook {
  const [library] = useState(() => createLibrary());
  const snap = useSyncExternalStore(library.subscribe, library.getSnapshot);
  return { ...snap, library };
}
