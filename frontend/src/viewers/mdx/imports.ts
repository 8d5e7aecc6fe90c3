// Which files an MDX document may import, and how they are read. An import is taken only as a relative
// path inside the document's folder to an MDX, Markdown or script file; the host grants and reads it
// with the document as the root, so a link, symlink or ".." can never lead the preview outside it.

import { grantRelativeFile, readRelativeScript } from "../../hostBridge";

export type MdxErrorKind =
  | "bare-import"
  | "remote-import"
  | "absolute-path"
  | "bad-spec"
  | "bad-extension"
  | "escapes-root"
  | "unreadable"
  | "too-large"
  | "syntax"
  | "internal";

export type MdxCompileError = { kind: MdxErrorKind; message: string; line?: number; column?: number };

export const SPEC_LIMIT = 1024;
export const IMPORT_TEXT_LIMIT = 2_000_000;
export const IMPORT_EXTENSIONS = [".mdx", ".md", ".js", ".jsx", ".ts", ".tsx"] as const;

/** The host's relative-file service, as the compiler uses it (tests hand in their own). */
export type ImportHost = {
  grant(docPath: string, rel: string, rootPath: string): Promise<string | null>;
  read(docPath: string, rel: string, rootPath: string): Promise<string | null>;
};

export const hostImports: ImportHost = {
  grant: (doc, rel, root) => grantRelativeFile(doc, rel, root),
  read: (doc, rel, root) => readRelativeScript(doc, rel, root),
};

export type ImportContext = {
  /** The file the import is written in. */
  documentPath: string;
  /** The MDX document's own path: every import lies under its folder. */
  rootPath: string;
  /** Told of each granted path before the file is read. */
  onGrant?(path: string): void;
  host?: ImportHost;
};

export type ResolvedImport =
  { ok: true; path: string; content: string } | { ok: false; error: MdxCompileError };

const SCHEME = /^[a-z][a-z0-9+.-]*:/i;

const fail = (kind: MdxErrorKind, message: string): ResolvedImport => ({
  ok: false,
  error: { kind, message },
});

/** The relative path a specifier names, without empty and "." segments; null when a segment is "..". */
function normalisedPath(spec: string): string | null {
  const segments = spec.split("/").filter((s) => s !== "" && s !== ".");
  return segments.includes("..") ? null : segments.join("/");
}

const allowedExtension = (path: string) => {
  const lower = path.toLowerCase();
  return IMPORT_EXTENSIONS.some((ext) => lower.endsWith(ext));
};

/** Checks one specifier by the import rules, then grants and reads it through the host. */
export async function resolveMdxImport(spec: unknown, ctx: ImportContext): Promise<ResolvedImport> {
  if (typeof spec !== "string" || spec === "") return fail("bad-spec", "Empty import specifier.");
  if (spec.length > SPEC_LIMIT || spec.includes("\0")) return fail("bad-spec", "Invalid import specifier.");
  if (SCHEME.test(spec))
    return fail("remote-import", `MDX cannot import "${spec}" — remote imports are not allowed.`);
  if (!spec.startsWith(".") && !spec.startsWith("/"))
    return fail(
      "bare-import",
      `MDX cannot import "${spec}" — bare package imports are not allowed. Use a relative path inside the opened file's folder.`,
    );
  if (spec.startsWith("/"))
    return fail("absolute-path", `MDX cannot import "${spec}" — absolute paths are not allowed.`);
  const outside = () => fail("escapes-root", `MDX import "${spec}" is outside the opened file's folder.`);
  const path = normalisedPath(spec);
  if (path === null) return outside();
  if (!allowedExtension(path))
    return fail("bad-extension", `MDX import "${spec}" must end in one of ${IMPORT_EXTENSIONS.join(" ")}`);
  const host = ctx.host ?? hostImports;
  const granted = await host.grant(ctx.documentPath, path, ctx.rootPath).catch(() => null);
  if (!granted) return outside();
  ctx.onGrant?.(granted);
  const content = await host.read(ctx.documentPath, path, ctx.rootPath).catch(() => null);
  if (typeof content !== "string") return fail("unreadable", `MDX could not read "${spec}".`);
  if (content.length > IMPORT_TEXT_LIMIT)
    return fail("too-large", `MDX import "${spec}" exceeds the 2 MB cap.`);
  return { ok: true, path: granted, content };
}
