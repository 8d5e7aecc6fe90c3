// The paper look of printed documents. Colours here are fixed on purpose: paper is white whatever
// the screen theme is.

const A = "article[data-ql-print-document]";

/** Put in front of an article printed by `printDocument`. */
export const DOCUMENT_PRINT_STYLE = `
@page { margin: 0; }
${A} {
  box-sizing: border-box; width: 100%; height: auto; padding: 0.5in 0.68in; overflow: visible;
  background: #fff; color: #171717;
  font-family: var(--doc-font, "Source Serif 4"), "Source Serif 4", Georgia, serif;
  font-size: 10.5pt; line-height: 1.45;
  box-decoration-break: clone; -webkit-box-decoration-break: clone;
}
${A} * { box-sizing: border-box; }
${A}[data-ql-print-document="rich-text"] { max-width: none; margin: 0; }
${A} h1, ${A} h2, ${A} h3, ${A} h4, ${A} h5, ${A} h6 { break-after: avoid; page-break-after: avoid; color: #111; line-height: 1.2; }
${A} h1 { font-size: 24pt; margin: 0 0 0.55em; }
${A} h2 { font-size: 17pt; margin: 1.35em 0 0.45em; }
${A} h3 { font-size: 13pt; margin: 1.15em 0 0.4em; }
${A} p, ${A} ul, ${A} ol, ${A} blockquote, ${A} pre, ${A} table { margin-block: 0.55em 0.9em; }
${A} pre, ${A} code { font-family: var(--font-mono, "IBM Plex Mono"), "IBM Plex Mono", Consolas, monospace; }
${A} pre {
  max-width: 100%; overflow: visible; white-space: pre-wrap; overflow-wrap: anywhere;
  border: 1px solid #d8d2c7; border-radius: 5px; background: #f6f3ed; padding: 0.7em 0.8em;
  font-size: 9pt; line-height: 1.45;
}
${A} :not(pre) > code {
  border: 1px solid #ddd6ca; border-radius: 3px; background: #f6f3ed; padding: 0.05em 0.28em;
  color: #60320e; font-size: 0.88em;
}
${A} blockquote { margin-inline: 0; border-left: 3px solid #0c6aa5; padding-left: 0.9em; color: #444; }
${A} table { width: 100%; border-collapse: collapse; font-size: 9.5pt; }
${A} th, ${A} td { border: 1px solid #cfc8bc; padding: 0.38em 0.5em; text-align: left; vertical-align: top; }
${A} th { background: #f1eee8; }
${A} img, ${A} svg, ${A} video, ${A} canvas { max-width: 100%; height: auto; }
${A} a { color: #0c6aa5; text-decoration: underline; }
${A}[data-ql-print-document="plain-text"] pre {
  margin: 0; border: 0; border-radius: 0; background: none; padding: 0;
  color: #171717; font-size: 10pt; line-height: 1.5;
}
`;

/** The page style outside a shadow-root print. */
export const SHADOW_PAGE_STYLE = "@page { margin: 0; }";

/** The first block inside a shadow-root print. */
export const SHADOW_PRINT_STYLE = `
:host {
  display: block; width: auto; height: auto; min-height: 0; padding: 0.5in 0.6in; overflow: visible;
  background: #fff; color-scheme: light;
  box-decoration-break: clone; -webkit-box-decoration-break: clone;
}
* { box-sizing: border-box; print-color-adjust: exact; -webkit-print-color-adjust: exact; }
html, body { position: static; width: auto; height: auto; min-height: 0; overflow: visible; }
body { margin: 0; }
img, svg, video, canvas { max-width: 100%; height: auto; }
pre { max-width: 100%; overflow: visible; white-space: pre-wrap; overflow-wrap: anywhere; }
`;

/** Appended to every print host: the page margins are the content's own padding. */
export const PAGE_GUARD_STYLE = "@page { margin: 0 !important; }";

export const IMAGE_PRINT_STYLE = "display:block;width:100%;height:auto;";
