// The image viewer's toolbar: view controls, the edit tools, the turns and flips, and undo, redo and
// reset. Buttons act on the press, so the stage keeps its focus.

import type { ReactNode } from "react";
import { ZOOM_PRESETS } from "./viewMath";

export type ImageTool = "view" | "crop" | "adjust" | "text" | "resize";

type ToolButtonProps = {
  label: ReactNode;
  title: string;
  onRun(): void;
  active?: boolean;
  disabled?: boolean;
  bold?: boolean;
};

export function ToolButton({
  label,
  title,
  onRun,
  active = false,
  disabled = false,
  bold = false,
}: ToolButtonProps) {
  return (
    <button
      type="button"
      title={title}
      aria-label={title}
      aria-pressed={active}
      disabled={disabled}
      onMouseDown={(e) => {
        e.preventDefault();
        if (!disabled && e.button === 0) onRun();
      }}
      onKeyDown={(e) => {
        if (e.key === "Enter" || e.key === " ") {
          e.preventDefault();
          if (!disabled) onRun();
        }
      }}
      className={`ql-image-tool h-7 min-w-7 rounded-md px-1.5 text-[12px] ${bold ? "font-bold" : ""} ${
        active
          ? "border border-copper bg-copper/15 text-copper-hi"
          : "border border-transparent hover:border-line"
      } ${disabled ? "cursor-not-allowed opacity-35" : ""}`}
    >
      {label}
    </button>
  );
}

export function ToolSeparator() {
  return <span aria-hidden className="mx-1 inline-block h-5 w-px bg-line" />;
}

export type ImageToolbarProps = {
  ready: boolean;
  editable: boolean;
  mode: "fit" | "actual" | "free";
  zoom: number;
  tool: ImageTool;
  edited: boolean;
  canUndo: boolean;
  canRedo: boolean;
  onFit(): void;
  onActual(): void;
  onZoomOut(): void;
  onZoomIn(): void;
  onZoomPercent(percent: number): void;
  onTool(tool: ImageTool): void;
  onRotate(by: 90 | -90): void;
  onFlip(axis: "x" | "y"): void;
  onUndo(): void;
  onRedo(): void;
  onReset(): void;
};

export function ImageToolbar(p: ImageToolbarProps) {
  const off = !p.ready;
  const editOff = off || !p.editable;
  const percent = Math.round(p.zoom * 100);
  const presets: number[] = ZOOM_PRESETS.includes(percent as (typeof ZOOM_PRESETS)[number])
    ? [...ZOOM_PRESETS]
    : [...ZOOM_PRESETS, percent].sort((a, b) => a - b);
  const tool = (t: ImageTool) => () => p.onTool(p.tool === t ? "view" : t);
  return (
    <div className="flex flex-wrap items-center gap-0.5 border-b border-line px-2 py-1" data-ql-image-toolbar>
      <ToolButton
        label="fit"
        title="Fit to window"
        onRun={p.onFit}
        active={p.mode === "fit"}
        disabled={off}
      />
      <ToolButton
        label="100%"
        title="Actual size"
        onRun={p.onActual}
        active={p.mode === "actual" && p.zoom === 1}
        disabled={off}
      />
      <ToolButton label="-" title="Zoom out" onRun={p.onZoomOut} disabled={off} />
      <select
        aria-label="Zoom percent"
        title={`Zoom ${percent}%`}
        disabled={off}
        value={percent}
        onChange={(e) => p.onZoomPercent(Number(e.target.value))}
        className="h-7 rounded-md border border-line bg-panel px-1 text-[12px]"
      >
        {presets.map((v) => (
          <option key={v} value={v}>{`${v}%`}</option>
        ))}
      </select>
      <ToolButton label="+" title="Zoom in" onRun={p.onZoomIn} disabled={off} />
      <ToolSeparator />
      <ToolButton
        label="crop"
        title="Crop"
        onRun={tool("crop")}
        active={p.tool === "crop"}
        disabled={editOff}
      />
      <ToolButton
        label="adjust"
        title="Adjust"
        onRun={tool("adjust")}
        active={p.tool === "adjust"}
        disabled={editOff}
      />
      <ToolButton
        label="text"
        title="Add text"
        onRun={tool("text")}
        active={p.tool === "text"}
        disabled={editOff}
      />
      <ToolButton
        label="size"
        title="Export size"
        onRun={tool("resize")}
        active={p.tool === "resize"}
        disabled={editOff}
      />
      <ToolSeparator />
      <ToolButton label="↺" title="Rotate left" onRun={() => p.onRotate(-90)} disabled={editOff} />
      <ToolButton label="↻" title="Rotate right" onRun={() => p.onRotate(90)} disabled={editOff} />
      <ToolButton label="H↔" title="Flip horizontal" onRun={() => p.onFlip("x")} disabled={editOff} />
      <ToolButton label="V↕" title="Flip vertical" onRun={() => p.onFlip("y")} disabled={editOff} />
      <ToolSeparator />
      <ToolButton label="undo" title="Undo last edit" onRun={p.onUndo} disabled={editOff || !p.canUndo} />
      <ToolButton label="redo" title="Redo edit" onRun={p.onRedo} disabled={editOff || !p.canRedo} />
      <ToolButton
        label="reset"
        title="Reset edits and view"
        onRun={p.onReset}
        active={p.edited}
        disabled={off}
      />
    </div>
  );
}
