import type { OpenDocument } from "../hostBridge";
import { useEditSnapshot, type GetEditSnapshot, type SubscribeEdits } from "./useEditSnapshot";

/** A document's title that follows its edits (an untitled draft is named after its first words). */
export function LiveTitle({
  doc,
  compute,
  subscribeEdits,
  getEditSnapshot,
}: {
  doc: OpenDocument;
  compute: (doc: OpenDocument) => string;
  subscribeEdits: SubscribeEdits;
  getEditSnapshot: GetEditSnapshot;
}) {
  // Reading the snapshot subscribes this component to the document's edits.
  useEditSnapshot(subscribeEdits, getEditSnapshot, doc.path, true);
  return <>{compute(doc)}</>;
}
