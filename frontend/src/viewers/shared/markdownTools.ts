// Small Markdown tools of the source editor's Markdown toolbar and the Markdown panes: diagram
// templates, the table template and formatter, and centring a line of a source editor.

import type { EditorView } from "@codemirror/view";

export type MermaidTemplate = { label: string; code: string };

export const mermaidTemplates: readonly MermaidTemplate[] = [
  {
    label: "Flowchart",
    code: "flowchart TD\n  A[Open document] --> B{Needs changes?}\n  B -- Yes --> C[Edit in Quillet]\n  B -- No --> D[Read and close]\n  C --> E[Save]",
  },
  {
    label: "Sequence",
    code: "sequenceDiagram\n  participant U as User\n  participant Q as Quillet\n  U->>Q: Open notes.md\n  Q-->>U: Rendered preview\n  U->>Q: Save edits",
  },
  {
    label: "Class",
    code: "classDiagram\n  class Document {\n    +String path\n    +open()\n    +save()\n  }\n  class Review {\n    +comment()\n  }\n  Document <|-- Review",
  },
  {
    label: "State",
    code: "stateDiagram-v2\n  [*] --> Opened\n  Opened --> Editing: type\n  Editing --> Saved: save\n  Saved --> [*]",
  },
  {
    label: "ER",
    code: "erDiagram\n  DOCUMENT ||--o{ REVIEW : receives\n  REVIEW }o--|| REVIEWER : written_by",
  },
  {
    label: "Journey",
    code: "journey\n  title Reviewing a document in Quillet\n  section Open\n    Find the file: 4: Reader\n    Open it in a tab: 5: Reader\n  section Review\n    Leave notes: 3: Reader",
  },
  {
    label: "Gantt",
    code: "gantt\n  title Document review\n  dateFormat YYYY-MM-DD\n  section Draft\n    Open and read :a1, 2024-01-01, 2d\n    Review changes :after a1, 3d",
  },
  {
    label: "Pie",
    code: 'pie title Document mix\n  "Markdown" : 45\n  "PDF" : 30\n  "Word" : 25',
  },
  {
    label: "Git",
    code: 'gitGraph\n  commit id: "open draft"\n  branch review\n  commit id: "notes"\n  checkout main\n  merge review',
  },
  {
    label: "Mindmap",
    code: "mindmap\n  root((Quillet document))\n    Open\n      Markdown\n      PDF\n    Review\n      Notes\n      Find",
  },
  {
    label: "Timeline",
    code: "timeline\n  title Reviewing a document\n  Monday : Open the draft\n  Tuesday : Review and comment\n  Wednesday : Save the final copy",
  },
  {
    label: "Quadrant",
    code: "quadrantChart\n  title Review effort\n  x-axis Short --> Long\n  y-axis Simple --> Complex\n  quadrant-1 Plan a session\n  quadrant-2 Review closely\n  quadrant-3 Skim\n  quadrant-4 Read twice\n  Notes: [0.3, 0.6]\n  Report: [0.7, 0.8]",
  },
  {
    label: "Requirement",
    code: "requirementDiagram\n  requirement open_docs {\n    id: 1\n    text: Quillet opens the document\n    risk: low\n    verifymethod: test\n  }\n  element viewer {\n    type: component\n  }\n  viewer - satisfies -> open_docs",
  },
  {
    label: "Sankey",
    code: "sankey-beta\n  Opened,Read,40\n  Opened,Edited,20\n  Edited,Saved,18",
  },
  {
    label: "XY Chart",
    code: 'xychart-beta\n  title "Documents reviewed"\n  x-axis [Mon, Tue, Wed, Thu]\n  y-axis "Documents" 0 --> 10\n  bar [3, 5, 2, 8]',
  },
  {
    label: "Block",
    code: 'block-beta\n  columns 3\n  open["Open"] review["Review"] save["Save"]',
  },
  {
    label: "Packet",
    code: 'packet-beta\n  0-15: "Document id"\n  16-31: "Review flags"',
  },
];

/** A fenced Mermaid block of the code, ending with a line break. */
export function mermaidBlock(code: string = mermaidTemplates[0].code): string {
  return `\`\`\`mermaid\n${code}\n\`\`\`\n`;
}

/** A table of `cols` columns: a header row, its separator and max(1, rows - 1) body rows. */
export function tableTemplate(rows = 3, cols = 3): string {
  const row = (cells: string[]) => `| ${cells.join(" | ")} |`;
  const n = Math.max(1, cols);
  const lines = [
    row(Array.from({ length: n }, (_, i) => `Column ${i + 1}`)),
    row(Array.from({ length: n }, () => "---")),
    ...Array.from({ length: Math.max(1, rows - 1) }, () => row(Array.from({ length: n }, () => "Cell"))),
  ];
  return `${lines.join("\n")}\n`;
}

// ---- Table formatting ----

const FENCE = /^ {0,3}(`{3,}|~{3,})(.*)$/;

/** For each line, whether it belongs to fenced code (its fence lines included). */
export function fencedLines(lines: readonly string[]): boolean[] {
  const out: boolean[] = [];
  let fence: string | null = null;
  for (const line of lines) {
    const m = FENCE.exec(line);
    if (fence !== null) {
      out.push(true);
      if (m && m[1][0] === fence[0] && m[1].length >= fence.length && !m[2].trim()) fence = null;
    } else if (m && !(m[1][0] === "`" && m[2].includes("`"))) {
      fence = m[1];
      out.push(true);
    } else out.push(false);
  }
  return out;
}

/**
 * The cells of a table row, or null when the line has no cell divider. A pipe escaped with a
 * backslash or inside a code span divides nothing.
 */
export function splitTableRow(line: string): string[] | null {
  const cells: string[] = [];
  let cell = "";
  let pipes = 0;
  let i = 0;
  while (i < line.length) {
    const ch = line[i];
    if (ch === "\\" && i + 1 < line.length) {
      cell += ch + line[i + 1];
      i += 2;
      continue;
    }
    if (ch === "`") {
      let run = 1;
      while (line[i + run] === "`") run++;
      const ticks = "`".repeat(run);
      const close = findClosingTicks(line, i + run, run);
      if (close >= 0) {
        cell += line.slice(i, close + run);
        i = close + run;
      } else {
        cell += ticks;
        i += run;
      }
      continue;
    }
    if (ch === "|") {
      cells.push(cell);
      cell = "";
      pipes++;
      i++;
      continue;
    }
    cell += ch;
    i++;
  }
  cells.push(cell);
  if (!pipes) return null;
  const trimmed = cells.map((c) => c.trim());
  if (trimmed.length && trimmed[0] === "" && /^\s*\|/.test(line)) trimmed.shift();
  if (trimmed.length && trimmed[trimmed.length - 1] === "" && /\|\s*$/.test(line) && !/\\\|\s*$/.test(line))
    trimmed.pop();
  return trimmed;
}

function findClosingTicks(line: string, from: number, run: number): number {
  for (let i = from; i < line.length; i++) {
    if (line[i] !== "`") continue;
    let n = 1;
    while (line[i + n] === "`") n++;
    if (n === run) return i;
    i += n - 1;
  }
  return -1;
}

const SEPARATOR_CELL = /^:?-{3,}:?$/;

function isSeparator(cells: string[] | null): boolean {
  return !!cells && cells.length > 0 && cells.every((c) => SEPARATOR_CELL.test(c));
}

/** Every table's cells padded to the widest of their column, in rows "| a | b |"; code fences are left alone. */
export function formatMarkdownTables(text: string): string {
  const lines = text.replace(/\r\n?/g, "\n").split("\n");
  const fenced = fencedLines(lines);
  const rowAt = (i: number) => (fenced[i] || /^\s*>/.test(lines[i]) ? null : splitTableRow(lines[i]));
  let i = 0;
  while (i < lines.length) {
    const sep = rowAt(i);
    if (!isSeparator(sep)) {
      i++;
      continue;
    }
    const header = i > 0 ? rowAt(i - 1) : null;
    const start = header && !isSeparator(header) ? i - 1 : i;
    let end = i + 1;
    while (end < lines.length && lines[end].trim() !== "" && rowAt(end)) end++;
    const rows = [];
    for (let k = start; k < end; k++) rows.push(rowAt(k)!);
    const sepIndex = i - start;
    const indent = /^\s*/.exec(lines[start])![0];
    const widths: number[] = [];
    rows.forEach((cells, r) =>
      cells.forEach((c, col) => {
        const w = r === sepIndex && sepIndex === 1 ? 3 : c.length;
        widths[col] = Math.max(widths[col] ?? 3, w, 3);
      }),
    );
    rows.forEach((cells, r) => {
      const out = cells.map((c, col) => {
        const w = widths[col];
        if (r !== sepIndex || sepIndex !== 1) return c.padEnd(w, " ");
        const left = c.startsWith(":") ? ":" : "";
        const right = c.length > 1 && c.endsWith(":") ? ":" : "";
        return left + "-".repeat(w - left.length - right.length) + right;
      });
      lines[start + r] = `${indent}| ${out.join(" | ")} |`;
    });
    i = end;
  }
  return lines.join("\n");
}

// ---- Centring a source line ----

const REVEAL_ROUNDS = 5;

/**
 * Puts the line of `position` in the vertical middle of a source editor, once its layout is measured;
 * layouts still settling (wrapped lines, late fonts) are followed for a few more measure cycles.
 */
export function revealEditorPosition(editor: EditorView, position: number): void {
  const pos = Math.max(0, Math.min(editor.state.doc.length, Math.floor(position)));
  let round = 0;
  const cycle = () =>
    editor.requestMeasure({
      key: revealEditorPosition,
      read(view) {
        const block = view.lineBlockAt(Math.min(pos, view.state.doc.length));
        const scroller = view.scrollDOM;
        const docOffset = view.documentTop - scroller.getBoundingClientRect().top + scroller.scrollTop;
        const max = Math.max(0, scroller.scrollHeight - scroller.clientHeight);
        const target = docOffset + block.top + block.height / 2 - scroller.clientHeight / 2;
        return Math.max(0, Math.min(max, target));
      },
      write(target, view) {
        if (Math.abs(view.scrollDOM.scrollTop - target) > 2) view.scrollDOM.scrollTop = target;
        if (++round < REVEAL_ROUNDS) cycle();
      },
    });
  cycle();
}
