import type { ReactNode } from "react";

type IconButtonProps = {
  title: string;
  bordered?: boolean;
  onClick: () => void;
  children: ReactNode;
  className?: string;
};

/** A 28-pixel icon button whose title is its accessible name, native title and tooltip (drawn below). */
export function IconButton({ title, bordered = false, onClick, children, className = "" }: IconButtonProps) {
  return (
    <button
      type="button"
      title={title}
      aria-label={title}
      data-ql-tooltip={title}
      data-ql-tooltip-side="bottom"
      onClick={onClick}
      className={`ql-press ql-icon-tooltip relative inline-flex h-7 min-w-7 items-center justify-center rounded-md text-muted hover:bg-panel-2 hover:text-paper ${
        bordered ? "border border-line" : ""
      } ${className}`}
    >
      {children}
    </button>
  );
}

/** A 32 by 32 button for the collapsed rail, with its tooltip to the right. */
export function RailIconButton({
  title,
  bordered = false,
  onClick,
  children,
  className = "",
  shellControl,
}: IconButtonProps & { shellControl: string }) {
  return (
    <button
      type="button"
      title={title}
      aria-label={title}
      data-ql-tooltip={title}
      data-ql-tooltip-side="right"
      data-ql-shell-control={shellControl}
      onClick={onClick}
      className={`ql-press ql-icon-tooltip relative inline-flex h-8 w-8 items-center justify-center rounded-md text-muted hover:bg-panel-2 hover:text-paper ${
        bordered ? "border border-line" : ""
      } ${className}`}
    >
      {children}
    </button>
  );
}
