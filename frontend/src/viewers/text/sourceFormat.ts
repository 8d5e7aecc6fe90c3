// Pure text operations of the source editor: formatting a source without changing what it means,
// the small linter, and the Markdown and HTML snippets the editor inserts.

export type SourceLanguage = "plain" | "markdown" | "html";

// ---- Formatting -------------------------------------------------------------------------------------

const FENCE = /^ {0,3}(`{3,}|~{3,})/;

/**
 * Line endings become line feeds, trailing blanks and tabs go and the text ends with one line feed.
 * In Markdown two trailing spaces are a hard line break and fenced code keeps its exact lines, so
 * those are left as they are.
 */
export function formatSource(language: SourceLanguage, text: string): string {
  if (language === "html") return formatHtmlSource(text);
  const lines = text.replace(/\r\n?/g, "\n").split("\n");
  const markdown = language === "markdown";
  let fence: string | null = null;
  const out = lines.map((line, i) => {
    if (markdown) {
      const m = FENCE.exec(line);
      if (fence !== null) {
        if (m && m[1][0] === fence[0] && m[1].length >= fence.length && !line.slice(m[0].length).trim())
          fence = null;
        else return line;
      } else if (m) fence = m[1];
      if (isHardBreak(line, lines[i + 1])) return line;
    }
    return line.replace(/[ \t]+$/, "");
  });
  return `${out.join("\n").replace(/\n+$/, "")}\n`;
}

// Two or more trailing spaces end a line with a break when the paragraph goes on below.
function isHardBreak(line: string, next: string | undefined): boolean {
  return / {2,}$/.test(line) && line.trim() !== "" && next !== undefined && next.trim() !== "";
}

// Elements whose rendering does not depend on the white space around them: a line break may be put
// before or after their tags. Everything else (inline elements, unknown and custom elements) is left
// in its text run exactly as written.
const BLOCK_ELEMENTS = new Set(
  (
    "address article aside base blockquote body caption col colgroup dd details dialog div dl dt " +
    "fieldset figcaption figure footer form h1 h2 h3 h4 h5 h6 head header hgroup hr html legend li link " +
    "main menu meta nav noscript ol optgroup option p pre section summary table tbody td tfoot th thead " +
    "title tr ul"
  ).split(" "),
);
const VOID_ELEMENTS = new Set(
  "area base br col embed hr img input link meta param source track wbr".split(" "),
);
// Their content is kept byte for byte.
const VERBATIM_ELEMENTS = new Set(["pre", "textarea", "script", "style"]);

type Token =
  | { kind: "text"; text: string }
  | { kind: "comment" | "decl"; text: string }
  | { kind: "open" | "close" | "void"; name: string; text: string }
  | { kind: "verbatim"; name: string; text: string };

function tagName(tag: string): string {
  return /^<\/?\s*([a-zA-Z][\w:-]*)/.exec(tag)?.[1].toLowerCase() ?? "";
}

function tokenizeHtml(text: string): Token[] {
  const tokens: Token[] = [];
  const re =
    /<!--[\s\S]*?(?:-->|$)|<!\[CDATA\[[\s\S]*?(?:\]\]>|$)|<![^>]*>?|<\?[\s\S]*?(?:\?>|$)|<\/?[a-zA-Z][^>]*>?/g;
  let at = 0;
  let m: RegExpExecArray | null;
  while ((m = re.exec(text))) {
    if (m.index > at) tokens.push({ kind: "text", text: text.slice(at, m.index) });
    const t = m[0];
    at = m.index + t.length;
    if (t.startsWith("<!--") || t.startsWith("<![CDATA[")) tokens.push({ kind: "comment", text: t });
    else if (t.startsWith("<!") || t.startsWith("<?")) tokens.push({ kind: "decl", text: t });
    else if (t.startsWith("</")) tokens.push({ kind: "close", name: tagName(t), text: t });
    else {
      const name = tagName(t);
      if (VERBATIM_ELEMENTS.has(name) && !t.endsWith("/>")) {
        const close = new RegExp(`</${name}\\s*>`, "ig");
        close.lastIndex = at;
        const end = close.exec(text);
        const stop = end ? end.index + end[0].length : text.length;
        tokens.push({ kind: "verbatim", name, text: text.slice(m.index, stop) });
        at = stop;
        re.lastIndex = stop;
      } else if (VOID_ELEMENTS.has(name) || t.endsWith("/>")) tokens.push({ kind: "void", name, text: t });
      else tokens.push({ kind: "open", name, text: t });
    }
  }
  if (at < text.length) tokens.push({ kind: "text", text: text.slice(at) });
  return tokens;
}

function isBreakable(t: Token): boolean {
  if (t.kind === "decl") return true;
  if (t.kind === "open" || t.kind === "close" || t.kind === "void" || t.kind === "verbatim")
    return BLOCK_ELEMENTS.has(t.name);
  return false;
}

/**
 * Puts the block structure of an HTML source on indented lines, two blanks per level. Only white
 * space beside block-level tags is moved; text runs with their inline tags, and the content of pre,
 * textarea, script and style, keep exactly the white space they had, so the page renders the same.
 */
export function formatHtmlSource(text: string): string {
  const tokens = tokenizeHtml(text.replace(/\r\n?/g, "\n"));
  type Line = { depth: number; text: string; inline: boolean };
  const lines: Line[] = [];
  let depth = 0;
  let run = "";
  const flushRun = () => {
    const trimmed = run.trim();
    if (trimmed) lines.push({ depth, text: trimmed, inline: true });
    run = "";
  };
  for (const t of tokens) {
    if (!isBreakable(t)) {
      run += t.text;
      continue;
    }
    flushRun();
    if (t.kind === "close") {
      depth = Math.max(0, depth - 1);
      const prev = lines[lines.length - 1];
      const open = lines[lines.length - 2];
      // <p>Short text</p> stays on one line.
      if (
        prev?.inline &&
        !prev.text.includes("\n") &&
        open &&
        !open.inline &&
        tagName(open.text) === t.name &&
        open.depth === depth &&
        /^<[a-zA-Z]/.test(open.text) &&
        !open.text.includes("\n")
      ) {
        lines.splice(lines.length - 2, 2, {
          depth,
          text: `${open.text}${prev.text}${t.text}`,
          inline: false,
        });
        continue;
      }
      lines.push({ depth, text: t.text, inline: false });
    } else {
      lines.push({ depth, text: t.text, inline: false });
      if (t.kind === "open") depth++;
    }
  }
  flushRun();
  return lines.map((l) => `${"  ".repeat(l.depth)}${l.text}`).join("\n") + "\n";
}

// ---- Lint -------------------------------------------------------------------------------------------

export type SourceDiagnostic = {
  from: number;
  to: number;
  severity: "info" | "warning";
  message: string;
  source: "Quillet";
};

export function sourceDiagnostics(language: SourceLanguage, text: string): SourceDiagnostic[] {
  if (language === "plain") return [];
  const out: SourceDiagnostic[] = [];
  const re = /[ \t]+$/gm;
  let m: RegExpExecArray | null;
  const lines = text.split("\n");
  let lineStart = 0;
  const starts = lines.map((l) => {
    const s = lineStart;
    lineStart += l.length + 1;
    return s;
  });
  while ((m = re.exec(text))) {
    if (m[0].length === 0) {
      re.lastIndex++;
      continue;
    }
    // A Markdown hard break is meant, not stray white space.
    if (language === "markdown") {
      const i = starts.findLastIndex((s) => s <= m!.index);
      if (isHardBreak(lines[i], lines[i + 1])) continue;
    }
    out.push({
      from: m.index,
      to: m.index + m[0].length,
      severity: "info",
      message: "Trailing whitespace.",
      source: "Quillet",
    });
  }
  if (language === "html") out.push(...tagBalance(text));
  return out.sort((a, b) => a.from - b.from || a.to - b.to);
}

function tagBalance(text: string): SourceDiagnostic[] {
  const out: SourceDiagnostic[] = [];
  const stack: { name: string; from: number; to: number }[] = [];
  const re = /<!--[\s\S]*?(?:-->|$)|<![^>]*>?|<\/?([a-zA-Z][\w:-]*)[^>]*>/g;
  let m: RegExpExecArray | null;
  while ((m = re.exec(text))) {
    const t = m[0];
    if (!m[1]) continue;
    const name = m[1].toLowerCase();
    const from = m.index;
    const to = from + t.length;
    if (t.startsWith("</")) {
      const top = stack.pop();
      if (!top) out.push(warn(from, to, `Closing </${name}> has no opening tag.`));
      else if (top.name !== name) {
        out.push(warn(from, to, `Closing </${name}> does not match <${top.name}>.`));
        stack.push(top);
      }
    } else if (!VOID_ELEMENTS.has(name) && !t.endsWith("/>")) {
      stack.push({ name, from, to });
      // Raw-text content is not markup.
      if (name === "script" || name === "style" || name === "textarea") {
        const close = new RegExp(`</${name}\\s*>`, "ig");
        close.lastIndex = to;
        const end = close.exec(text);
        if (end) {
          stack.pop();
          re.lastIndex = end.index + end[0].length;
        }
      }
    }
  }
  for (const open of stack) out.push(warn(open.from, open.to, `<${open.name}> is not closed.`));
  return out;
}

function warn(from: number, to: number, message: string): SourceDiagnostic {
  return { from, to, severity: "warning", message, source: "Quillet" };
}

// ---- Snippets ---------------------------------------------------------------------------------------

export type TextChange = { text: string; from: number; to: number; selFrom: number; selTo: number };

/**
 * Wraps a selection in `before` and `after` with blanks at its ends left outside; an empty
 * selection gets both with the cursor between them.
 */
export function applyInlineWrap(
  text: string,
  from: number,
  to: number,
  before: string,
  after: string,
): TextChange {
  if (from === to) {
    const ins = before + after;
    return { text: ins, from, to, selFrom: from + before.length, selTo: from + before.length };
  }
  const sel = text.slice(from, to);
  const lead = sel.length - sel.trimStart().length;
  const trail = sel.length - sel.trimEnd().length;
  const core = sel.trim();
  if (!core) return { text: sel, from, to, selFrom: from, selTo: to };
  const start = from + lead;
  const end = to - trail;
  return {
    text: before + core + after,
    from: start,
    to: end,
    selFrom: start + before.length,
    selTo: start + before.length + core.length,
  };
}

export function buildImageEmbed(language: SourceLanguage, dataUrl: string): string {
  return language === "html" ? `<img src="${dataUrl}" alt="">` : `![](${dataUrl})`;
}

export function buildMarkdownLink(prefix: "[" | "![", text: string, url: string): string {
  return `${prefix}${text || (prefix === "![" ? "image" : "link")}](${url})`;
}
