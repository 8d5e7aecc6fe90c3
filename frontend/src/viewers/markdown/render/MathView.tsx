// Mathematics, typeset by KaTeX (loaded once, on first use). Until it is ready, or when a formula
// fails, the TeX source shows as code.

import { useEffect, useState } from "react";
import { GRAPHICS_PROFILE, sanitizeHtml } from "../../shared/sanitize";
import { RecentCache } from "../parse";

type Katex = typeof import("katex").default;

let loading: Promise<Katex> | null = null;
let loaded: Katex | null = null;

export function loadKatex(): Promise<Katex> {
  loading ??= Promise.all([import("katex"), import("katex/dist/katex.min.css")]).then(([m]) => {
    loaded = m.default;
    return loaded;
  });
  return loading;
}

/**
 * A document's formulas may not reach outside the formula: no commands that link or load (`trust`
 * off), and sizes and macro expansion bounded so one formula cannot stall or flood the page.
 */
export const KATEX_OPTIONS = { throwOnError: false, trust: false, maxSize: 50, maxExpand: 1000 } as const;

const rendered = new RecentCache<string>(256);

/** The sanitised markup of a formula, or null when KaTeX fails on it. */
export function renderMath(katex: Katex, value: string, display: boolean): string | null {
  const key = `${display ? "D" : "I"}::${value}`;
  const hit = rendered.get(key);
  if (hit !== undefined) return hit;
  try {
    const html = sanitizeHtml(
      katex.renderToString(value, { ...KATEX_OPTIONS, displayMode: display }),
      GRAPHICS_PROFILE,
    );
    rendered.set(key, html);
    return html;
  } catch {
    return null;
  }
}

export function MathView({ value, display }: { value: string; display: boolean }) {
  const [katex, setKatex] = useState<Katex | null>(loaded);
  useEffect(() => {
    if (katex) return;
    let live = true;
    loadKatex().then(
      (k) => live && setKatex(() => k),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [katex]);
  const html = katex ? renderMath(katex, value, display) : null;
  if (html === null)
    return display ? (
      <pre className="ql-math ql-math-display">
        <code>{value}</code>
      </pre>
    ) : (
      <code className="ql-math ql-math-inline">{value}</code>
    );
  return display ? (
    <div className="ql-math ql-math-display" dangerouslySetInnerHTML={{ __html: html }} />
  ) : (
    <span className="ql-math ql-math-inline" dangerouslySetInnerHTML={{ __html: html }} />
  );
}
