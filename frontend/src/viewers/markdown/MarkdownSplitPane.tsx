// A Markdown document's tab: the editable preview, and beside it (when the view is "source") the
// source drawer. Either side's edits become the pane's text and go to the workspace.

import { useCallback, useEffect, useRef, type ReactNode } from "react";
import type { EditorView as PMView } from "prosemirror-view";
import { showToast } from "../../chrome/toasts";
import type { GetEditSnapshot, SubscribeEdits } from "../../chrome/useEditSnapshot";
import { logError } from "../../diagnostics";
import type { ViewMode } from "../../hostBridge";
import { PageEvent, listenPageEvent } from "../../keysAndEvents";
import { printDocument } from "../shared/print";
import type { SearchProvider } from "../shared/search";
import { inHiddenTab } from "../shared/documentFocus";
import { MarkdownHybridEditor } from "./editor/MarkdownHybridEditor";
import { drawWaitingBlocks } from "./editor/nearView";
import { useMarkdownSourceDrawer } from "./MarkdownSourceDrawer";
import { usePaneText } from "./paneText";
import { MarkdownSplitLayout } from "./SplitLayout";
import { PRINT_FAILED, type RegisterPendingEdit } from "../contract";
import "./markdown.css";

export {
  MarkdownSourceActions,
  MarkdownSourceDrawer,
  selectAndScrollSourceLine,
  useMarkdownSourceDrawer,
} from "./MarkdownSourceDrawer";
export { markdownToEditorDoc, editorDocToMarkdown } from "./editor/markdownDoc";

export type MarkdownSplitPaneProps = {
  text: string;
  showSource?: boolean;
  onChange?(text: string): void;
  onSave?(): void;
  registerSearchProvider?(provider: SearchProvider | null): void;
  findBar?: ReactNode;
  documentPath?: string | null;
  subscribeEdits?: SubscribeEdits;
  getEditSnapshot?: GetEditSnapshot;
  onOpenPath?(path: string): void;
  onChangeView?(view: ViewMode): void;
  active?: boolean;
  /** How the workspace has the preview write an edit it still holds (see the hybrid editor). */
  registerPendingEdit?: RegisterPendingEdit;
};

// What the preview shows only on screen: a code block's language and copy button, a heading's link.
const SCREEN_ONLY = ".ql-code-head, .ql-md-heading-anchor";

/** The preview as it goes to paper: every block drawn, without the parts that only work on screen. */
export function printablePreview(element: HTMLElement): HTMLElement {
  drawWaitingBlocks(element);
  const copy = element.cloneNode(true) as HTMLElement;
  for (const el of copy.querySelectorAll(SCREEN_ONLY)) el.remove();
  return copy;
}

export function MarkdownSplitPane(props: MarkdownSplitPaneProps) {
  const showSource = props.showSource ?? false;
  const active = props.active ?? false;
  const [text, edit] = usePaneText(props);
  const drawer = useMarkdownSourceDrawer({ showSource, onChangeView: props.onChangeView });
  const paneRef = useRef<HTMLDivElement | null>(null);
  const editorRef = useRef<PMView | null>(null);
  const onEditorReady = useCallback((view: PMView | null) => {
    editorRef.current = view;
  }, []);

  // The preview prints itself while its tab is in front.
  useEffect(() => {
    if (!active) return;
    const failed = (detail: string) => {
      logError("print:failed", detail);
      showToast(PRINT_FAILED, "error");
    };
    return listenPageEvent(PageEvent.print, (_d, e) => {
      const element = editorRef.current?.dom;
      if (!element || e.defaultPrevented || !paneRef.current?.contains(element) || inHiddenTab(element))
        return;
      e.preventDefault();
      try {
        printDocument({ kind: "rich-text", element: printablePreview(element) }).then(
          (ok) => ok || failed("md"),
          (err: unknown) => failed(`md: ${err instanceof Error ? err.message : String(err)}`),
        );
      } catch (err) {
        failed(`md: ${err instanceof Error ? err.message : String(err)}`);
      }
    });
  }, [active]);

  return (
    <MarkdownSplitLayout
      paneRef={paneRef}
      paneAttributes={{ "data-ql-markdown-pane": "" }}
      showSource={showSource}
      text={text}
      edit={edit}
      onSave={props.onSave}
      drawer={drawer}
      registerSearchProvider={props.registerSearchProvider}
      findBar={props.findBar}
    >
      <MarkdownHybridEditor
        text={text}
        onChange={edit}
        documentPath={props.documentPath ?? null}
        onOpenPath={props.onOpenPath}
        onSourceJump={drawer.jumpToLine}
        registerSearchProvider={showSource ? undefined : props.registerSearchProvider}
        onEditorReady={onEditorReady}
        registerPendingEdit={props.registerPendingEdit}
      />
    </MarkdownSplitLayout>
  );
}

export default MarkdownSplitPane;
