import type { MouseEvent, ReactNode } from "react";
import { closeWindow, isDesktopHost, minimizeWindow, toggleMaximizeWindow } from "../hostBridge";
import { isMacPlatform } from "./platform";

function Glyph({ children }: { children: ReactNode }) {
  return (
    <svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true" fill="none" stroke="currentColor">
      {children}
    </svg>
  );
}

function ControlButton({
  label,
  action,
  close = false,
  children,
}: {
  label: string;
  action: () => Promise<void>;
  close?: boolean;
  children: ReactNode;
}) {
  const onClick = (e: MouseEvent<HTMLButtonElement>) => {
    // The window keeps no focus ring on a button it was minimised or maximised from.
    e.currentTarget.blur();
    void action();
  };
  return (
    <button
      type="button"
      aria-label={label}
      title={label}
      data-ql-window-control={label.toLowerCase()}
      className={`tb-btn ${close ? "tb-close" : ""}`}
      onClick={onClick}
    >
      {children}
    </button>
  );
}

/** Minimise, maximise and close, drawn only inside the desktop host and not on a Mac. */
export function WindowControls() {
  if (!isDesktopHost() || isMacPlatform()) return null;
  return (
    <div className="flex h-full shrink-0 items-stretch" data-ql-window-controls="">
      <ControlButton label="Minimize" action={minimizeWindow}>
        <Glyph>
          <path d="M0 5.5h10" />
        </Glyph>
      </ControlButton>
      <ControlButton label="Maximize" action={toggleMaximizeWindow}>
        <Glyph>
          <rect x="0.5" y="0.5" width="9" height="9" />
        </Glyph>
      </ControlButton>
      <ControlButton label="Close" action={closeWindow} close>
        <Glyph>
          <path d="M0.5 0.5l9 9M9.5 0.5l-9 9" />
        </Glyph>
      </ControlButton>
    </div>
  );
}
