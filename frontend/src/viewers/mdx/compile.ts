// Compiles an MDX document and the files it imports into a small module graph for the preview frame.
// Imports are read from the syntax trees (the MDX document's ESM blocks; a script's import statements
// after its JSX and types are compiled away), never by matching text, so an import written in a code
// block or a string is none and one spread over several lines is one. Every import found is checked and
// read through the host (see imports.ts) and its specifier rewritten to the module id the frame knows it
// by; nothing the compiler produces can reach the network.

import { createProcessor } from "@mdx-js/mdx";
import { init as initLexer, parse as lexImports } from "es-module-lexer";
import remarkFrontmatter from "remark-frontmatter";
import remarkGfm from "remark-gfm";
import remarkMath from "remark-math";
import { transform, type Transform } from "sucrase";
import type { Program } from "estree";
import type { Root as MdastRoot } from "mdast";
import {
  hostImports,
  resolveMdxImport,
  type ImportContext,
  type ImportHost,
  type MdxCompileError,
  type MdxErrorKind,
} from "./imports";
import { syntheticModuleId } from "./moduleIds";

export { syntheticModuleId, resolveSyntheticModuleId } from "./moduleIds";

export type MdxModuleRecord = { kind: "mdx" | "cjs"; code: string };

export type MdxCompileResult =
  | { ok: true; entryId: string; modules: Record<string, MdxModuleRecord> }
  | { ok: false; error: MdxCompileError };

export type CompileOptions = Omit<ImportContext, "documentPath"> & { documentPath: string };

const COMPILE_FAILED = "MDX compile failed.";
const SCRIPT_FAILED = "MDX script compile failed.";
/** The name a compiled MDX module calls to load an import, handed in as its second argument. */
export const REQUIRE_NAME = "__qlRequire";
const REQUIRE_LINE = `const ${REQUIRE_NAME} = arguments[1];\n`;

/** A failure that already carries its kind (an import the rules refuse, a script that does not parse). */
class MdxFailure extends Error {
  constructor(readonly error: MdxCompileError) {
    super(error.message);
  }
}

const isMdxFile = (path: string) => /\.(mdx|md)$/i.test(path);

// ---- syntax trees

type AnyNode = { type?: unknown; [key: string]: unknown };

/**
 * Calls `visit` on every node at or below `node`, parents before their children; a returned node takes
 * the visited one's place and is walked instead.
 */
function rewriteTree(node: unknown, visit: (n: AnyNode) => AnyNode | undefined): unknown {
  if (Array.isArray(node)) {
    for (let i = 0; i < node.length; i++) node[i] = rewriteTree(node[i], visit);
    return node;
  }
  if (!node || typeof node !== "object") return node;
  let n = node as AnyNode;
  if (typeof n.type === "string") n = visit(n) ?? n;
  for (const key of Object.keys(n)) {
    if (key === "position" || key === "loc" || key === "range") continue;
    const child = n[key];
    if (child && typeof child === "object") n[key] = rewriteTree(child, visit);
  }
  return n;
}

const literalText = (n: unknown): string | null => {
  const v = n as AnyNode | null;
  return v && v.type === "Literal" && typeof v.value === "string" ? v.value : null;
};

/** The import specifiers of the ESM and expressions of an MDX tree, in document order. */
export function mdxTreeImports(tree: MdastRoot): string[] {
  const specs: string[] = [];
  const fromEstree = (program: unknown) =>
    rewriteTree(program, (n) => {
      if (
        n.type === "ImportDeclaration" ||
        n.type === "ExportAllDeclaration" ||
        (n.type === "ExportNamedDeclaration" && n.source)
      ) {
        const s = literalText(n.source);
        if (s !== null) specs.push(s);
      } else if (n.type === "ImportExpression") {
        const s = literalText(n.source);
        if (s !== null) specs.push(s);
      }
      return undefined;
    });
  const walk = (node: unknown) => {
    if (!node || typeof node !== "object") return;
    const n = node as AnyNode & { data?: { estree?: unknown }; children?: unknown[]; attributes?: unknown[] };
    if (n.data?.estree) fromEstree(n.data.estree);
    const value = n.value as { data?: { estree?: unknown } } | undefined;
    if (value && typeof value === "object" && value.data?.estree) fromEstree(value.data.estree);
    for (const a of n.attributes ?? []) walk(a);
    for (const c of n.children ?? []) walk(c);
  };
  walk(tree);
  // Static imports come before the expressions that use them in the tree's order already.
  return specs;
}

/**
 * The recma step: every `await import(x)` the compiler made of an import becomes a synchronous
 * `__qlRequire(id)`, with the module id of a checked specifier put in; a bare `import(x)` becomes a
 * promise of the same. Done on the tree, so text that merely reads "await import(" is left alone.
 */
function recmaRequire(ids: ReadonlyMap<string, string>) {
  const source = (expr: unknown): AnyNode => {
    const e = expr as AnyNode;
    let spec = literalText(e);
    // The compiler wraps a specifier in its own resolver; a known one is replaced by its id.
    if (spec === null && e.type === "CallExpression") {
      const args = e.arguments as unknown[];
      if (args.length === 1) spec = literalText(args[0]);
    }
    const id = spec === null ? undefined : ids.get(spec);
    return id === undefined ? e : { type: "Literal", value: id };
  };
  const call = (src: unknown): AnyNode => ({
    type: "CallExpression",
    callee: { type: "Identifier", name: REQUIRE_NAME },
    arguments: [source(src)],
    optional: false,
  });
  return () => (tree: Program) => {
    rewriteTree(tree, (n) => {
      if (n.type === "AwaitExpression" && (n.argument as AnyNode | null)?.type === "ImportExpression")
        return call((n.argument as AnyNode).source);
      if (n.type === "ImportExpression")
        return {
          type: "CallExpression",
          callee: {
            type: "MemberExpression",
            object: {
              type: "CallExpression",
              callee: {
                type: "MemberExpression",
                object: { type: "Identifier", name: "Promise" },
                property: { type: "Identifier", name: "resolve" },
                computed: false,
                optional: false,
              },
              arguments: [],
              optional: false,
            },
            property: { type: "Identifier", name: "then" },
            computed: false,
            optional: false,
          },
          arguments: [
            {
              type: "ArrowFunctionExpression",
              params: [],
              body: call(n.source),
              expression: true,
              async: false,
            },
          ],
          optional: false,
        };
      return undefined;
    });
  };
}

// ---- modules

type Pending = { path: string; source: string; id: string };
type Compiled = { record: MdxModuleRecord; imports: Pending[] };

/** Checks and reads every specifier of one module; the first refused one fails the compile. */
async function resolveAll(
  specs: readonly string[],
  importer: string,
  options: CompileOptions,
): Promise<{ ids: Map<string, string>; imports: Pending[] }> {
  const results = await Promise.all(
    specs.map((spec) => resolveMdxImport(spec, { ...options, documentPath: importer })),
  );
  const ids = new Map<string, string>();
  const imports: Pending[] = [];
  const seen = new Set<string>();
  results.forEach((r, i) => {
    if (!r.ok) throw new MdxFailure(r.error);
    const id = syntheticModuleId(r.path);
    ids.set(specs[i], id);
    if (seen.has(r.path)) return;
    seen.add(r.path);
    imports.push({ path: r.path, source: r.content, id });
  });
  return { ids, imports };
}

async function compileMdxModule(m: Pending, options: CompileOptions): Promise<Compiled> {
  const ids = new Map<string, string>();
  const processor = createProcessor({
    format: /\.md$/i.test(m.path) ? "md" : "mdx",
    outputFormat: "function-body",
    development: false,
    baseUrl: m.id,
    remarkPlugins: [remarkFrontmatter, remarkGfm, remarkMath],
    recmaPlugins: [recmaRequire(ids)],
  });
  const tree = processor.parse(m.source);
  const found = await resolveAll(mdxTreeImports(tree as MdastRoot), m.path, options);
  for (const [spec, id] of found.ids) ids.set(spec, id);
  const program = await processor.run(tree as never);
  const code = REQUIRE_LINE + processor.stringify(program);
  return { record: { kind: "mdx", code }, imports: found.imports };
}

function sucrase(code: string, path: string, transforms: Transform[]): string {
  return transform(code, {
    transforms,
    filePath: path,
    jsxRuntime: "classic",
    jsxPragma: "createElement",
    jsxFragmentPragma: "Fragment",
    production: true,
    disableESTransforms: true,
  }).code;
}

/** Sucrase's passes over a script; a failure is a syntax error at its place. */
export function transformScriptModule(code: string, path: string, transforms: Transform[]): string {
  try {
    return sucrase(code, path, transforms);
  } catch (err) {
    const e = err as { message?: unknown; loc?: { line?: unknown; column?: unknown } };
    const error: MdxCompileError = {
      kind: "syntax",
      message: typeof e?.message === "string" && e.message ? e.message : SCRIPT_FAILED,
    };
    if (typeof e?.loc?.line === "number") error.line = e.loc.line;
    if (typeof e?.loc?.column === "number") error.column = e.loc.column;
    throw new MdxFailure(error);
  }
}

async function compileScriptModule(m: Pending, options: CompileOptions): Promise<Compiled> {
  const lower = m.path.toLowerCase();
  const first: Transform[] = [];
  if (lower.endsWith(".jsx") || lower.endsWith(".tsx")) first.push("jsx");
  if (lower.endsWith(".ts") || lower.endsWith(".tsx")) first.push("typescript");
  // First JSX and types away, so what is left is a plain module whose imports the lexer can list.
  const esm = first.length ? transformScriptModule(m.source, m.path, first) : m.source;
  await initLexer;
  let listed: ReturnType<typeof lexImports>[0];
  try {
    listed = lexImports(esm, m.path)[0];
  } catch (err) {
    throw new MdxFailure({ kind: "syntax", message: err instanceof Error ? err.message : SCRIPT_FAILED });
  }
  const uses = listed.filter(
    (i) =>
      (i.type === "static" || i.type === "reexport-star" || i.type === "dynamic") &&
      i.specifier !== undefined,
  );
  const specs = uses.map((i) => i.specifier as string);
  const found = await resolveAll(specs, m.path, options);
  // Each specifier is replaced by its module id at the place the lexer found it, last first.
  let linked = esm;
  for (let k = uses.length - 1; k >= 0; k--) {
    const use = uses[k];
    const id = JSON.stringify(found.ids.get(specs[k]));
    linked =
      use.type === "dynamic"
        ? linked.slice(0, use.start) + id + linked.slice(use.end)
        : linked.slice(0, use.start - 1) + id + linked.slice(use.end + 1);
  }
  const code = transformScriptModule(linked, m.path, ["imports"]);
  return { record: { kind: "cjs", code }, imports: found.imports };
}

function failureOf(err: unknown): MdxCompileError {
  if (err instanceof MdxFailure) return err.error;
  const e = err as { reason?: unknown; message?: unknown; line?: unknown; column?: unknown } | null;
  const text = typeof e?.reason === "string" && e.reason ? e.reason : e?.message;
  const message = typeof text === "string" && text ? text : COMPILE_FAILED;
  // The compiler's own messages carry their place; such a failure is the document's syntax.
  const placed = typeof e?.line === "number" || typeof e?.column === "number";
  const error: MdxCompileError = { kind: (placed ? "syntax" : "internal") as MdxErrorKind, message };
  if (typeof e?.line === "number") error.line = e.line;
  if (typeof e?.column === "number") error.column = e.column;
  return error;
}

/**
 * The host as one compile uses it: a file named again (twice in one module, or by another module) is
 * granted once per importer and read once per granted path.
 */
function cachingHost(host: ImportHost): ImportHost {
  const grants = new Map<string, Promise<string | null>>();
  const reads = new Map<string, Promise<string | null>>();
  const key = (doc: string, rel: string) => `${doc}\n${rel}`;
  return {
    grant(doc, rel, root) {
      const k = key(doc, rel);
      let g = grants.get(k);
      if (!g) grants.set(k, (g = host.grant(doc, rel, root)));
      return g;
    },
    async read(doc, rel, root) {
      const path = (await grants.get(key(doc, rel))) ?? key(doc, rel);
      let r = reads.get(path);
      if (!r) reads.set(path, (r = host.read(doc, rel, root)));
      return r;
    },
  };
}

/** The document and everything it imports, depth first; never throws. */
export async function compileMdx(source: string, given: CompileOptions): Promise<MdxCompileResult> {
  const options = { ...given, host: cachingHost(given.host ?? hostImports) };
  try {
    const entryId = syntheticModuleId(options.documentPath);
    const modules: Record<string, MdxModuleRecord> = {};
    const visited = new Set<string>();
    const visit = async (m: Pending): Promise<void> => {
      if (visited.has(m.id)) return;
      visited.add(m.id);
      const compiled =
        isMdxFile(m.path) || m.id === entryId
          ? await compileMdxModule(m, options)
          : await compileScriptModule(m, options);
      modules[m.id] = compiled.record;
      for (const child of compiled.imports) await visit(child);
    };
    await visit({ path: options.documentPath, source, id: entryId });
    return { ok: true, entryId, modules };
  } catch (err) {
    return { ok: false, error: failureOf(err) };
  }
}
