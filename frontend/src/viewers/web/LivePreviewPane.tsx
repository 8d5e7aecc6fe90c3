// A live web page in a tab, framed so its layout can be checked at desktop, tablet and mobile widths.

import { useEffect, useState } from "react";
import { openDevtools, type OpenDocument } from "../../hostBridge";
import { PageEvent, listenPageEvent } from "../../keysAndEvents";
import { PreviewMessage } from "../shared/PreviewMessage";
import { PreviewToolbar } from "../shared/PreviewToolbar";
import { ViewportBox } from "../shared/ViewportBox";
import type { PreviewViewport } from "../shared/previewViewport";
import { checkLiveUrl } from "./liveUrl";

export const LIVE_FRAME_SANDBOX = "allow-scripts allow-same-origin allow-forms allow-popups";

const LIVE_FRAME_STYLE = { background: "#fff" } as const;

const DEVTOOLS_BUTTON = { label: "devtools", ariaLabel: "Open DevTools", onClick: () => void openDevtools() };

export function LivePreviewPane({ doc }: { doc: OpenDocument }) {
  const [reloads, setReloads] = useState(0);
  const [viewport, setViewport] = useState<PreviewViewport>("desktop");
  useEffect(() => listenPageEvent(PageEvent.webReload, () => setReloads((n) => n + 1)), []);

  const check = checkLiveUrl(doc.web?.url);
  if (!check.ok) return <PreviewMessage title={check.title} body={check.body} />;
  return (
    <div className="flex h-full w-full flex-col" data-ql-live-pane="">
      <PreviewToolbar
        address={check.url}
        viewport={viewport}
        onViewport={setViewport}
        onReload={() => setReloads((n) => n + 1)}
        trailing={DEVTOOLS_BUTTON}
      />
      <div className="min-h-0 flex-1">
        <ViewportBox viewport={viewport}>
          <iframe
            key={reloads}
            title="Live URL preview"
            src={check.url}
            sandbox={LIVE_FRAME_SANDBOX}
            // A page without a background of its own shows on white, as in a browser. (The app's
            // palette has no plain white to name, so the colour is written out.)
            style={LIVE_FRAME_STYLE}
            className="h-full w-full border-0"
          />
        </ViewportBox>
      </div>
    </div>
  );
}

export default LivePreviewPane;
