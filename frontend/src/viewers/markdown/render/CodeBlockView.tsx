// A code block: a frame with its language and a copy button, the code highlighted by shiki (one
// highlighter, made on first use, loading each language the first time a block asks for it). Until
// the highlighting is ready, or when it fails, the code shows as plain preformatted text.

import { useEffect, useRef, useState } from "react";
import { showToast } from "../../../chrome/toasts";
import { sanitizeHtml } from "../../shared/sanitize";
import { RecentCache } from "../parse";

type Highlighter = Awaited<ReturnType<typeof import("shiki").createHighlighter>>;

const THEMES = { light: "github-light", dark: "github-dark" } as const;

let highlighter: Promise<{ hl: Highlighter; known: (lang: string) => boolean }> | null = null;

function loadHighlighter() {
  highlighter ??= import("shiki").then(async (shiki) => {
    const hl = await shiki.createHighlighter({ themes: [THEMES.light, THEMES.dark], langs: [] });
    const known = (lang: string) => lang in shiki.bundledLanguages || lang in shiki.bundledLanguagesAlias;
    return { hl, known };
  });
  return highlighter;
}

const highlighted = new RecentCache<string>(64);
const failedLanguages = new Set<string>();

/** The cache key of a block: its language (or "text"), "::" and the code. */
export function codeCacheKey(lang: string | null | undefined, code: string): string {
  return `${lang || "text"}::${code}`;
}

export function cachedHighlight(lang: string | null | undefined, code: string): string | undefined {
  return highlighted.get(codeCacheKey(lang, code));
}

/** Highlighted, sanitised markup of the code; an unknown or failing language is drawn as "text". */
export async function highlightCode(lang: string | null | undefined, code: string): Promise<string> {
  const key = codeCacheKey(lang, code);
  const hit = highlighted.get(key);
  if (hit !== undefined) return hit;
  const { hl, known } = await loadHighlighter();
  let language = (lang || "text").toLowerCase();
  if (language !== "text" && (!known(language) || failedLanguages.has(language))) language = "text";
  if (language !== "text" && !hl.getLoadedLanguages().includes(language)) {
    try {
      await hl.loadLanguage(language as Parameters<Highlighter["loadLanguage"]>[0]);
    } catch {
      failedLanguages.add(language);
      language = "text";
    }
  }
  const html = sanitizeHtml(hl.codeToHtml(code, { lang: language, themes: THEMES, defaultColor: false }));
  highlighted.set(key, html);
  return html;
}

const COPIED_MS = 1200;

export function CodeBlockView({ code, lang }: { code: string; lang?: string | null }) {
  const key = codeCacheKey(lang, code);
  const [done, setDone] = useState<{ key: string; html: string | undefined } | null>(null);
  const html = done?.key === key ? done.html : cachedHighlight(lang, code);
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => {
    if (cachedHighlight(lang, code) !== undefined) return;
    let live = true;
    highlightCode(lang, code).then(
      (h) => live && setDone({ key: codeCacheKey(lang, code), html: h }),
      () => live && setDone({ key: codeCacheKey(lang, code), html: undefined }),
    );
    return () => {
      live = false;
    };
  }, [lang, code]);
  useEffect(() => () => clearTimeout(timer.current), []);
  return (
    <div className="ql-code-block" data-ql-code-lang={lang || "text"}>
      <div className="ql-code-head">
        <span className="ql-code-lang">{lang || "text"}</span>
        <button
          type="button"
          className="ql-code-copy"
          title="Copy code"
          aria-label="Copy code"
          onClick={() => {
            const write = navigator.clipboard?.writeText?.bind(navigator.clipboard);
            const written = write ? write(code) : Promise.reject(new Error("clipboard unavailable"));
            written.then(
              () => {
                setCopied(true);
                clearTimeout(timer.current);
                timer.current = setTimeout(() => setCopied(false), COPIED_MS);
              },
              () => showToast("Couldn't copy to clipboard", "error"),
            );
          }}
        >
          {copied ? "copied" : "copy"}
        </button>
      </div>
      {html !== undefined ? (
        <div className="ql-code-body" dangerouslySetInnerHTML={{ __html: html }} />
      ) : (
        <pre className="ql-code-body ql-code-plain">
          <code>{code}</code>
        </pre>
      )}
    </div>
  );
}
