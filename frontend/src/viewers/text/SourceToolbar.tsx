// The toolbar above a source editor: format, fold, go to line, invisible characters, and the
// caller's own actions.

import { useState, type ReactNode } from "react";

/** A toolbar button that acts on the press, so the editor keeps its selection and focus. */
export function ToolButton(props: { title: string; pressed?: boolean; onRun(): void; children: ReactNode }) {
  return (
    <button
      type="button"
      className="ql-source-tool rounded px-1.5 text-[11px]"
      title={props.title}
      aria-label={props.title}
      aria-pressed={props.pressed}
      // On the press, so the editor keeps its selection and focus.
      onMouseDown={(e) => {
        e.preventDefault();
        props.onRun();
      }}
    >
      {props.children}
    </button>
  );
}

export function SourceToolbar(props: {
  folded: boolean;
  invisibles: boolean;
  onFormat(): void;
  onToggleFold(): void;
  onGoToLine(n: number): void;
  onToggleInvisibles(): void;
  actions?: ReactNode;
}) {
  const [lineOpen, setLineOpen] = useState(false);
  const [line, setLine] = useState("");
  const button = "ql-source-tool rounded px-1.5 text-[11px]";
  return (
    <div className="ql-source-toolbar flex items-center gap-1 px-2 py-1">
      <ToolButton title="Format source" onRun={props.onFormat}>
        fmt
      </ToolButton>
      <ToolButton
        title={props.folded ? "Unfold all" : "Fold all"}
        pressed={props.folded}
        onRun={props.onToggleFold}
      >
        {props.folded ? "unfold" : "fold"}
      </ToolButton>
      <ToolButton title="Go to line" onRun={() => setLineOpen((o) => !o)}>
        line
      </ToolButton>
      {lineOpen && (
        <form
          className="flex items-center gap-1"
          onSubmit={(e) => {
            e.preventDefault();
            const n = Number(line);
            if (Number.isInteger(n) && n > 0) props.onGoToLine(n);
          }}
        >
          <label className="text-[11px]">
            line{" "}
            <input
              type="number"
              min={1}
              value={line}
              onChange={(e) => setLine(e.target.value)}
              className="w-16"
              autoFocus
            />
          </label>
          <button type="submit" className={button}>
            go
          </button>
          <button type="button" className={button} onClick={() => setLineOpen(false)}>
            close
          </button>
        </form>
      )}
      <ToolButton
        title={props.invisibles ? "Hide invisible characters" : "Show invisible characters"}
        pressed={props.invisibles}
        onRun={props.onToggleInvisibles}
      >
        marks
      </ToolButton>
      {props.actions}
    </div>
  );
}
