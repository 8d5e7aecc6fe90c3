// An MDX document's tab: the rendered preview (compiled with its imports and run in a contained frame)
// and beside it, when the view is "source", the Markdown pane's source drawer. Edits in the drawer
// become the pane's text, go to the workspace and are compiled again once typing settles.

import { useRef, type ReactNode } from "react";
import type { GetEditSnapshot, SubscribeEdits } from "../../chrome/useEditSnapshot";
import type { ViewMode } from "../../hostBridge";
import type { SearchProvider } from "../shared/search";
import { useMarkdownSourceDrawer } from "../markdown/MarkdownSourceDrawer";
import { usePaneText } from "../markdown/paneText";
import { MarkdownSplitLayout } from "../markdown/SplitLayout";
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
  return (
    <MarkdownSplitLayout
      paneRef={paneRef}
      paneAttributes={{ "data-ql-mdx-pane": "" }}
      showSource={showSource}
      text={text}
      edit={edit}
      onSave={props.onSave}
      formatName="MDX"
      drawer={drawer}
      registerSearchProvider={props.registerSearchProvider}
      findBar={props.findBar}
      scrollProps={{
        "data-document-scroll": "",
        // The preview's clicks are its own; the workspace behind it does not take them.
        onClick: (e) => e.stopPropagation(),
      }}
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
    </MarkdownSplitLayout>
  );
}

export default MdxSplitPane;
