// The menu a right click in the HTML frame opens (the browser's own menu cannot see into the frame).

import { useEffect } from "react";
import { placeMenu } from "../../chrome/placeMenu";
import { MenuItem, MenuSeparator } from "../../chrome/Menus";
import { openDevtools } from "../../hostBridge";
import type { InspectTarget } from "./htmlFrameProtocol";

export const INSPECT_MENU_WIDTH = 176;
export const INSPECT_MENU_HEIGHT = 260;

export type InspectMenuState = { x: number; y: number; target: InspectTarget };

function copy(text: string | undefined): void {
  if (!text) return;
  // A failed copy changes nothing and is not worth a word.
  void navigator.clipboard?.writeText(text).catch(() => {});
}

/** Where the menu goes: near the pointer, kept clear of the window's edges. */
export function inspectMenuPlacement(x: number, y: number, width: number, height: number) {
  const cx = Math.min(Math.max(x, 8), width - 140);
  const cy = Math.min(Math.max(y, 8), height - 64);
  return placeMenu(cx, cy, INSPECT_MENU_WIDTH, INSPECT_MENU_HEIGHT, width, height);
}

export function HtmlInspectMenu(props: {
  menu: InspectMenuState;
  onClose(): void;
  onOpenLinkTab(href: string): void;
  onViewSource(target: InspectTarget): void;
}) {
  const { menu, onClose } = props;
  const { target } = menu;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      e.stopPropagation();
      onClose();
    };
    window.addEventListener("keydown", onKey, true);
    window.addEventListener("resize", onClose);
    return () => {
      window.removeEventListener("keydown", onKey, true);
      window.removeEventListener("resize", onClose);
    };
  }, [onClose]);
  const place = inspectMenuPlacement(menu.x, menu.y, window.innerWidth, window.innerHeight);
  const act = (fn: () => void) => () => {
    onClose();
    fn();
  };
  return (
    <>
      <button
        type="button"
        aria-label="Close HTML context menu"
        className="fixed inset-0 z-40 cursor-default bg-transparent"
        onClick={onClose}
        onContextMenu={(e) => {
          e.preventDefault();
          onClose();
        }}
      />
      <div
        role="menu"
        data-ql-html-inspect-menu=""
        className="fixed z-50 overflow-auto rounded-lg border border-line bg-panel py-1 text-paper shadow-lg"
        style={{ left: place.left, top: place.top, width: place.width, maxHeight: place.maxHeight }}
      >
        <MenuItem onClick={act(() => copy(target.selectedText || target.text))}>Copy</MenuItem>
        {target.href && (
          <>
            <MenuItem onClick={act(() => props.onOpenLinkTab(target.href!))}>Open link in new tab</MenuItem>
            <MenuItem onClick={act(() => copy(target.href))}>Copy link address</MenuItem>
          </>
        )}
        {target.src && <MenuItem onClick={act(() => copy(target.src))}>Copy image address</MenuItem>}
        <MenuSeparator />
        <MenuItem onClick={act(() => props.onViewSource(target))}>View source</MenuItem>
        <MenuItem onClick={act(() => void openDevtools())}>Open DevTools</MenuItem>
      </div>
    </>
  );
}
