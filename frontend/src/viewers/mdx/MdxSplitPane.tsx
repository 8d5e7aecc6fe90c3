// An MDX document's tab: the rendered preview (compiled with its imports and run in a contained frame)
// and beside it, when the view is "source", the Markdown pane's source drawer. Edits in the drawer
// become the pane's text, go to the workspace and are compiled again once typing settles.

import { useRef, type ReactNode } from "react";
import type { GetEditSnapshot, SubscribeEdits } from "../../chrome/useEditSnapshot";
import type { ViewMode } from "../../hostBridge";
import type { SearchProvider } from "../shared/search";
import {
  MarkdownSourceDrawer,
  useDrawerLayout,
  useMarkdownSourceDrawer,
} from "../markdown/MarkdownSourceDrawer";
import { usePaneText } from "../markdown/paneText";
import "../markdown/markdown.css";
import type { MdxCompileError } from "./imports";
import { MdxPreviewFrame } from "./MdxPreviewFrame";

export type MdxSplitPaneProps = {
  text: string;
  documentPath?: string | null;
  subscribeEdits?: SubscribeEdits;
  getEditSnapshot?: GetEditSnapshot;
  showSource?: boolean;
  onChange?(text: string): void;
  onSave?(): void;
  registerSearchProvider?(provider: SearchProvider | null): void;
  findBar?: ReactNode;
  onOpenPath?(path: string, options?: { background?: boolean }): void;
  /** Told of each file granted for this document; the workspace revokes them when it closes. */
  onImportGranted?(path: string): void;
  onChangeView?(view: ViewMode): void;
  onError?(error: MdxCompileError): void;
  active?: boolean;
};

export function MdxSplitPane(props: MdxSplitPaneProps) {
  const showSource = props.showSource ?? false;
  const active = props.active ?? true;
  const [text, edit] = usePaneText(props);
  const drawer = useMarkdownSourceDrawer({ showSource, onChangeView: props.onChangeView });
  const paneRef = useRef<HTMLDivElement | null>(null);
  const layout = useDrawerLayout(paneRef);
  const previewHidden = showSource && layout.modes.expanded;
  return (
    <div ref={paneRef} className="ql-markdown-pane flex h-full min-h-0" data-ql-mdx-pane="">
      <div
        className="ql-markdown-preview flex min-h-0 min-w-0 flex-1 flex-col"
        style={previewHidden ? { display: "none" } : undefined}
      >
        {!showSource && props.findBar && <div className="ql-find-row">{props.findBar}</div>}
        <div
          className="ql-markdown-scroll min-h-0 flex-1 overflow-auto"
          data-document-scroll=""
          // The preview's clicks are its own; the workspace behind it does not take them.
          onClick={(e) => e.stopPropagation()}
        >
          <MdxPreviewFrame
            source={text}
            documentPath={props.documentPath ?? ""}
            onOpenPath={props.onOpenPath}
            registerSearchProvider={showSource ? undefined : props.registerSearchProvider}
            onError={props.onError}
            onImportGranted={props.onImportGranted}
            active={active}
            printPreview={!showSource}
          />
        </div>
      </div>
      {showSource && (
        <MarkdownSourceDrawer
          text={text}
          formatName="MDX"
          onChange={edit}
          onSave={props.onSave}
          drawer={drawer}
          layout={layout}
          registerSearchProvider={props.registerSearchProvider}
          findBar={props.findBar}
        />
      )}
    </div>
  );
}

export default MdxSplitPane;
