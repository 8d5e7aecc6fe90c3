import type { WorkspaceSession } from "./session";

export type DocumentStackSlotProps = {
  session: WorkspaceSession;
  /** Paths whose viewers may render: the active path joins two frames after it becomes active. */
  renderedPaths: ReadonlySet<string>;
};

/** Where the open documents render, one mounted viewer per tab; empty until documents open into tabs. */
export function DocumentStackSlot(props: DocumentStackSlotProps) {
  void props;
  return null;
}
