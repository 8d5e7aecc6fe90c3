// The dimmed, focus-trapping frame every dialog of the program sits in, and whether one is open (while
// one is, the window's own shortcuts leave the documents behind it alone).

import { useEffect, useRef, useState, type CSSProperties, type ReactNode } from "react";

const FOCUSABLE =
  'a[href],button:not([disabled]),input:not([disabled]),select:not([disabled]),textarea:not([disabled]),[tabindex]:not([tabindex="-1"])';
const CLOSE_MS = 80;

// How many modal frames are open now. While any is, the dialog owns the keyboard: the window's own
// shortcuts leave the documents behind it alone.
let openModals = 0;

/** Whether a modal frame is open. */
export function isModalOpen(): boolean {
  return openModals > 0;
}

export type ModalProps = {
  label: string;
  onClose(): void;
  width?: number;
  align?: "center" | "top";
  autoFocus?: boolean;
  role?: "dialog" | "alertdialog";
  /** Distance of a top-aligned frame from the window's top, as a CSS length (default 6rem). */
  top?: string;
  /** Replaces the frame's padding and its height rules. */
  panelClassName?: string;
  panelStyle?: CSSProperties;
  /** The dimmed backdrop's accessible name, where a press on it is a way out worth naming. */
  backdropLabel?: string;
  children: ReactNode;
};

/** A dimmed, focus-trapping frame; Escape or a click on the backdrop closes it after a short fade. */
export function Modal({
  label,
  onClose,
  width = 440,
  align = "center",
  autoFocus = true,
  role = "dialog",
  top,
  panelClassName = "p-5",
  panelStyle,
  backdropLabel,
  children,
}: ModalProps) {
  const panel = useRef<HTMLDivElement | null>(null);
  const [closing, setClosing] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const onCloseRef = useRef(onClose);
  useEffect(() => {
    onCloseRef.current = onClose;
  });

  useEffect(() => {
    openModals += 1;
    return () => {
      openModals -= 1;
    };
  }, []);

  useEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    if (autoFocus) panel.current?.querySelector<HTMLElement>(FOCUSABLE)?.focus();
    return () => {
      if (timer.current) clearTimeout(timer.current);
      before?.focus?.();
    };
  }, [autoFocus]);

  const close = () => {
    if (timer.current) return;
    setClosing(true);
    timer.current = setTimeout(() => onCloseRef.current(), CLOSE_MS);
  };

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.preventDefault();
        e.stopImmediatePropagation();
        close();
      } else if (e.key === "Tab" && panel.current) {
        const items = [...panel.current.querySelectorAll<HTMLElement>(FOCUSABLE)];
        if (items.length === 0) return;
        const first = items[0];
        const last = items[items.length - 1];
        if (e.shiftKey && document.activeElement === first) {
          e.preventDefault();
          last.focus();
        } else if (!e.shiftKey && document.activeElement === last) {
          e.preventDefault();
          first.focus();
        }
      }
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  });

  return (
    <div
      className={`ql-modal-backdrop fixed inset-0 z-50 flex justify-center ${align === "top" ? "items-start" : "items-center"}`}
      style={{
        opacity: closing ? 0 : 1,
        transition: `opacity ${CLOSE_MS}ms`,
        paddingTop: align === "top" ? (top ?? "6rem") : undefined,
      }}
      aria-label={backdropLabel}
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) close();
      }}
    >
      <div
        ref={panel}
        role={role}
        aria-modal="true"
        aria-label={label}
        className={`ql-modal rounded-lg shadow-xl ${panelClassName}`}
        style={{
          width,
          maxWidth: "calc(100vw - 2rem)",
          background: "var(--panel)",
          color: "var(--paper)",
          ...panelStyle,
        }}
      >
        {children}
      </div>
    </div>
  );
}
