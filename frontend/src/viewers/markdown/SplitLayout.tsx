// The frame of a Markdown or MDX tab: the preview column (with the find bar above it while the source
// is hidden) and, when the view is "source", the separator and the source drawer beside it. Each pane
// brings its own preview; the text and its edits are the pane's.

import type { HTMLAttributes, ReactNode, RefObject } from "react";
import type { SearchProvider } from "../shared/search";
import {
  MarkdownSourceDrawer,
  useDrawerLayout,
  type MarkdownSourceDrawerState,
} from "./MarkdownSourceDrawer";

export function MarkdownSplitLayout({
  paneRef,
  ...props
}: {
  paneRef: RefObject<HTMLDivElement | null>;
  /** The pane's own marker attribute, by which tests and styles tell the panes apart. */
  paneAttributes: Record<`data-${string}`, string>;
  showSource: boolean;
  text: string;
  edit(text: string): void;
  onSave?(): void;
  /** How the drawer's titles name the format ("markdown", "MDX"). */
  formatName?: string;
  drawer: MarkdownSourceDrawerState;
  registerSearchProvider?(provider: SearchProvider | null): void;
  findBar?: ReactNode;
  /** Extra attributes of the preview's scroller. */
  scrollProps?: HTMLAttributes<HTMLDivElement> & Record<`data-${string}`, string>;
  /** The preview. */
  children: ReactNode;
}) {
  const { showSource } = props;
  const layout = useDrawerLayout(paneRef);
  const previewHidden = showSource && layout.modes.expanded;
  return (
    <div ref={paneRef} className="ql-markdown-pane flex h-full min-h-0" {...props.paneAttributes}>
      <div
        className="ql-markdown-preview flex min-h-0 min-w-0 flex-1 flex-col"
        style={previewHidden ? { display: "none" } : undefined}
      >
        {!showSource && props.findBar && <div className="ql-find-row">{props.findBar}</div>}
        <div className="ql-markdown-scroll min-h-0 flex-1 overflow-auto" {...props.scrollProps}>
          {props.children}
        </div>
      </div>
      {showSource && (
        <MarkdownSourceDrawer
          text={props.text}
          formatName={props.formatName}
          onChange={props.edit}
          onSave={props.onSave}
          drawer={props.drawer}
          layout={layout}
          registerSearchProvider={props.registerSearchProvider}
          findBar={props.findBar}
        />
      )}
    </div>
  );
}
