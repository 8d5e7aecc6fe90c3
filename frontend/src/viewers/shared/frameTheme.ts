// The look a document frame takes from the workspace's theme: its scrollbars and the marks of find.
// A frame cannot read the app's custom properties, so their current values are written into its style.

const DEFAULTS = { line: "#3a372f", copper: "#c46a3d", paper: "#faf8f4", panel: "#161513" };

function themeValue(style: CSSStyleDeclaration | null, name: string, fallback: string): string {
  const v = style?.getPropertyValue(name).trim();
  // A value that could close the rule is not a colour; the default stands in for it.
  return v && !/[;{}<>]/.test(v) ? v : fallback;
}

export function frameThemeCss(root: Element | null = globalThis.document?.documentElement ?? null): string {
  let style: CSSStyleDeclaration | null;
  try {
    style = root ? getComputedStyle(root) : null;
  } catch {
    style = null;
  }
  const line = themeValue(style, "--line", DEFAULTS.line);
  const copper = themeValue(style, "--copper", DEFAULTS.copper);
  const paper = themeValue(style, "--paper", DEFAULTS.paper);
  const panel = themeValue(style, "--panel", DEFAULTS.panel);
  const match = `background: color-mix(in srgb, ${copper} 40%, transparent);`;
  const active = `background: ${copper}; color: ${paper};`;
  return [
    `html { scrollbar-width: thin; scrollbar-color: ${line} ${panel}; }`,
    `::-webkit-scrollbar { width: 10px; height: 10px; }`,
    `::-webkit-scrollbar-thumb { background: ${line}; border-radius: 8px; border: 2px solid ${panel}; }`,
    `::-webkit-scrollbar-thumb:hover { background: ${copper}; }`,
    `::-webkit-scrollbar-track, ::-webkit-scrollbar-corner { background: ${panel}; }`,
    `.ql-find-span { ${match} border-radius: 2px; }`,
    `.ql-find-span-active { ${active} }`,
    `::highlight(search-match) { ${match} }`,
    `::highlight(search-match-active) { ${active} }`,
  ].join("\n");
}
