// The panels of the edit tools: crop, adjust, text and export size.

import { useEffect, useState } from "react";
import { listSystemFonts } from "../../hostBridge";
import { CROP_ASPECTS, type CropAspectId } from "./cropMath";
import { parseSizeEntry, RESIZE_LIMITS } from "./exportSize";
import type { ImageAdjustments, ImageResize, ResizeMode, TextOverlay } from "./imageEdit";
import { fontChoices, fontStackFor, isAppFont, systemFontOptions } from "./imageFonts";
import { MAX_TEXT_SIZE, MIN_TEXT_SIZE } from "./textLayers";
import { ToolbarButton } from "../../chrome/Toolbar";

const panelClass = "flex flex-wrap items-center gap-2 border-b border-line px-2 py-1 text-[12px]";
const fieldClass = "h-7 rounded-md border border-line bg-panel px-1 text-[12px]";

// ---- crop

export function CropPanel(p: {
  aspect: CropAspectId;
  hasCrop: boolean;
  onAspect(id: CropAspectId): void;
  onApply(): void;
  onCancel(): void;
  onClear(): void;
}) {
  return (
    <div className={panelClass} data-ql-image-panel="crop">
      <select
        aria-label="aspect"
        title="aspect"
        value={p.aspect}
        onChange={(e) => p.onAspect(e.target.value as CropAspectId)}
        className={fieldClass}
      >
        {CROP_ASPECTS.map((a) => (
          <option key={a.id} value={a.id}>
            {a.label}
          </option>
        ))}
      </select>
      <ToolbarButton label="apply" title="Apply crop" onRun={p.onApply} />
      <ToolbarButton label="cancel" title="Cancel crop" onRun={p.onCancel} />
      <ToolbarButton label="clear" title="Clear crop" onRun={p.onClear} disabled={!p.hasCrop} />
    </div>
  );
}

// ---- adjust

export const ADJUST_SLIDERS: readonly {
  key: keyof ImageAdjustments;
  label: string;
  min: number;
  max: number;
  step: number;
}[] = [
  { key: "brightness", label: "brightness", min: 0, max: 200, step: 1 },
  { key: "contrast", label: "contrast", min: 0, max: 200, step: 1 },
  { key: "saturation", label: "saturation", min: 0, max: 200, step: 1 },
  { key: "hue", label: "hue", min: -180, max: 180, step: 1 },
  { key: "grayscale", label: "gray", min: 0, max: 100, step: 1 },
  { key: "sepia", label: "sepia", min: 0, max: 100, step: 1 },
  { key: "blur", label: "blur", min: 0, max: 8, step: 0.25 },
];

export function AdjustPanel(p: {
  adjustments: ImageAdjustments;
  onAdjust(key: keyof ImageAdjustments, value: number): void;
  /** A slider was let go: its next change starts a new undo step. */
  onSettle(): void;
}) {
  return (
    <div className={panelClass} data-ql-image-panel="adjust">
      {ADJUST_SLIDERS.map((s) => (
        <label key={s.key} className="flex items-center gap-1">
          <span>{s.label}</span>
          <input
            type="range"
            aria-label={s.label}
            min={s.min}
            max={s.max}
            step={s.step}
            value={p.adjustments[s.key]}
            onChange={(e) => p.onAdjust(s.key, Number(e.target.value))}
            onPointerUp={p.onSettle}
            onKeyUp={p.onSettle}
            onBlur={p.onSettle}
            className="w-24"
          />
          <span className="w-8 tabular-nums text-muted">{Math.round(p.adjustments[s.key])}</span>
        </label>
      ))}
    </div>
  );
}

// ---- text

type FontList = { state: "loading" } | { state: "failed" } | { state: "ready"; families: string[] };

// Installed fonts are listed once per session.
let systemFonts: Promise<string[]> | null = null;

function loadSystemFonts(): Promise<string[]> {
  systemFonts ??= listSystemFonts();
  systemFonts.catch(() => (systemFonts = null));
  return systemFonts;
}

function useSystemFonts(): FontList {
  const [list, setList] = useState<FontList>({ state: "loading" });
  useEffect(() => {
    let live = true;
    loadSystemFonts().then(
      (families) => live && setList({ state: "ready", families }),
      () => live && setList({ state: "failed" }),
    );
    return () => {
      live = false;
    };
  }, []);
  return list;
}

export function systemFontsLabel(list: FontList): string {
  if (list.state === "loading") return "loading...";
  if (list.state === "failed") return "unavailable";
  return list.families.length ? "System fonts" : "System";
}

/** A number field whose value counts only when Enter is pressed or it loses focus, and only when valid. */
function CommittedNumber(p: {
  value: number;
  label: string;
  min: number;
  max: number;
  disabled?: boolean;
  parse(text: string): number | null;
  onCommit(value: number): void;
}) {
  // The typed text stands until it is taken or the value changes from elsewhere.
  const [draft, setDraft] = useState({ for: p.value, text: String(p.value) });
  const text = draft.for === p.value ? draft.text : String(p.value);
  const setText = (t: string) => setDraft({ for: p.value, text: t });
  const commit = () => {
    const v = p.parse(text);
    if (v === null || v === p.value) setText(String(p.value));
    else p.onCommit(v);
  };
  return (
    <input
      type="number"
      aria-label={p.label}
      title={p.label}
      min={p.min}
      max={p.max}
      disabled={p.disabled}
      value={text}
      onChange={(e) => setText(e.target.value)}
      onBlur={commit}
      onKeyDown={(e) => {
        if (e.key === "Enter") commit();
      }}
      className={`${fieldClass} w-20`}
    />
  );
}

export function parseTextSize(text: string): number | null {
  const n = Number(text.trim());
  if (text.trim() === "" || !Number.isFinite(n) || n <= 0) return null;
  return Math.min(MAX_TEXT_SIZE, Math.max(MIN_TEXT_SIZE, Math.round(n)));
}

export function TextPanel(p: {
  layer: TextOverlay | null;
  /** The layer's text as typed so far, when it has not reached the edit yet. */
  typed?: string | null;
  onAdd(): void;
  /** A key typed into the text field: the whole text as it now stands. */
  onType(text: string): void;
  /** The text field was left or Enter pressed: what was typed is taken now. */
  onTypingDone(): void;
  onPatch(patch: Partial<TextOverlay>): void;
  onDelete(): void;
}) {
  const fonts = useSystemFonts();
  const layer = p.layer;
  const off = !layer;
  const family = layer?.fontFamily ?? "";
  const installed = fonts.state === "ready" ? systemFontOptions(fonts.families, layer ? family : null) : [];
  return (
    <div className={panelClass} data-ql-image-panel="text">
      <ToolbarButton label="add" title="Add text" onRun={p.onAdd} />
      <input
        type="text"
        aria-label="Text"
        placeholder="select text"
        disabled={off}
        value={p.typed ?? layer?.text ?? ""}
        onChange={(e) => p.onType(e.target.value)}
        onBlur={p.onTypingDone}
        onKeyDown={(e) => {
          if (e.key === "Enter") p.onTypingDone();
        }}
        className={`${fieldClass} w-44`}
      />
      <select
        aria-label="font"
        title="Quillet fonts"
        disabled={off}
        value={isAppFont(family) ? family : ""}
        onChange={(e) => e.target.value && p.onPatch({ fontFamily: e.target.value })}
        className={fieldClass}
      >
        <option value="">Quillet</option>
        {fontChoices.map((f) => (
          <option key={f.id} value={f.id} style={{ fontFamily: f.stack }}>
            {f.name}
          </option>
        ))}
      </select>
      <select
        aria-label="system"
        title="Installed system fonts"
        disabled={off}
        value={!isAppFont(family) && layer ? family : ""}
        onChange={(e) => e.target.value && p.onPatch({ fontFamily: e.target.value })}
        className={`${fieldClass} max-w-40`}
      >
        <option value="">{systemFontsLabel(fonts)}</option>
        {installed.map((f) => (
          <option key={f} value={f} style={{ fontFamily: fontStackFor(f) }}>
            {f}
          </option>
        ))}
      </select>
      <input
        type="color"
        aria-label="Text color"
        title="Text color"
        disabled={off}
        value={/^#[0-9a-f]{6}$/i.test(layer?.color ?? "") ? layer?.color : "#ffffff"}
        onChange={(e) => p.onPatch({ color: e.target.value })}
        className="h-7 w-8"
      />
      <CommittedNumber
        label="Text size"
        value={layer?.size ?? 56}
        min={MIN_TEXT_SIZE}
        max={MAX_TEXT_SIZE}
        disabled={off}
        parse={parseTextSize}
        onCommit={(size) => p.onPatch({ size })}
      />
      <ToolbarButton
        label="B"
        title="Bold"
        bold
        active={!!layer?.bold}
        disabled={off}
        onRun={() => p.onPatch({ bold: !layer?.bold })}
      />
      <ToolbarButton label="delete" title="Delete text" disabled={off} onRun={p.onDelete} />
    </div>
  );
}

// ---- export size

export function SizePanel(p: { resize: ImageResize; onResize(r: ImageResize): void }) {
  const r = p.resize;
  const mode = r.mode;
  return (
    <div className={panelClass} data-ql-image-panel="resize">
      <select
        aria-label="Export size mode"
        value={mode}
        onChange={(e) => {
          const m = e.target.value as ResizeMode;
          p.onResize(m === "original" ? { mode: m } : { mode: m, value: RESIZE_LIMITS[m].start });
        }}
        className={fieldClass}
      >
        <option value="original">original</option>
        <option value="percent">percent</option>
        <option value="width">width</option>
        <option value="height">height</option>
      </select>
      {r.mode !== "original" && (
        <CommittedNumber
          label="Export size value"
          value={r.value}
          min={RESIZE_LIMITS[r.mode].min}
          max={RESIZE_LIMITS[r.mode].max}
          parse={(t) => parseSizeEntry(t, r.mode)}
          onCommit={(value) => p.onResize({ mode: r.mode, value })}
        />
      )}
      <span className="text-muted">applied on Save / Save As</span>
    </div>
  );
}
