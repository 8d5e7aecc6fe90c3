// The image viewer's toolbar: view controls, the edit tools, the turns and flips, and undo, redo and
// reset. Buttons act on the press, so the stage keeps its focus.

import { ToolbarButton, ToolbarSeparator } from "../../chrome/Toolbar";
import { ZOOM_PRESETS } from "./viewMath";

export type ImageTool = "view" | "crop" | "adjust" | "text" | "resize";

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
      <ToolbarButton
        label="fit"
        title="Fit to window"
        onRun={p.onFit}
        active={p.mode === "fit"}
        disabled={off}
      />
      <ToolbarButton
        label="100%"
        title="Actual size"
        onRun={p.onActual}
        active={p.mode === "actual" && p.zoom === 1}
        disabled={off}
      />
      <ToolbarButton label="-" title="Zoom out" onRun={p.onZoomOut} disabled={off} />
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
      <ToolbarButton label="+" title="Zoom in" onRun={p.onZoomIn} disabled={off} />
      <ToolbarSeparator />
      <ToolbarButton
        label="crop"
        title="Crop"
        onRun={tool("crop")}
        active={p.tool === "crop"}
        disabled={editOff}
      />
      <ToolbarButton
        label="adjust"
        title="Adjust"
        onRun={tool("adjust")}
        active={p.tool === "adjust"}
        disabled={editOff}
      />
      <ToolbarButton
        label="text"
        title="Add text"
        onRun={tool("text")}
        active={p.tool === "text"}
        disabled={editOff}
      />
      <ToolbarButton
        label="size"
        title="Export size"
        onRun={tool("resize")}
        active={p.tool === "resize"}
        disabled={editOff}
      />
      <ToolbarSeparator />
      <ToolbarButton label="↺" title="Rotate left" onRun={() => p.onRotate(-90)} disabled={editOff} />
      <ToolbarButton label="↻" title="Rotate right" onRun={() => p.onRotate(90)} disabled={editOff} />
      <ToolbarButton label="H↔" title="Flip horizontal" onRun={() => p.onFlip("x")} disabled={editOff} />
      <ToolbarButton label="V↕" title="Flip vertical" onRun={() => p.onFlip("y")} disabled={editOff} />
      <ToolbarSeparator />
      <ToolbarButton label="undo" title="Undo last edit" onRun={p.onUndo} disabled={editOff || !p.canUndo} />
      <ToolbarButton label="redo" title="Redo edit" onRun={p.onRedo} disabled={editOff || !p.canRedo} />
      <ToolbarButton
        label="reset"
        title="Reset edits and view"
        onRun={p.onReset}
        active={p.edited}
        disabled={off}
      />
    </div>
  );
}
