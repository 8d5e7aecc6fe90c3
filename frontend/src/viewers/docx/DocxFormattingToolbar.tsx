// The Word pane's own formatting toolbar, drawn above the editor's pages. It knows nothing about the
// editor: every control reads and acts through the toolbar context the pane hands it.

import { useEffect, useRef, useState, type ReactNode } from "react";
import { isMacPlatform, shortcutLabel } from "../../chrome/platform";
import { ToolbarButton } from "../../chrome/Toolbar";
import {
  ALIGNMENTS,
  FONT_FAMILIES,
  FONT_SIZES_PT,
  HIGHLIGHT_COLOURS,
  TABLE_GRID,
  TEXT_COLOURS,
  fontSizeCommand,
  highlightCommand,
  paragraphStyles,
  shownAlignment,
  shownFontSize,
  stepZoom,
  styleCommand,
  styleLabel,
  tableGridLabel,
  textColourCommand,
  zoomLabel,
  type DocumentStyle,
  type FormatCommand,
  type SelectionFormatting,
} from "./toolbarModel";
import { ICONS } from "./toolbarIcons";

export type DocxToolbarContext = {
  format(command: FormatCommand): void;
  undo(): void;
  redo(): void;
  canUndo: boolean;
  canRedo: boolean;
  save(): void;
  print(): void;
  pageSetup(): void;
  zoom: number;
  setZoom(zoom: number): void;
  insertTable(rows: number, columns: number): void;
  insertImage(): void;
  insertPageBreak(): void;
  insertTOC(): void;
  selectionFormatting: SelectionFormatting;
  documentStyles: readonly DocumentStyle[];
  disabled: boolean;
};

// Toolbar presses must not take the focus (and with it the selection) from the document.
const keepFocus = (e: { preventDefault(): void }) => e.preventDefault();

/** A button that opens a panel below it; the panel closes on a pick, Escape or a press outside. */
function DropDown(props: {
  title: string;
  label: ReactNode;
  disabled?: boolean;
  width?: number;
  panelWidth?: number;
  children(close: () => void): ReactNode;
}) {
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  // A disabled drop-down shows no panel (it opens again closed).
  const shown = open && !props.disabled;
  useEffect(() => {
    if (!shown) return;
    const onDown = (e: MouseEvent) => {
      if (!root.current?.contains(e.target as Node)) setOpen(false);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") setOpen(false);
    };
    document.addEventListener("mousedown", onDown, true);
    document.addEventListener("keydown", onKey, true);
    return () => {
      document.removeEventListener("mousedown", onDown, true);
      document.removeEventListener("keydown", onKey, true);
    };
  }, [shown]);
  return (
    <div className="ql-docx-dropdown" ref={root}>
      <button
        type="button"
        title={props.title}
        aria-label={props.title}
        aria-haspopup="true"
        aria-expanded={shown}
        disabled={props.disabled}
        onMouseDown={keepFocus}
        onClick={() => setOpen((o) => !o)}
        className="ql-docx-tool ql-docx-select"
        style={props.width ? { width: props.width } : undefined}
      >
        <span className="ql-docx-select-label">{props.label}</span>
        {ICONS.dropDown}
      </button>
      {shown && (
        <div
          className="ql-docx-panel"
          role="menu"
          onMouseDown={keepFocus}
          style={props.panelWidth ? { width: props.panelWidth } : undefined}
        >
          {props.children(() => setOpen(false))}
        </div>
      )}
    </div>
  );
}

function MenuItem(props: { label: ReactNode; title?: string; onPick(): void; style?: React.CSSProperties }) {
  return (
    <button
      type="button"
      role="menuitem"
      title={props.title}
      className="ql-docx-item"
      onMouseDown={keepFocus}
      onClick={props.onPick}
      style={props.style}
    >
      {props.label}
    </button>
  );
}

function ColourGrid(props: {
  colours: readonly { name: string; hex: string }[];
  onPick(hex: string): void;
  clearLabel: string;
  onClear(): void;
}) {
  return (
    <div className="ql-docx-colours">
      <div className="ql-docx-colour-grid">
        {props.colours.map((c) => (
          <button
            key={c.hex}
            type="button"
            title={c.name}
            aria-label={c.name}
            className="ql-docx-swatch"
            style={{ background: `#${c.hex}` }}
            onMouseDown={keepFocus}
            onClick={() => props.onPick(c.hex)}
          />
        ))}
      </div>
      <MenuItem label={props.clearLabel} onPick={props.onClear} />
    </div>
  );
}

function TableGrid({ onPick }: { onPick(rows: number, columns: number): void }) {
  const [hover, setHover] = useState<{ rows: number; columns: number } | null>(null);
  const cells: ReactNode[] = [];
  for (let r = 1; r <= TABLE_GRID.rows; r++)
    for (let c = 1; c <= TABLE_GRID.columns; c++) {
      const lit = hover !== null && r <= hover.rows && c <= hover.columns;
      cells.push(
        <button
          key={`${r}-${c}`}
          type="button"
          aria-label={`${r} × ${c}`}
          className={`ql-docx-cell ${lit ? "ql-docx-cell-on" : ""}`}
          onMouseDown={keepFocus}
          onMouseEnter={() => setHover({ rows: r, columns: c })}
          onFocus={() => setHover({ rows: r, columns: c })}
          onClick={() => onPick(r, c)}
        />,
      );
    }
  return (
    <div onMouseLeave={() => setHover(null)}>
      <div
        className="ql-docx-table-grid"
        style={{ gridTemplateColumns: `repeat(${TABLE_GRID.columns}, 1fr)` }}
      >
        {cells}
      </div>
      <div className="ql-docx-table-label">{tableGridLabel(hover)}</div>
    </div>
  );
}

export function DocxFormattingToolbar(props: {
  context: DocxToolbarContext;
  outlineOpen: boolean;
  onToggleOutline(): void;
}) {
  const ctx = props.context;
  const f = ctx.selectionFormatting;
  const off = ctx.disabled;
  const mac = isMacPlatform();
  const styles = paragraphStyles(ctx.documentStyles);
  const size = shownFontSize(f.fontSize);
  const alignment = shownAlignment(f);
  const toggles: {
    label: string;
    title: string;
    command: FormatCommand;
    on?: boolean;
    mark?: "bold" | "italic" | "underline" | "strike";
  }[] = [
    { label: "B", title: shortcutLabel("Bold (Ctrl+B)", mac), command: "bold", on: f.bold, mark: "bold" },
    {
      label: "I",
      title: shortcutLabel("Italic (Ctrl+I)", mac),
      command: "italic",
      on: f.italic,
      mark: "italic",
    },
    {
      label: "U",
      title: shortcutLabel("Underline (Ctrl+U)", mac),
      command: "underline",
      on: f.underline,
      mark: "underline",
    },
    { label: "S", title: "Strikethrough", command: "strikethrough", on: f.strike, mark: "strike" },
    { label: "x²", title: "Superscript", command: "superscript", on: f.superscript },
    { label: "x₂", title: "Subscript", command: "subscript", on: f.subscript },
  ];
  const lists: { label: ReactNode; title: string; command: FormatCommand; on?: boolean }[] = [
    {
      label: ICONS.bulletList,
      title: "Bulleted list",
      command: "bulletList",
      on: f.listState?.type === "bullet",
    },
    { label: "1.", title: "Numbered list", command: "numberedList", on: f.listState?.type === "numbered" },
    { label: ICONS.indent, title: "Increase indent", command: "indent" },
    { label: ICONS.outdent, title: "Decrease indent", command: "outdent" },
  ];
  return (
    <div className="ql-docx-toolbar" role="toolbar" aria-label="Word formatting">
      <ToolbarButton
        title="Outline"
        active={props.outlineOpen}
        onRun={props.onToggleOutline}
        label={ICONS.outline}
      />
      <span className="ql-docx-sep" />
      <ToolbarButton
        title={shortcutLabel("Undo (Ctrl+Z)", mac)}
        disabled={off || !ctx.canUndo}
        onRun={ctx.undo}
        label={ICONS.undo}
      />
      <ToolbarButton
        title={shortcutLabel("Redo (Ctrl+Y)", mac)}
        disabled={off || !ctx.canRedo}
        onRun={ctx.redo}
        label={ICONS.redo}
      />
      <span className="ql-docx-sep" />
      <DropDown
        title="Paragraph style"
        label={styleLabel(f.styleId, ctx.documentStyles)}
        disabled={off}
        width={108}
        panelWidth={180}
      >
        {(close) =>
          styles.length === 0 ? (
            <div className="ql-docx-empty">No styles</div>
          ) : (
            styles.map((s) => (
              <MenuItem
                key={s.styleId}
                label={s.name || s.styleId}
                onPick={() => {
                  ctx.format(styleCommand(s.styleId));
                  close();
                }}
              />
            ))
          )
        }
      </DropDown>
      <DropDown title="Font family" label={f.fontFamily || "Font"} disabled={off} width={120}>
        {(close) =>
          FONT_FAMILIES.map((family) => (
            <MenuItem
              key={family}
              label={family}
              style={{ fontFamily: `"${family}"` }}
              onPick={() => {
                ctx.format({ type: "fontFamily", value: family });
                close();
              }}
            />
          ))
        }
      </DropDown>
      <DropDown title="Font size" label={size === null ? "Size" : String(size)} disabled={off} width={56}>
        {(close) =>
          FONT_SIZES_PT.map((pt) => (
            <MenuItem
              key={pt}
              label={String(pt)}
              onPick={() => {
                ctx.format(fontSizeCommand(pt));
                close();
              }}
            />
          ))
        }
      </DropDown>
      <span className="ql-docx-sep" />
      {toggles.map((t) => (
        <ToolbarButton
          key={t.title}
          title={t.title}
          active={!!t.on}
          disabled={off}
          onRun={() => ctx.format(t.command)}
          bold={t.mark === "bold"}
          italic={t.mark === "italic"}
          underline={t.mark === "underline"}
          strike={t.mark === "strike"}
          label={t.label}
        />
      ))}
      <DropDown title="Text color" label="A" disabled={off}>
        {(close) => (
          <ColourGrid
            colours={TEXT_COLOURS}
            clearLabel="Clear formatting"
            onPick={(hex) => {
              ctx.format(textColourCommand(hex));
              close();
            }}
            onClear={() => {
              ctx.format("clearFormatting");
              close();
            }}
          />
        )}
      </DropDown>
      <DropDown title="Highlight" label={ICONS.highlight} disabled={off}>
        {(close) => (
          <ColourGrid
            colours={HIGHLIGHT_COLOURS}
            clearLabel="No highlight"
            onPick={(hex) => {
              ctx.format(highlightCommand(hex));
              close();
            }}
            onClear={() => {
              ctx.format(highlightCommand(null));
              close();
            }}
          />
        )}
      </DropDown>
      <span className="ql-docx-sep" />
      {ALIGNMENTS.map((a) => (
        <ToolbarButton
          key={a.value}
          title={a.title}
          active={alignment === a.value}
          disabled={off}
          onRun={() => ctx.format({ type: "alignment", value: a.value })}
          label={ALIGN_GLYPHS[a.value]}
        />
      ))}
      <span className="ql-docx-sep" />
      {lists.map((l) => (
        <ToolbarButton
          key={l.title}
          title={l.title}
          active={!!l.on}
          disabled={off}
          onRun={() => ctx.format(l.command)}
          label={l.label}
        />
      ))}
      <span className="ql-docx-sep" />
      <DropDown title="Insert table" label="Table" disabled={off}>
        {(close) => (
          <TableGrid
            onPick={(rows, columns) => {
              ctx.insertTable(rows, columns);
              close();
            }}
          />
        )}
      </DropDown>
      <ToolbarButton title="Insert image" disabled={off} onRun={ctx.insertImage} label={ICONS.image} />
      <ToolbarButton
        title="Insert link"
        disabled={off}
        onRun={() => ctx.format("insertLink")}
        label={ICONS.link}
      />
      <DropDown title="Insert more" label="More" disabled={off}>
        {(close) => (
          <>
            <MenuItem
              label="Page break"
              onPick={() => {
                ctx.insertPageBreak();
                close();
              }}
            />
            <MenuItem
              label="Table of contents"
              onPick={() => {
                ctx.insertTOC();
                close();
              }}
            />
            <MenuItem
              label="Page setup…"
              onPick={() => {
                ctx.pageSetup();
                close();
              }}
            />
          </>
        )}
      </DropDown>
      <span className="ql-docx-sep" />
      <ToolbarButton title="Zoom out" onRun={() => ctx.setZoom(stepZoom(ctx.zoom, -1))} label="−" />
      <ToolbarButton title="Reset zoom" onRun={() => ctx.setZoom(1)} width={48} label={zoomLabel(ctx.zoom)} />
      <ToolbarButton title="Zoom in" onRun={() => ctx.setZoom(stepZoom(ctx.zoom, 1))} label="+" />
    </div>
  );
}

const ALIGN_GLYPHS: Record<string, ReactNode> = {
  left: ICONS.alignLeft,
  center: ICONS.alignCenter,
  right: ICONS.alignRight,
  both: ICONS.justify,
};
