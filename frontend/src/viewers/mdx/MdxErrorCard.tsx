// The card an MDX compile or runtime failure is shown in, above the last good rendering.

import { baseName } from "../../hostBridge";
import type { MdxCompileError, MdxErrorKind } from "./imports";

const CARD_TEXT: Partial<Record<MdxErrorKind, { label: string; hint: string }>> = {
  "bare-import": {
    label: "Bare import not allowed",
    hint: "Hint: import relative files only — like ./Chart.jsx or ../shared/Footer.tsx.",
  },
  "remote-import": {
    label: "Remote import not allowed",
    hint: "Hint: MDX cannot import remote URLs in the document viewer. Use HTML for that.",
  },
  "absolute-path": {
    label: "Absolute path not allowed",
    hint: "Hint: use a relative path like ./component.jsx.",
  },
  "bad-extension": {
    label: "Unsupported import extension",
    hint: "Hint: import only .mdx .md .js .jsx .ts .tsx files.",
  },
  "escapes-root": {
    label: "Import escapes the file's folder",
    hint: "Hint: the import must stay inside this file's folder.",
  },
  unreadable: { label: "Could not read import", hint: "Hint: check the file exists and is readable." },
  "too-large": { label: "Import too large", hint: "Hint: split the import into smaller files." },
  syntax: {
    label: "MDX syntax error",
    hint: "Hint: check the MDX syntax — JSX expressions must be balanced.",
  },
  internal: { label: "MDX runtime error", hint: "Hint: try reloading the document." },
};

/** "line 3:col 7", "line 3" or "col 7", or "" when the place is unknown. */
export function errorPlace(error: Pick<MdxCompileError, "line" | "column">): string {
  const parts: string[] = [];
  if (typeof error.line === "number") parts.push(`line ${error.line}`);
  if (typeof error.column === "number") parts.push(`col ${error.column}`);
  return parts.join(":");
}

export function MdxErrorCard({ error, documentPath }: { error: MdxCompileError; documentPath: string }) {
  const text = CARD_TEXT[error.kind];
  const place = errorPlace(error);
  return (
    <div
      role="alert"
      data-ql-mdx-error-card=""
      data-ql-mdx-error-kind={error.kind}
      className="ql-mdx-error-card m-4 rounded border border-line bg-panel p-4 text-sm text-paper shadow"
    >
      <div className="font-semibold">{text?.label ?? "MDX preview error"}</div>
      <div className="mt-1 text-muted">{baseName(documentPath)}</div>
      <pre className="mt-2 whitespace-pre-wrap font-mono text-[12px]">{error.message}</pre>
      {place && <div className="mt-1 font-mono text-[12px] text-muted">{place}</div>}
      {text?.hint && <div className="mt-2 text-muted">{text.hint}</div>}
    </div>
  );
}
