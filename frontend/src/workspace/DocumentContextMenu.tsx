// The right-click menu of the document area: cut, copy, paste, select all and copy contents.

import { useEffect, useRef, useState, type RefObject } from "react";
import { placeMenu } from "../chrome/placeMenu";

const EDITABLE =
  '.cm-content, .ProseMirror, [contenteditable="true"], textarea, input:not([type="checkbox"]):not([type="radio"]):not([type="button"])';
const MENU_WIDTH = 176;
const MENU_HEIGHT = 260;

/** The editable element a right-click landed in, or null (inside `contenteditable="false"` is not editable). */
export function editableTargetOf(target: EventTarget | null): HTMLElement | null {
  const el = target as Element | null;
  if (!el || typeof el.closest !== "function") return null;
  const editable = el.closest<HTMLElement>(EDITABLE);
  if (!editable) return null;
  const locked = el.closest('[contenteditable="false"]');
  return locked && editable.contains(locked) ? null : editable;
}

/** Whether the window holds a selection of more than blank text. */
export function hasTextSelection(): boolean {
  const sel = window.getSelection();
  return !!sel && !sel.isCollapsed && sel.toString().trim() !== "";
}

type MenuState = { x: number; y: number; editable: HTMLElement | null; selection: boolean };

function selectAllIn(el: HTMLElement) {
  if (el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement) {
    el.focus();
    el.select();
    return;
  }
  el.focus();
  const range = document.createRange();
  range.selectNodeContents(el);
  const sel = window.getSelection();
  sel?.removeAllRanges();
  sel?.addRange(range);
}

// Paste through the view's own editing command (allowed by the view's clipboard setting); where the
// engine refuses it, the clipboard's text is inserted instead. A failure does nothing.
async function pasteInto(el: HTMLElement) {
  el.focus();
  try {
    if (document.execCommand("paste")) return;
  } catch {
    // fall through to the text
  }
  try {
    const text = await navigator.clipboard.readText();
    el.focus();
    if (text) document.execCommand("insertText", false, text);
  } catch {
    // nothing to paste
  }
}

export function DocumentContextMenu({
  plane,
  copyContents,
}: {
  plane: RefObject<HTMLElement | null>;
  /** Copies the active document's contents; absent when the active document is not text. */
  copyContents?: () => void;
}) {
  const [menu, setMenu] = useState<MenuState | null>(null);
  const panel = useRef<HTMLDivElement | null>(null);

  useEffect(() => {
    const el = plane.current;
    if (!el) return;
    const onContext = (e: MouseEvent) => {
      e.preventDefault();
      setMenu({
        x: e.clientX,
        y: e.clientY,
        editable: editableTargetOf(e.target),
        selection: hasTextSelection(),
      });
    };
    el.addEventListener("contextmenu", onContext);
    return () => el.removeEventListener("contextmenu", onContext);
  }, [plane]);

  useEffect(() => {
    if (!menu) return;
    const outside = (e: Event) => {
      if (panel.current && e.target instanceof Node && panel.current.contains(e.target)) return;
      setMenu(null);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      e.stopImmediatePropagation();
      setMenu(null);
    };
    window.addEventListener("mousedown", outside, true);
    window.addEventListener("contextmenu", outside, true);
    window.addEventListener("keydown", onKey, true);
    return () => {
      window.removeEventListener("mousedown", outside, true);
      window.removeEventListener("contextmenu", outside, true);
      window.removeEventListener("keydown", onKey, true);
    };
  }, [menu]);

  if (!menu) return null;
  const place = placeMenu(menu.x, menu.y, MENU_WIDTH, MENU_HEIGHT, window.innerWidth, window.innerHeight);
  const choose = (action: () => void) => () => {
    setMenu(null);
    action();
  };
  const { editable, selection } = menu;
  const item = (label: string, action: () => void, disabled = false) => (
    <button
      type="button"
      role="menuitem"
      disabled={disabled}
      // The press must not take the focus, or the selection it acts on would go with it.
      onMouseDown={(e) => e.preventDefault()}
      onClick={choose(action)}
      className="ql-press flex w-full px-3 py-1.5 text-left text-sm text-paper hover:bg-panel-2 disabled:opacity-40"
    >
      {label}
    </button>
  );
  return (
    <div
      ref={panel}
      role="menu"
      aria-label="Document actions"
      data-ql-document-menu=""
      className="fixed z-50 overflow-y-auto rounded-lg border border-line bg-panel py-1 shadow-lg"
      style={{ left: place.left, top: place.top, width: place.width, maxHeight: place.maxHeight }}
    >
      {editable && item("Cut", () => document.execCommand("cut"), !selection)}
      {item("Copy", () => document.execCommand("copy"), !selection)}
      {editable && item("Paste", () => void pasteInto(editable))}
      <div role="separator" className="my-1 h-px bg-line" />
      {item("Select all", () => {
        if (editable) selectAllIn(editable);
        else if (plane.current) {
          const range = document.createRange();
          range.selectNodeContents(plane.current);
          const sel = window.getSelection();
          sel?.removeAllRanges();
          sel?.addRange(range);
        }
      })}
      {copyContents && item("Copy contents", copyContents)}
    </div>
  );
}
