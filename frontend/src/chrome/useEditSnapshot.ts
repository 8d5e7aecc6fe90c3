import { useCallback, useSyncExternalStore } from "react";

export type SubscribeEdits = (path: string, onChange: () => void) => () => void;
export type GetEditSnapshot = (path: string) => string | undefined;

/** The current edited text of a path (or nothing), re-rendering whenever the edits store reports it changed. */
export function useEditSnapshot(
  subscribeEdits: SubscribeEdits | undefined,
  getEditSnapshot: GetEditSnapshot | undefined,
  path: string | null | undefined,
): string | undefined {
  const subscribe = useCallback(
    (onChange: () => void) => (subscribeEdits && path ? subscribeEdits(path, onChange) : () => {}),
    [subscribeEdits, path],
  );
  const read = useCallback(
    () => (getEditSnapshot && path ? getEditSnapshot(path) : undefined),
    [getEditSnapshot, path],
  );
  return useSyncExternalStore(subscribe, read, read);
}
