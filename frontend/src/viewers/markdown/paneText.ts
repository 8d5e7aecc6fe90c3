// The text a Markdown or MDX pane shows: the document store's edit of the path when there is one, else
// the text it was given; the pane's own edits show at once and go on to the workspace.

import { useCallback, useState } from "react";
import { useEditSnapshot, type GetEditSnapshot, type SubscribeEdits } from "../../chrome/useEditSnapshot";

export type PaneTextProps = {
  text: string;
  documentPath?: string | null;
  subscribeEdits?: SubscribeEdits;
  getEditSnapshot?: GetEditSnapshot;
  onChange?(text: string): void;
};

export function usePaneText(props: PaneTextProps): [string, (text: string) => void] {
  const snapshot = useEditSnapshot(props.subscribeEdits, props.getEditSnapshot, props.documentPath ?? null);
  const outside = snapshot ?? props.text;
  const [state, setState] = useState({ outside, text: outside });
  let current = state;
  if (state.outside !== outside) {
    // A new text from outside (or another edit in the store) replaces the pane's.
    current = { outside, text: outside };
    setState(current);
  }
  const onChange = props.onChange;
  const edit = useCallback(
    (text: string) => {
      setState((s) => ({ ...s, text }));
      onChange?.(text);
    },
    [onChange],
  );
  return [current.text, edit];
}
