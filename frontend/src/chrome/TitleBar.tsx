import { memo, type ReactNode } from "react";
import type { OpenDocument } from "../hostBridge";
import { LiveTitle } from "./LiveTitle";
import { isMacPlatform } from "./platform";
import type { GetEditSnapshot, SubscribeEdits } from "./useEditSnapshot";
import { useWindowDrag } from "./useWindowDrag";
import { WindowControls } from "./WindowControls";

export type TitleBarProps = {
  doc: OpenDocument | null;
  title: string;
  menuSlot?: ReactNode;
  modeSlot?: ReactNode;
  sidebarCollapsed?: boolean;
  compute?: (doc: OpenDocument) => string;
  subscribeEdits?: SubscribeEdits;
  getEditSnapshot?: GetEditSnapshot;
};

/** The window's own title bar: the document's menus, its title, its view controls and the window buttons. */
export const TitleBar = memo(function TitleBar({
  doc,
  title,
  menuSlot,
  modeSlot,
  sidebarCollapsed = false,
  compute,
  subscribeEdits,
  getEditSnapshot,
}: TitleBarProps) {
  const mac = isMacPlatform();
  const drag = useWindowDrag();
  return (
    <header
      data-ql-titlebar=""
      className={`ql-chrome relative flex shrink-0 select-none items-stretch bg-panel text-paper ${
        mac ? "h-8" : "h-9"
      }`}
      {...drag}
    >
      <div
        className="relative z-10 flex min-w-0 items-center"
        style={{ paddingLeft: mac && sidebarCollapsed ? 96 : 12 }}
      >
        {menuSlot}
      </div>
      {doc && (
        <div
          className="pointer-events-none absolute inset-y-0 left-1/2 flex -translate-x-1/2 items-center justify-center"
          style={{ width: "min(42rem, 46vw)" }}
        >
          <span className="truncate text-xs font-medium text-muted" data-ql-window-title="">
            {compute && subscribeEdits && getEditSnapshot ? (
              <LiveTitle
                doc={doc}
                compute={compute}
                subscribeEdits={subscribeEdits}
                getEditSnapshot={getEditSnapshot}
              />
            ) : (
              title
            )}
          </span>
        </div>
      )}
      <div className="flex-1" />
      <div className="relative z-10 flex items-center" style={{ paddingRight: modeSlot ? 12 : 0 }}>
        {modeSlot}
      </div>
      <WindowControls />
    </header>
  );
});
