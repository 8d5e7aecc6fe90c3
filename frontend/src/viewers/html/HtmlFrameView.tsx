// The page's side of the tab: the sandboxed frame at the chosen viewport width (or why it could not be
// shown), the back-to-top button and the zoom badge.

import type { Ref } from "react";
import { PreviewMessage } from "../shared/PreviewMessage";
import { ViewportBox } from "../shared/ViewportBox";
import type { PreviewViewport } from "../shared/previewViewport";

export function HtmlFrameView({
  frameRef,
  ...props
}: {
  frameRef: Ref<HTMLIFrameElement>;
  frame: { key: string; doc: string };
  title: string;
  viewport: PreviewViewport;
  themeKey: string;
  error: string | null;
  errorTitle: string;
  /** Whether the back-to-top button shows (not while the source drawer is open). */
  backToTop: boolean;
  zoomBadge: string | null;
  onLoad(frame: HTMLIFrameElement): void;
  onBackToTop(): void;
}) {
  const showFrame = !props.error;
  return (
    <div className="relative min-w-0 flex-1">
      {showFrame ? (
        <ViewportBox viewport={props.viewport}>
          <iframe
            key={props.frame.key}
            ref={frameRef}
            title={props.title}
            sandbox="allow-scripts"
            srcDoc={props.frame.doc}
            onLoad={(e) => props.onLoad(e.currentTarget)}
            data-quillet-theme={props.themeKey}
            className="h-full w-full border-0"
          />
        </ViewportBox>
      ) : (
        <PreviewMessage title={props.errorTitle} body={props.error ?? ""} />
      )}
      {showFrame && props.backToTop && (
        <button
          type="button"
          aria-label="Back to top"
          title="Back to top"
          onClick={props.onBackToTop}
          className="ql-press absolute right-4 bottom-4 z-10 flex h-9 w-9 items-center justify-center rounded-full border border-line bg-panel text-paper shadow"
        >
          ↑
        </button>
      )}
      {props.zoomBadge && (
        <div className="pointer-events-none absolute top-2 right-3 z-10 rounded bg-panel px-2 py-0.5 text-xs text-paper shadow">
          {props.zoomBadge}
        </div>
      )}
    </div>
  );
}
