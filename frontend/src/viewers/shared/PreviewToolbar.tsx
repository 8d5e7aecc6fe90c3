// The bar above a preview (an HTML page or a live web page): history, the address (a click copies it),
// reload, the viewport widths and one trailing toggle of the viewer's own.

import { useEffect, useRef, useState, type ReactNode } from "react";
import type { PreviewViewport } from "./previewViewport";

export type PreviewToolbarTrailing = { label: string; ariaLabel: string; active?: boolean; onClick(): void };

export type PreviewToolbarProps = {
  address: string;
  dirty?: boolean;
  viewport: PreviewViewport;
  onViewport(viewport: PreviewViewport): void;
  onReload(): void;
  canGoBack?: boolean;
  canGoForward?: boolean;
  onBack?(): void;
  onForward?(): void;
  trailing?: PreviewToolbarTrailing;
};

export const COPIED_MS = 1200;

const VIEWPORTS: { key: PreviewViewport; label: string }[] = [
  { key: "desktop", label: "Desktop" },
  { key: "tablet", label: "Tablet" },
  { key: "mobile", label: "Mobile" },
];

function Icon({ d }: { d: string }) {
  return (
    <svg
      viewBox="0 0 16 16"
      width="14"
      height="14"
      fill="none"
      stroke="currentColor"
      strokeWidth="1.5"
      aria-hidden="true"
    >
      <path d={d} strokeLinecap="round" strokeLinejoin="round" />
    </svg>
  );
}

const RELOAD = "M13 8a5 5 0 1 1-1.5-3.5M13 2.5V5h-2.5";

function ToolButton(props: {
  label: string;
  onClick(): void;
  disabled?: boolean;
  pressed?: boolean;
  className?: string;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      title={props.label}
      aria-label={props.label}
      aria-pressed={props.pressed}
      disabled={props.disabled}
      onClick={props.onClick}
      className={`ql-press inline-flex h-7 min-w-7 items-center justify-center rounded-md px-1.5 text-xs text-muted hover:bg-panel-2 hover:text-paper disabled:opacity-40 ${
        props.pressed ? "bg-panel-2 text-paper" : ""
      } ${props.className ?? ""}`}
    >
      {props.children}
    </button>
  );
}

export function PreviewToolbar(props: PreviewToolbarProps) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(props.address);
    } catch {
      return;
    }
    setCopied(true);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(false), COPIED_MS);
  };
  const history = props.onBack && props.onForward;
  return (
    <div
      className="flex h-9 shrink-0 items-center gap-1 border-b border-line bg-panel px-2"
      data-ql-preview-toolbar=""
    >
      {history && (
        <>
          <ToolButton label="Back" onClick={props.onBack!} disabled={!props.canGoBack}>
            <Icon d="M10 3L5 8l5 5" />
          </ToolButton>
          <ToolButton label="Forward" onClick={props.onForward!} disabled={!props.canGoForward}>
            <Icon d="M6 3l5 5-5 5" />
          </ToolButton>
        </>
      )}
      <div className="hidden min-w-0 flex-1 items-center rounded-md border border-line md:flex">
        <button
          type="button"
          title={`${props.address}\n(click to copy)`}
          onClick={() => void copy()}
          className="min-w-0 flex-1 truncate px-2 py-1 text-left font-mono text-xs text-muted hover:text-paper"
          data-ql-preview-address=""
        >
          {copied ? "Copied" : `${props.address}${props.dirty ? " *" : ""}`}
        </button>
        <ToolButton label="Reload preview" onClick={props.onReload}>
          <Icon d={RELOAD} />
        </ToolButton>
      </div>
      <div className="flex-1 md:hidden" />
      <ToolButton label="Reload preview" onClick={props.onReload} className="md:hidden">
        <Icon d={RELOAD} />
      </ToolButton>
      <div role="group" aria-label="Preview viewport" className="flex items-center gap-0.5">
        {VIEWPORTS.map((v) => (
          <ToolButton
            key={v.key}
            label={v.label}
            pressed={props.viewport === v.key}
            onClick={() => props.onViewport(v.key)}
          >
            {v.label}
          </ToolButton>
        ))}
      </div>
      {props.trailing && (
        <ToolButton
          label={props.trailing.ariaLabel}
          pressed={props.trailing.active ?? false}
          onClick={props.trailing.onClick}
        >
          {props.trailing.label}
        </ToolButton>
      )}
    </div>
  );
}
