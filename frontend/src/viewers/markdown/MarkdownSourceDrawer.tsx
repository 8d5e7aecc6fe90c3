// The source drawer beside a Markdown preview: the source editor with its Markdown toolbar, a
// jump-to-heading list, focus and typewriter modes, and a control that gives the drawer the whole
// pane. Shared with the MDX pane.

import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode, type RefObject } from "react";
import type { EditorView } from "@codemirror/view";
import type { ViewMode } from "../../hostBridge";
import { revealEditorPosition } from "../shared/markdownTools";
import type { SearchProvider } from "../shared/search";
import { TextEditor, type EditorViewState } from "../text/TextEditor";
import { loadLanguageModes } from "../text/editorExtensions";
import { markdownOutline } from "./tools";

// The drawer's syntax mode loads with the drawer, so the editor has it when it first opens.
void loadLanguageModes().catch(() => {});

/**
 * Selects a whole source line (or, `select` false, puts the caret at its start), scrolls it into
 * view and centres it, and focuses the editor.
 */
export function selectAndScrollSourceLine(editor: EditorView, line: number, select = true): void {
  const doc = editor.state.doc;
  const n = Math.max(1, Math.min(doc.lines, Math.floor(line) || 1));
  const l = doc.line(n);
  editor.dispatch({ selection: { anchor: l.from, head: select ? l.to : l.from }, scrollIntoView: true });
  revealEditorPosition(editor, l.from);
  editor.focus();
}

/** Layout may still move after a jump (fonts, wrapped lines): the jump is made again a few times. */
const JUMP_RETRIES_MS = [80, 250];

export type MarkdownSourceDrawerState = {
  /**
   * Shows `line` in the source, opening the drawer first when it is hidden; `select` false puts the
   * caret at its start instead of selecting it (keys typed on meanwhile must not replace the line).
   */
  jumpToLine(line: number, options?: { select?: boolean }): void;
  onEditorReady(editor: EditorView | null): void;
  editor(): EditorView | null;
  /** The source editor's view state, kept while the pane lives. */
  savedViewState(): EditorViewState | null;
  saveViewState(state: EditorViewState): void;
};

export function useMarkdownSourceDrawer(props: {
  showSource: boolean;
  onChangeView?(view: ViewMode): void;
}): MarkdownSourceDrawerState {
  const editorRef = useRef<EditorView | null>(null);
  const pendingLine = useRef<{ line: number; select: boolean } | null>(null);
  const viewState = useRef<EditorViewState | null>(null);
  const timers = useRef<ReturnType<typeof setTimeout>[]>([]);
  const live = useRef(props);
  useEffect(() => {
    live.current = props;
  });
  useEffect(
    () => () => {
      for (const t of timers.current) clearTimeout(t);
    },
    [],
  );
  const jumpNow = useCallback((line: number, select = true) => {
    const run = () => editorRef.current && selectAndScrollSourceLine(editorRef.current, line, select);
    run();
    requestAnimationFrame(run);
    for (const ms of JUMP_RETRIES_MS) timers.current.push(setTimeout(run, ms));
  }, []);
  const jumpToLine = useCallback(
    (line: number, options?: { select?: boolean }) => {
      const select = options?.select ?? true;
      if (!live.current.showSource || !editorRef.current) {
        pendingLine.current = { line, select };
        live.current.onChangeView?.("source");
        return;
      }
      jumpNow(line, select);
    },
    [jumpNow],
  );
  const onEditorReady = useCallback(
    (editor: EditorView | null) => {
      editorRef.current = editor;
      if (editor && pendingLine.current !== null) {
        const { line, select } = pendingLine.current;
        pendingLine.current = null;
        jumpNow(line, select);
      }
    },
    [jumpNow],
  );
  const editor = useCallback(() => editorRef.current, []);
  const savedViewState = useCallback(() => viewState.current, []);
  const saveViewState = useCallback((s: EditorViewState) => {
    viewState.current = s;
  }, []);
  return useMemo(
    () => ({ jumpToLine, onEditorReady, editor, savedViewState, saveViewState }),
    [jumpToLine, onEditorReady, editor, savedViewState, saveViewState],
  );
}

function Toggle(props: {
  title: string;
  pressed: boolean;
  width: number;
  onToggle(): void;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      className="ql-source-tool rounded px-1.5 text-[11px]"
      style={{ minWidth: props.width }}
      title={props.title}
      aria-label={props.title}
      aria-pressed={props.pressed}
      onMouseDown={(e) => {
        e.preventDefault();
        props.onToggle();
      }}
    >
      {props.children}
    </button>
  );
}

export type SourceModes = { focus: boolean; typewriter: boolean; expanded: boolean };

export function MarkdownSourceActions(props: {
  text: string;
  /** How the toggle's titles name the format ("markdown", "MDX"). */
  formatName?: string;
  modes: SourceModes;
  onModes(next: SourceModes): void;
  onJump(line: number): void;
}) {
  const [open, setOpen] = useState(false);
  const { modes, onModes } = props;
  const format = props.formatName ?? "markdown";
  const outline = useMemo(() => (open ? markdownOutline(props.text) : []), [open, props.text]);
  return (
    <span className="ml-auto flex items-center gap-1">
      <span className="relative inline-flex">
        <button
          type="button"
          className="ql-source-tool rounded px-1.5 text-[11px]"
          style={{ minWidth: 72 }}
          title="Jump to heading"
          aria-label="Jump to heading"
          aria-haspopup="menu"
          aria-expanded={open}
          onMouseDown={(e) => {
            e.preventDefault();
            setOpen((o) => !o);
          }}
        >
          outline
        </button>
        {open && (
          <>
            <span className="fixed inset-0 z-40" aria-hidden="true" onMouseDown={() => setOpen(false)} />
            <span
              role="menu"
              aria-label="Jump to heading"
              className="ql-source-menu absolute right-0 top-full z-50 mt-1 flex max-h-80 flex-col overflow-auto rounded border border-line bg-panel py-1 shadow-lg"
              style={{ width: 220 }}
            >
              {outline.length === 0 && <span className="px-3 py-1 text-[12px] opacity-70">No headings</span>}
              {outline.map((h, i) => (
                <button
                  key={i}
                  type="button"
                  role="menuitem"
                  className="ql-source-menu-item truncate py-1 pr-3 text-left text-[12px]"
                  style={{ paddingLeft: 12 + (h.depth - 1) * 10 }}
                  onMouseDown={(e) => {
                    e.preventDefault();
                    setOpen(false);
                    props.onJump(h.line);
                  }}
                >
                  {h.text || `Line ${h.line}`}
                </button>
              ))}
            </span>
          </>
        )}
      </span>
      <Toggle
        title="Focus current source line"
        width={50}
        pressed={modes.focus}
        onToggle={() => onModes({ ...modes, focus: !modes.focus })}
      >
        focus
      </Toggle>
      <Toggle
        title="Typewriter source mode"
        width={42}
        pressed={modes.typewriter}
        onToggle={() => onModes({ ...modes, typewriter: !modes.typewriter })}
      >
        type
      </Toggle>
      <Toggle
        title={modes.expanded ? `Restore ${format} split` : `Expand ${format} source`}
        width={24}
        pressed={modes.expanded}
        onToggle={() => onModes({ ...modes, expanded: !modes.expanded })}
      >
        {modes.expanded ? "⇥" : "⇤"}
      </Toggle>
    </span>
  );
}

/** How the drawer sits in its pane: its modes and width, and the separator's drag. */
export type DrawerLayout = {
  modes: SourceModes;
  setModes(next: SourceModes): void;
  widthPercent: number;
  startDrag(e: React.PointerEvent<HTMLDivElement>): void;
};

const INITIAL_DRAWER_PERCENT = 42;

export function useDrawerLayout(paneRef: RefObject<HTMLElement | null>): DrawerLayout {
  const [modes, setModes] = useState<SourceModes>({ focus: false, typewriter: false, expanded: false });
  const [widthPercent, setWidthPercent] = useState(INITIAL_DRAWER_PERCENT);
  const startDrag = useDrawerResize(paneRef, setWidthPercent);
  return { modes, setModes, widthPercent, startDrag };
}

/** The separator (unless the drawer has the whole pane) and the drawer itself. */
export function MarkdownSourceDrawer(props: {
  text: string;
  /** How titles name the format ("markdown", "MDX"). */
  formatName?: string;
  onChange(text: string): void;
  onSave?(): void;
  drawer: MarkdownSourceDrawerState;
  layout: DrawerLayout;
  registerSearchProvider?(provider: SearchProvider | null): void;
  findBar?: ReactNode;
}) {
  const { drawer, layout } = props;
  const { modes } = layout;
  return (
    <>
      {!modes.expanded && (
        <div
          role="separator"
          aria-orientation="vertical"
          aria-label={`Resize ${props.formatName ?? "markdown"} source drawer`}
          className="ql-markdown-separator"
          onPointerDown={layout.startDrag}
        />
      )}
      <div
        className="ql-markdown-source min-h-0 min-w-0"
        style={modes.expanded ? { flex: "1 1 auto" } : { width: `${layout.widthPercent}%`, flex: "none" }}
      >
        <TextEditor
          text={props.text}
          onChange={props.onChange}
          onSave={props.onSave}
          language="markdown"
          mono
          markdownToolbar
          autoFocus
          sourceFocusMode={modes.focus}
          sourceTypewriterMode={modes.typewriter}
          registerSearchProvider={props.registerSearchProvider}
          findBar={props.findBar}
          initialViewState={drawer.savedViewState()}
          onViewStateChange={drawer.saveViewState}
          onEditorReady={drawer.onEditorReady}
          sourceToolbarActions={
            <MarkdownSourceActions
              text={props.text}
              formatName={props.formatName}
              modes={modes}
              onModes={layout.setModes}
              onJump={(line) => drawer.jumpToLine(line)}
            />
          }
        />
      </div>
    </>
  );
}

/** The drawer's width in whole percent of the pane for a pointer at `x`. */
export function drawerWidthPercent(paneLeft: number, paneWidth: number, x: number): number {
  const right = paneLeft + paneWidth;
  const max = Math.max(300, paneWidth - 320);
  const width = Math.max(300, Math.min(max, right - x));
  return Math.round((width / paneWidth) * 100);
}

/** The separator's pointer-down handler: dragging it sets the drawer's width, once per frame. */
function useDrawerResize(
  paneRef: RefObject<HTMLElement | null>,
  setWidthPercent: (percent: number) => void,
): (e: React.PointerEvent<HTMLDivElement>) => void {
  const dragFrame = useRef<number | null>(null);
  return (e) => {
    const pane = paneRef.current;
    if (!pane || e.button !== 0) return;
    e.preventDefault();
    const target = e.currentTarget;
    target.setPointerCapture?.(e.pointerId);
    let x = e.clientX;
    const move = (ev: PointerEvent) => {
      x = ev.clientX;
      if (dragFrame.current !== null) return;
      dragFrame.current = requestAnimationFrame(() => {
        dragFrame.current = null;
        const r = pane.getBoundingClientRect();
        if (r.width > 0) setWidthPercent(drawerWidthPercent(r.left, r.width, x));
      });
    };
    const up = () => {
      target.removeEventListener("pointermove", move);
      target.removeEventListener("pointerup", up);
      target.removeEventListener("pointercancel", up);
    };
    target.addEventListener("pointermove", move);
    target.addEventListener("pointerup", up);
    target.addEventListener("pointercancel", up);
  };
}
