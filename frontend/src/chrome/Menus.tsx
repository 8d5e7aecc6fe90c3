import { useEffect, useRef, useState, type CSSProperties, type ReactNode, type RefObject } from "react";

/** How long a closing menu plays its exit before it is removed. */
export const MENU_EXIT_MS = 80;

/**
 * The keyboard side of a pop-over: it takes the focus when it opens (its first control), Escape
 * closes it without reaching the window's own handlers, and when it goes the focus returns to what
 * held it before (the button that opened it), unless the user has moved on to something else meanwhile
 * (a dialog one of its items opened).
 */
export function usePopoverFocus(panel: RefObject<HTMLElement | null>, close: () => void): void {
  const closeRef = useRef(close);
  useEffect(() => {
    closeRef.current = close;
  });
  useEffect(() => {
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const first = panel.current?.querySelector<HTMLElement>(
      "button:not([disabled]),[tabindex]:not([tabindex='-1'])",
    );
    // A pop-over with nothing to press ("Nothing yet.") holds the focus itself, so Escape reaches it.
    (first ?? panel.current)?.focus();
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      e.stopPropagation();
      closeRef.current();
    };
    document.addEventListener("keydown", onKey, true);
    const el = panel.current;
    return () => {
      document.removeEventListener("keydown", onKey, true);
      const now = document.activeElement;
      const focusLeft = !now || now === document.body || (el !== null && el.contains(now));
      if (opener && opener.isConnected && focusLeft) opener.focus();
    };
  }, [panel]);
}

/**
 * A menu panel over a transparent layer that covers the window; a click or right-click on the layer
 * closes the menu after its exit animation. Callers position the panel through `className` or
 * `style`; children given as a function receive that same closing step, for items that close the
 * menu once their action is done.
 */
export function PopoverMenu({
  onClose,
  className = "",
  style,
  label,
  children,
}: {
  onClose: () => void;
  className?: string;
  style?: CSSProperties;
  label?: string;
  children: ReactNode | ((close: () => void) => ReactNode);
}) {
  const [closing, setClosing] = useState(false);
  const onCloseRef = useRef(onClose);
  useEffect(() => {
    onCloseRef.current = onClose;
  });
  // The exit plays once; the menu goes when it has.
  useEffect(() => {
    if (!closing) return;
    const timer = setTimeout(() => onCloseRef.current(), MENU_EXIT_MS);
    return () => clearTimeout(timer);
  }, [closing]);
  const close = () => setClosing(true);
  const panel = useRef<HTMLDivElement | null>(null);
  usePopoverFocus(panel, close);
  return (
    <>
      <div
        className="fixed inset-0 z-40"
        data-ql-menu-layer=""
        onClick={close}
        onContextMenu={(e) => {
          e.preventDefault();
          close();
        }}
        aria-hidden="true"
      />
      <div
        ref={panel}
        tabIndex={-1}
        role="menu"
        aria-label={label}
        style={style}
        className={`ql-pop ql-pop-menu-tr z-50 rounded-lg border border-line bg-panel py-1 text-paper shadow-lg ${
          closing ? "ql-pop-exit" : ""
        } ${className}`}
      >
        {typeof children === "function" ? children(close) : children}
      </div>
    </>
  );
}

export function MenuItem({
  onClick,
  children,
  compact = false,
  title,
  disabled = false,
}: {
  onClick: () => void;
  children: ReactNode;
  compact?: boolean;
  title?: string;
  disabled?: boolean;
}) {
  return (
    <button
      type="button"
      role="menuitem"
      title={title}
      disabled={disabled}
      onClick={onClick}
      className={`ql-press flex w-full items-center gap-2 text-left text-paper hover:bg-panel-2 disabled:opacity-40 ${
        compact ? "px-2 py-1 text-xs" : "px-3 py-1.5 text-sm"
      }`}
    >
      {children}
    </button>
  );
}

export function MenuSeparator() {
  return <div role="separator" className="my-1 h-px bg-line" />;
}
