import { useEffect, useRef, useState, type CSSProperties, type ReactNode } from "react";

/** How long a closing menu plays its exit before it is removed. */
export const MENU_EXIT_MS = 80;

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
