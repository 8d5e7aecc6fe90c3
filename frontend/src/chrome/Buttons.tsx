import type { ReactNode } from "react";

type IconButtonProps = {
  title: string;
  bordered?: boolean;
  onClick: () => void;
  children: ReactNode;
  className?: string;
};

// The title is the button's accessible name, native title and tooltip text.
function TooltipButton({
  title,
  bordered = false,
  onClick,
  children,
  className = "",
  side,
  shape,
  shellControl,
}: IconButtonProps & { side: "bottom" | "right"; shape: string; shellControl?: string }) {
  return (
    <button
      type="button"
      title={title}
      aria-label={title}
      data-ql-tooltip={title}
      data-ql-tooltip-side={side}
      data-ql-shell-control={shellControl}
      onClick={onClick}
      className={`ql-press ql-icon-tooltip relative inline-flex items-center justify-center rounded-md text-muted hover:bg-panel-2 hover:text-paper ${shape} ${
        bordered ? "border border-line" : ""
      } ${className}`}
    >
      {children}
    </button>
  );
}

/** A 28-pixel icon button with its tooltip below it. */
export function IconButton(props: IconButtonProps) {
  return <TooltipButton {...props} side="bottom" shape="h-7 min-w-7" />;
}

/** A 32 by 32 button for the collapsed rail, with its tooltip to the right. */
export function RailIconButton({ shellControl, ...props }: IconButtonProps & { shellControl: string }) {
  return <TooltipButton {...props} side="right" shape="h-8 w-8" shellControl={shellControl} />;
}

type BarButtonProps = {
  label: string;
  title?: string;
  pressed?: boolean;
  disabled?: boolean;
  onClick(): void;
  children: ReactNode;
  /** Size and spacing; the look of the states is the button's own. */
  className?: string;
};

/**
 * A text or glyph button of a bar that acts on the click, with a name apart from its title, optionally
 * a toggle (pressed). Document toolbars use `ToolbarButton`, which acts on the press.
 */
export function BarButton(props: BarButtonProps) {
  return (
    <button
      type="button"
      aria-label={props.label}
      title={props.title ?? props.label}
      aria-pressed={props.pressed}
      disabled={props.disabled}
      onClick={props.onClick}
      className={`ql-press inline-flex items-center justify-center rounded text-muted hover:bg-panel-2 hover:text-paper disabled:opacity-40 ${
        props.pressed ? "bg-panel-2 text-copper-hi" : ""
      } ${props.className ?? ""}`}
    >
      {props.children}
    </button>
  );
}
