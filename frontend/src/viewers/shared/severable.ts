// Callbacks handed to longer-lived owners (the workspace, the engine) that can be cut off from the
// viewer that made them.
//
// A closure made inside a component keeps everything the component's render made: its state setters
// and, through them, updates still queued on a component that will never render again; the values of
// that render, the drawn pages and the document among them. An owner that outlives the viewer can keep
// such a closure for good: the engine keeps some observers' callbacks and the compiled code of
// functions it has seen made once, and the workspace's own memoized callbacks keep earlier renders,
// with the handlers they held, alive. Handing over a stand-in made here, away from any viewer's
// scope, means the owner keeps a box that cutting has emptied, not the viewer.

import { NO_MATCH, type SearchProvider } from "./search";

export type Severable<A extends unknown[], R> = {
  /** Calls the callback, or answers `whenCut` once it has been cut off. */
  readonly call: (...args: A) => R;
  cut(): void;
};

export function severable<A extends unknown[], R>(callback: (...args: A) => R, whenCut: R): Severable<A, R> {
  const box: { callback: ((...args: A) => R) | null } = { callback };
  return {
    call: (...args: A) => (box.callback ? box.callback(...args) : whenCut),
    cut() {
      box.callback = null;
    },
  };
}

export type EndableObserver = {
  readonly observer: IntersectionObserver;
  /** Stops it for good: no entry reaches the viewer after this, and the callback holds nothing of it. */
  end(): void;
};

/**
 * An intersection observer for a viewer's elements, whose callback is cut off from the viewer when it
 * ends. Ending also takes the records the engine queued but has not delivered: they hold their target
 * elements, which disconnecting alone does not let go of.
 */
export function observeIntersections(
  take: (entries: IntersectionObserverEntry[]) => void,
  options: IntersectionObserverInit,
): EndableObserver {
  const relay = severable(take, undefined);
  const observer = new IntersectionObserver(relay.call, options);
  return {
    observer,
    end() {
      relay.cut();
      observer.takeRecords();
      observer.disconnect();
    },
  };
}

/**
 * A stand-in for a viewer's search provider, for the find bar and the workspace to keep: once cut, it
 * finds nothing and holds nothing of the viewer.
 */
export function severableProvider(provider: SearchProvider): { provider: SearchProvider; cut(): void } {
  let live: SearchProvider | null = provider;
  const stub: SearchProvider = {
    kind: provider.kind,
    canReplace: provider.canReplace,
    supportsMatchCase: provider.supportsMatchCase,
    supportsWholeWord: provider.supportsWholeWord,
    find: (query, options, progress) => (live ? live.find(query, options, progress) : NO_MATCH),
    next: () => (live ? live.next() : NO_MATCH),
    prev: () => (live ? live.prev() : NO_MATCH),
    close: () => live?.close(),
  };
  if (provider.seek) stub.seek = (index) => (live?.seek ? live.seek(index) : NO_MATCH);
  if (provider.replace) stub.replace = (text) => (live?.replace ? live.replace(text) : NO_MATCH);
  if (provider.replaceAll) stub.replaceAll = (text) => (live?.replaceAll ? live.replaceAll(text) : NO_MATCH);
  return {
    provider: stub,
    cut() {
      live = null;
    },
  };
}
