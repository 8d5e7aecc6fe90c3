import { useEffect, useRef, useState, type ReactNode } from "react";

/** How long a closing menu plays its exit before it is removed. */
export const MENU_EXIT_MS = 80;

/**
 * A menu panel over a transparent layer that covers the window; a press on the layer closes the menu
 * after its exit animation. Callers position the panel through `className`.
 */
export function PopoverMenu({
  onClose,
  className = "",
  children,
}: {
  onClose: () => void;
  className?: string;
  children: ReactNode;
}) {
  const [closing, setClosing] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const onCloseRef = useRef(onClose);
  useEffect(() => {
    onCloseRef.current = onClose;
  });
  useEffect(
    () => () => {
      if (timer.current !== null) clearTimeout(timer.current);
    },
    [],
  );
  const close = () => {
    if (timer.current !== null) return;
    setClosing(true);
    timer.current = setTimeout(() => {
      timer.current = null;
      onCloseRef.current();
    }, MENU_EXIT_MS);
  };
  return (
    <>
      <div className="fixed inset-0 z-40" data-ql-menu-layer="" onClick={close} aria-hidden="true" />
      <div
        role="menu"
        className={`ql-pop ql-pop-menu-tr z-50 rounded-lg border border-line bg-panel py-1 text-paper shadow-lg ${
          closing ? "ql-pop-exit" : ""
        } ${className}`}
      >
        {children}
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
