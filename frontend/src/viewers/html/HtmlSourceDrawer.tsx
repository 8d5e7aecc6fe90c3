// The page's HTML beside the preview, in the source editor: edits rebuild the preview (style edits go
// in live), and an inspected element is looked up and selected here.

import { useRef, type ReactNode } from "react";
import type { EditorView } from "@codemirror/view";
import { baseName } from "../../hostBridge";
import type { SearchProvider } from "../shared/search";
import { TextEditor, type EditorViewState } from "../text/TextEditor";
import { loadLanguageModes } from "../text/editorExtensions";

// The drawer's syntax mode loads with the drawer, so the editor has it when it first opens.
void loadLanguageModes().catch(() => {});

export const DRAWER_MIN_WIDTH = 280;
export const PREVIEW_MIN_WIDTH = 360;

/** The drawer's width while its separator is dragged to `pointerX` in an area of that right edge and width. */
export function drawerWidthFor(pointerX: number, areaRight: number, areaWidth: number): number {
  const max = Math.max(DRAWER_MIN_WIDTH, areaWidth - PREVIEW_MIN_WIDTH);
  return Math.min(max, Math.max(DRAWER_MIN_WIDTH, areaRight - pointerX));
}

function DrawerButton(props: {
  label: string;
  title: string;
  onClick(): void;
  disabled?: boolean;
  highlighted?: boolean;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      aria-label={props.label}
      title={props.title}
      disabled={props.disabled}
      onClick={props.onClick}
      className={`ql-press inline-flex h-7 items-center rounded-md px-2 text-xs hover:bg-panel-2 disabled:opacity-40 ${
        props.highlighted ? "text-copper" : "text-muted"
      }`}
    >
      {props.children}
    </button>
  );
}

export type HtmlSourceDrawerProps = {
  page: string;
  text: string;
  loaded: boolean;
  dirty: boolean;
  width: number;
  fullscreen: boolean;
  active: boolean;
  viewState: EditorViewState | null;
  findBar?: ReactNode;
  registerSearchProvider?(provider: SearchProvider | null): void;
  onChange(text: string): void;
  onSave(): void;
  /** Ctrl+S in the editor: the tab's Save command, which asks first when several pages are edited. */
  onSaveKey(): void;
  onDiscard(): void;
  onToggleFullscreen(): void;
  onViewStateChange(state: EditorViewState): void;
  onEditorReady(editor: EditorView | null): void;
  onResize(width: number): void;
  areaRef: React.RefObject<HTMLElement | null>;
};

export function HtmlSourceDrawer(p: HtmlSourceDrawerProps) {
  const frame = useRef<number | null>(null);
  const startDrag = (e: React.PointerEvent) => {
    e.preventDefault();
    const move = (ev: PointerEvent) => {
      if (frame.current !== null) return;
      const x = ev.clientX;
      frame.current = requestAnimationFrame(() => {
        frame.current = null;
        const area = p.areaRef.current?.getBoundingClientRect();
        if (area) p.onResize(drawerWidthFor(x, area.right, area.width));
      });
    };
    const up = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };
  const name = baseName(p.page);
  const actions = (
    <>
      <DrawerButton
        label={p.fullscreen ? "Restore HTML split" : "Expand HTML source"}
        title={p.fullscreen ? "Restore split" : "Expand source"}
        onClick={p.onToggleFullscreen}
      >
        {p.fullscreen ? "Split" : "Expand"}
      </DrawerButton>
      <DrawerButton label="save" title={`Save ${name}`} highlighted={p.dirty} onClick={p.onSave}>
        Save
      </DrawerButton>
      <DrawerButton label="discard" title={`Discard ${name}`} disabled={!p.dirty} onClick={p.onDiscard}>
        Discard
      </DrawerButton>
    </>
  );
  return (
    <div
      className="relative flex h-full min-w-0 flex-col border-l border-line bg-panel"
      style={p.fullscreen ? { flex: "1 1 auto" } : { width: p.width, flex: "0 0 auto" }}
      data-ql-html-source-drawer=""
    >
      {!p.fullscreen && (
        <div
          role="separator"
          aria-label="Resize source drawer"
          aria-orientation="vertical"
          className="absolute top-0 bottom-0 -left-1 z-10 w-2 cursor-col-resize"
          onPointerDown={startDrag}
        />
      )}
      {p.loaded ? (
        <TextEditor
          key={p.page}
          text={p.text}
          language="html"
          mono
          active={p.active}
          onChange={p.onChange}
          onSave={p.onSaveKey}
          findBar={p.findBar}
          registerSearchProvider={p.registerSearchProvider}
          sourceToolbarActions={actions}
          initialViewState={p.viewState}
          onViewStateChange={p.onViewStateChange}
          onEditorReady={p.onEditorReady}
        />
      ) : (
        <p className="p-4 text-sm text-muted">Loading source…</p>
      )}
    </div>
  );
}
