import { useCallback, useSyncExternalStore } from "react";

export type SubscribeEdits = (path: string, onChange: () => void, options?: { late?: boolean }) => () => void;
export type GetEditSnapshot = (path: string) => string | undefined;

/**
 * The current edited text of a path (or nothing), re-rendering whenever the edits store reports it
 * changed; `late` for what only shows the edit (a count, a mark), which hears of typing as it starts
 * and once it pauses.
 */
export function useEditSnapshot(
  subscribeEdits: SubscribeEdits | undefined,
  getEditSnapshot: GetEditSnapshot | undefined,
  path: string | null | undefined,
  late = false,
): string | undefined {
  const subscribe = useCallback(
    (onChange: () => void) =>
      subscribeEdits && path ? subscribeEdits(path, onChange, late ? { late } : undefined) : () => {},
    [subscribeEdits, path, late],
  );
  const read = useCallback(
    () => (getEditSnapshot && path ? getEditSnapshot(path) : undefined),
    [getEditSnapshot, path],
  );
  return useSyncExternalStore(subscribe, read, read);
}
