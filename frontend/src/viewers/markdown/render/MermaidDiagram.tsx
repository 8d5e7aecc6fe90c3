// Diagrams drawn by mermaid (loaded once, on first use), one at a time, in the colours of the theme.
// A diagram's text may not restyle the app: the theme settings cannot be overridden from inside a
// diagram, and the SVG is sanitised with its style sheet closed to outside loads.

import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { GRAPHICS_PROFILE, sanitizeHtml } from "../../shared/sanitize";

type Mermaid = typeof import("mermaid").default;

const ALIASES: Record<string, { keyword: string; line: string; prefix?: boolean }> = {
  flowchart: { keyword: "flowchart|graph", line: "flowchart TD" },
  graph: { keyword: "flowchart|graph", line: "flowchart TD" },
  sequence: { keyword: "sequenceDiagram", line: "sequenceDiagram" },
  classdiagram: { keyword: "classDiagram", line: "classDiagram" },
  class: { keyword: "classDiagram", line: "classDiagram" },
  statediagram: { keyword: "stateDiagram", line: "stateDiagram-v2", prefix: true },
  state: { keyword: "stateDiagram", line: "stateDiagram-v2", prefix: true },
  erdiagram: { keyword: "erDiagram", line: "erDiagram" },
  er: { keyword: "erDiagram", line: "erDiagram" },
  journey: { keyword: "journey", line: "journey" },
  gantt: { keyword: "gantt", line: "gantt" },
  pie: { keyword: "pie", line: "pie" },
  gitgraph: { keyword: "gitGraph", line: "gitGraph" },
  git: { keyword: "gitGraph", line: "gitGraph" },
  mindmap: { keyword: "mindmap", line: "mindmap" },
  timeline: { keyword: "timeline", line: "timeline" },
  quadrant: { keyword: "quadrantChart", line: "quadrantChart" },
  quadrantchart: { keyword: "quadrantChart", line: "quadrantChart" },
  requirement: { keyword: "requirementDiagram", line: "requirementDiagram" },
  requirementdiagram: { keyword: "requirementDiagram", line: "requirementDiagram" },
  sankey: { keyword: "sankey-beta", line: "sankey-beta" },
  xy: { keyword: "xychart-beta", line: "xychart-beta" },
  xychart: { keyword: "xychart-beta", line: "xychart-beta" },
  block: { keyword: "block-beta", line: "block-beta" },
  packet: { keyword: "packet-beta", line: "packet-beta" },
};

/** The diagram source a code block stands for, or null when it is no diagram. */
export function mermaidSourceFor(lang: string | null | undefined, code: string): string | null {
  const l = (lang ?? "").toLowerCase();
  if (l === "mermaid" || l === "mmd") return code;
  const alias = ALIASES[l];
  if (!alias) return null;
  const starts = new RegExp(`^\\s*(?:${alias.keyword})${alias.prefix ? "" : "(?![\\w-])"}`);
  return starts.test(code) ? code : `${alias.line}\n${code}`;
}

export type DiagramTheme = {
  dark: boolean;
  background: string;
  panel: string;
  text: string;
  border: string;
  accent: string;
  font: string;
};

/** The theme tuple, read from the app's root element. */
export function readDiagramTheme(root: HTMLElement = document.documentElement): DiagramTheme {
  const style = getComputedStyle(root);
  const v = (name: string, fallback: string) => style.getPropertyValue(name).trim() || fallback;
  return {
    dark: root.dataset.theme === "dark",
    background: v("--reader-surface", "#f7f3ec"),
    panel: v("--panel", "#fffdf8"),
    text: v("--paper", "#211c18"),
    border: v("--line", "#e2dad1"),
    accent: v("--copper", "#0c6aa5"),
    font: v("--doc-font", "Sentient, Georgia, serif"),
  };
}

const themeKey = (t: DiagramTheme) => JSON.stringify(t);

/** The settings one render starts from: nothing in a diagram's own directives may change them. */
export function mermaidConfig(t: DiagramTheme) {
  return {
    startOnLoad: false,
    securityLevel: "strict" as const,
    secure: [
      "secure",
      "securityLevel",
      "startOnLoad",
      "maxTextSize",
      "suppressErrorRendering",
      "maxEdges",
      "themeCSS",
      "themeVariables",
      "fontFamily",
      "altFontFamily",
    ],
    theme: "base" as const,
    darkMode: t.dark,
    htmlLabels: false,
    flowchart: { htmlLabels: false, padding: 18, useMaxWidth: false },
    // Today's line would stretch a chart of past dates across hundreds of thousands of pixels.
    gantt: { todayMarker: "off" },
    fontFamily: t.font,
    themeVariables: {
      darkMode: t.dark,
      background: t.background,
      primaryColor: t.panel,
      primaryTextColor: t.text,
      primaryBorderColor: t.border,
      lineColor: t.accent,
      secondaryColor: t.background,
      tertiaryColor: t.panel,
      textColor: t.text,
      titleColor: t.text,
      edgeLabelBackground: t.background,
      noteBkgColor: t.panel,
      noteTextColor: t.text,
      noteBorderColor: t.border,
      clusterBkg: t.panel,
      clusterBorder: t.border,
      fontFamily: t.font,
    },
    themeCSS: `.label text, text.label, .nodeLabel, .edgeLabel { fill: ${t.text}; color: ${t.text}; } .flowchart-link, .edgePath .path { stroke: ${t.accent}; }`,
  };
}

let mermaidLoading: Promise<Mermaid> | null = null;

export function loadMermaid(): Promise<Mermaid> {
  mermaidLoading ??= import("mermaid").then((m) => m.default);
  return mermaidLoading;
}

let queue: Promise<unknown> = Promise.resolve();
let counter = 0;

/** Renders one diagram after every render queued before it; answers the sanitised SVG. */
export function renderDiagram(code: string, theme: DiagramTheme): Promise<string> {
  const run = queue.then(async () => {
    const mermaid = await loadMermaid();
    mermaid.initialize(mermaidConfig(theme) as Parameters<Mermaid["initialize"]>[0]);
    const id = `mmd-${counter++}`;
    try {
      const { svg } = await mermaid.render(id, code);
      return sanitizeHtml(svg, GRAPHICS_PROFILE);
    } finally {
      // A failed render can leave its scratch element behind.
      document.getElementById(id)?.remove();
      document.getElementById(`d${id}`)?.remove();
    }
  });
  queue = run.catch(() => {});
  return run;
}

const PAD = 18;
const MAX_SIDE = 100_000;
const warned = new WeakSet<Element>();

/** Fits an SVG's view box to what it draws (or keeps a sane existing one); answers the layout marker. */
export function fitDiagram(svg: SVGSVGElement): "measured" | "fallback" | "unmeasured" {
  svg.style.maxWidth = "none";
  svg.style.overflow = "visible";
  let box: { x: number; y: number; w: number; h: number } | null = null;
  let layout: "measured" | "fallback" | "unmeasured" = "unmeasured";
  try {
    const b = svg.getBBox();
    if (b.width > 0 && b.height > 0) {
      box = { x: b.x - PAD, y: b.y - PAD, w: b.width + 2 * PAD, h: b.height + 2 * PAD };
      layout = "measured";
    }
  } catch {
    // No layout yet (or no SVG layout at all): the view box below may serve.
  }
  if (!box) {
    const parts = (svg.getAttribute("viewBox") ?? "")
      .trim()
      .split(/[\s,]+/)
      .map(Number);
    if (
      parts.length === 4 &&
      parts.every((n) => Number.isFinite(n) && Math.abs(n) <= MAX_SIDE) &&
      parts[2] > 0 &&
      parts[3] > 0
    ) {
      box = { x: parts[0], y: parts[1], w: parts[2], h: parts[3] };
      layout = "fallback";
    }
  }
  if (!box) {
    svg.setAttribute("data-ql-mermaid-layout", "unmeasured");
    if (!warned.has(svg)) {
      warned.add(svg);
      console.warn("Quillet could not measure Mermaid SVG bounds; leaving sanitized SVG dimensions intact.");
    }
    return "unmeasured";
  }
  const x = Math.floor(box.x);
  const y = Math.floor(box.y);
  const w = Math.ceil(box.w);
  const h = Math.ceil(box.h);
  svg.setAttribute("viewBox", `${x} ${y} ${w} ${h}`);
  svg.setAttribute("width", String(w));
  svg.setAttribute("height", String(h));
  svg.setAttribute("preserveAspectRatio", "xMidYMid meet");
  svg.setAttribute("data-ql-mermaid-layout", layout);
  return layout;
}

/** The theme tuple, followed as the root's theme or style changes. */
function useDiagramTheme(): DiagramTheme {
  const [theme, setTheme] = useState(readDiagramTheme);
  useEffect(() => {
    const root = document.documentElement;
    const observer = new MutationObserver(() => {
      const next = readDiagramTheme(root);
      setTheme((prev) => (themeKey(prev) === themeKey(next) ? prev : next));
    });
    observer.observe(root, { attributes: true, attributeFilter: ["data-theme", "style"] });
    return () => observer.disconnect();
  }, []);
  return theme;
}

type DiagramState =
  { kind: "rendering" } | { kind: "done"; svg: string } | { kind: "error"; message: string };

export function MermaidDiagram({ code }: { code: string }) {
  const theme = useDiagramTheme();
  const key = `${themeKey(theme)}\u0000${code}`;
  const [result, setResult] = useState<{ key: string; state: DiagramState } | null>(null);
  const state: DiagramState = result?.key === key ? result.state : { kind: "rendering" };
  const box = useRef<HTMLDivElement | null>(null);
  useEffect(() => {
    let live = true;
    const settle = (s: DiagramState) => live && setResult({ key, state: s });
    renderDiagram(code, theme).then(
      (svg) => settle({ kind: "done", svg }),
      (err: unknown) => settle({ kind: "error", message: err instanceof Error ? err.message : String(err) }),
    );
    return () => {
      live = false;
    };
    // The key stands for the code and the theme tuple.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);
  const drawn = state.kind === "done" ? state.svg : null;
  useLayoutEffect(() => {
    if (drawn === null) return;
    const svg = box.current?.querySelector("svg");
    if (!svg) return;
    fitDiagram(svg);
    const frame = requestAnimationFrame(() => fitDiagram(svg));
    return () => cancelAnimationFrame(frame);
  }, [drawn]);
  if (state.kind === "error")
    return <pre className="ql-mermaid ql-mermaid-error">{`diagram error: ${state.message}\n\n${code}`}</pre>;
  if (state.kind === "rendering")
    return <div className="ql-mermaid ql-mermaid-pending">rendering diagram…</div>;
  return <div ref={box} className="ql-mermaid" dangerouslySetInnerHTML={{ __html: state.svg }} />;
}
