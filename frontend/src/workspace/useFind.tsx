// The workspace's side of find: one search provider per open path as the viewers register them, the
// find bar for the active tab, and the search over every open tab when the user widens the scope.

import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import type { OpenDocument, ViewMode } from "../hostBridge";
import type { SearchProvider } from "../viewers/shared/search";
import { createCrossDocumentSearch } from "./crossDocumentSearch";
import { FindBar, FindBarMemory, type FindScope } from "./FindBar";

type BarState = { open: boolean; replace: boolean; request: number; memory: FindBarMemory };

export type FindControls = {
  registerSearchProvider(path: string, provider: SearchProvider | null): void;
  /** A stable callback per path that registers that path's provider. */
  registerSearchProviderFor(path: string): (provider: SearchProvider | null) => void;
  openFind(replace: boolean): void;
  openFindAll(): void;
  findBarEl: ReactNode;
  searchProvider: SearchProvider | null;
  /** The active tab's own provider offers replace (a search over every tab does not, but Ctrl+H narrows it). */
  canReplace: boolean;
  findOpen: boolean;
  scope: FindScope;
  setScope(scope: FindScope): void;
  /** The active viewer lays the bar out itself; otherwise the workspace lays it over the document. */
  viewerPlacesFind: boolean;
  canOpenFind: boolean;
};

/** Whether the active viewer places the find bar inside its own layout. */
export function viewerPlacesFindFor(
  doc: Pick<OpenDocument, "format"> | null,
  view: ViewMode,
  provider: Pick<SearchProvider, "kind"> | null,
): boolean {
  if (!doc) return false;
  if (doc.format === "pdf" || doc.format === "txt" || doc.format === "docx") return true;
  if (view === "source") return true;
  return doc.format === "html" && provider?.kind === "source";
}

/** Whether the find bar can open for the active document. */
export function canOpenFindFor(
  doc: Pick<OpenDocument, "format"> | null,
  view: ViewMode,
  provider: SearchProvider | null,
): boolean {
  if (provider) return true;
  if (!doc) return false;
  if (doc.format === "html") return view === "preview" || view === "interactive";
  return doc.format === "docx";
}

export function useFind(
  activePath: string | null,
  activeDoc: OpenDocument | null,
  activeView: ViewMode,
  openDocs: readonly OpenDocument[],
  activate: (path: string) => unknown,
): FindControls {
  const [providers, setProviders] = useState<ReadonlyMap<string, SearchProvider>>(() => new Map());
  const [bar, setBar] = useState<BarState>(() => ({
    open: false,
    replace: false,
    request: 0,
    memory: new FindBarMemory(),
  }));
  const [scope, setScope] = useState<FindScope>("current");

  const registerSearchProvider = useCallback((path: string, provider: SearchProvider | null) => {
    setProviders((prev) => {
      if (provider ? prev.get(path) === provider : !prev.has(path)) return prev;
      const next = new Map(prev);
      if (provider) next.set(path, provider);
      else next.delete(path);
      return next;
    });
  }, []);
  const [perPath] = useState(() => new Map<string, (provider: SearchProvider | null) => void>());
  const registerSearchProviderFor = useCallback(
    (path: string) => {
      let cb = perPath.get(path);
      if (!cb) {
        cb = (provider) => registerSearchProvider(path, provider);
        perPath.set(path, cb);
      }
      return cb;
    },
    [perPath, registerSearchProvider],
  );

  // The latest activation, read when a match is gone to rather than when the search is made.
  const [activation] = useState(() => {
    let fn = activate;
    return { set: (next: typeof activate) => void (fn = next), run: (path: string) => fn(path) };
  });
  useEffect(() => activation.set(activate));

  // The search over all tabs is made again only when the tabs or their providers change: going to
  // a match activates another tab, and that must not start the search over.
  const tabKey = openDocs.map((d) => d.path).join("\n");
  const crossDoc = useMemo(() => {
    if (!bar.open || scope !== "all" || providers.size < 2) return null;
    const tabs = tabKey.split("\n").map((path) => ({ path }));
    return createCrossDocumentSearch(providers, tabs, activation.run);
  }, [bar.open, scope, providers, tabKey, activation]);
  useEffect(() => () => crossDoc?.close(), [crossDoc]);

  const current = crossDoc ?? (activePath ? (providers.get(activePath) ?? null) : null);

  const openFind = useCallback((replace: boolean) => {
    // Replacing works within one document: asking for it while searching every tab narrows the
    // search to the tab in front, with the same query.
    if (replace) setScope("current");
    setBar((b) => ({
      open: true,
      replace,
      request: b.request + 1,
      memory: b.open ? b.memory : new FindBarMemory(),
    }));
  }, []);
  const openFindAll = useCallback(() => {
    setScope("all");
    openFind(false);
  }, [openFind]);

  const currentRef = useRef(current);
  useEffect(() => {
    currentRef.current = current;
  });
  const closeFind = useCallback(() => {
    setBar((b) => ({ ...b, open: false, replace: false }));
    try {
      currentRef.current?.close();
    } catch {
      // The viewer's marks go with it; nothing else to undo.
    }
  }, []);

  const hasActive = activeDoc !== null;
  const canCrossDoc = openDocs.length >= 2;
  // One element while nothing it shows changes, so the viewers holding it do not render again.
  const findBarEl = useMemo(
    () =>
      hasActive && bar.open && current ? (
        <FindBar
          key={bar.request}
          request={bar.request}
          provider={current}
          onClose={closeFind}
          initialReplaceMode={bar.replace}
          scope={scope}
          onScopeChange={setScope}
          canCrossDoc={canCrossDoc}
          memory={bar.memory}
        />
      ) : null,
    [hasActive, bar, current, closeFind, scope, canCrossDoc],
  );

  return {
    registerSearchProvider,
    registerSearchProviderFor,
    openFind,
    openFindAll,
    findBarEl,
    searchProvider: current,
    canReplace: (activePath ? providers.get(activePath) : undefined)?.canReplace === true,
    findOpen: bar.open,
    scope,
    setScope,
    viewerPlacesFind: viewerPlacesFindFor(activeDoc, activeView, current),
    canOpenFind: canOpenFindFor(activeDoc, activeView, current),
  };
}
