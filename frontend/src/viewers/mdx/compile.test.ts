import { describe, expect, test } from "vitest";
import { compileMdx, syntheticModuleId, resolveSyntheticModuleId } from "./compile";
import { IMPORT_TEXT_LIMIT, SPEC_LIMIT, resolveMdxImport, type ImportHost } from "./imports";

/** A host over a few files: paths resolve lexically inside /d, as the real host does for plain files. */
function fakeHost(files: Record<string, string>) {
  const calls: string[] = [];
  const target = (doc: string, rel: string) => {
    const parts = doc.split("/").slice(0, -1);
    for (const seg of rel.split("/")) {
      if (seg === "..") parts.pop();
      else if (seg !== "." && seg !== "") parts.push(seg);
    }
    const p = parts.join("/");
    return p.startsWith("/d/") ? p : null;
  };
  const host: ImportHost = {
    async grant(doc, rel) {
      const p = target(doc, rel);
      calls.push(`grant ${p}`);
      return p !== null && p in files ? p : null;
    },
    async read(doc, rel) {
      const p = target(doc, rel);
      calls.push(`read ${p}`);
      return p !== null && p in files ? files[p] : null;
    },
  };
  return { host, calls };
}

const DOC = "/d/doc.mdx";
const ctx = (host: ImportHost, grants: string[] = []) => ({
  documentPath: DOC,
  rootPath: DOC,
  host,
  onGrant: (p: string) => grants.push(p),
});

describe("import rules", () => {
  const pad = (length: number) => "./" + "a".repeat(length - 2 - ".jsx".length) + ".jsx";
  const longOk = pad(SPEC_LIMIT);
  const { host } = fakeHost({ [`/d/${longOk.slice(2)}`]: "export default 1;", "/d/ok.jsx": "x" });

  test.each<[string, unknown, string, string?]>([
    ["not a text", 42, "bad-spec", "Empty import specifier."],
    ["empty", "", "bad-spec", "Empty import specifier."],
    ["one past the length limit", pad(SPEC_LIMIT + 1), "bad-spec", "Invalid import specifier."],
    ["a NUL character", "./a\0.jsx", "bad-spec", "Invalid import specifier."],
    [
      "a web address",
      "https://cdn.example/x.js",
      "remote-import",
      'MDX cannot import "https://cdn.example/x.js" — remote imports are not allowed.',
    ],
    ["a data URL", "data:text/javascript,1", "remote-import"],
    [
      "a package name",
      "react",
      "bare-import",
      'MDX cannot import "react" — bare package imports are not allowed. Use a relative path inside the opened file\'s folder.',
    ],
    [
      "an absolute path",
      "/etc/x.js",
      "absolute-path",
      'MDX cannot import "/etc/x.js" — absolute paths are not allowed.',
    ],
    [
      "a .. segment that stays inside",
      "./a/../b.mdx",
      "escapes-root",
      'MDX import "./a/../b.mdx" is outside the opened file\'s folder.',
    ],
    ["a parent folder", "../x.mdx", "escapes-root"],
    [
      "another extension",
      "./data.json",
      "bad-extension",
      'MDX import "./data.json" must end in one of .mdx .md .js .jsx .ts .tsx',
    ],
    ["a query after the extension", "./ok.jsx?raw", "bad-extension"],
    ["a file the host does not grant", "./missing.jsx", "escapes-root"],
  ])("%s is refused", async (_name, spec, kind, message) => {
    const r = await resolveMdxImport(spec, ctx(host));
    expect(r.ok).toBe(false);
    if (r.ok) return;
    expect(r.error.kind).toBe(kind);
    if (message) expect(r.error.message).toBe(message);
  });

  test("a specifier of exactly the length limit, in any letter case of the extension, is read", async () => {
    expect(longOk.length).toBe(SPEC_LIMIT);
    const r = await resolveMdxImport(longOk, ctx(host));
    expect(r).toEqual({ ok: true, path: `/d/${longOk.slice(2)}`, content: "export default 1;" });
    const upper = fakeHost({ "/d/A.JSX": "y" });
    expect((await resolveMdxImport("./A.JSX", ctx(upper.host))).ok).toBe(true);
  });

  test("the text may be as long as the cap, not one character more; the grant is told before the read", async () => {
    const { host: h, calls } = fakeHost({
      "/d/at.js": "x".repeat(IMPORT_TEXT_LIMIT),
      "/d/over.js": "x".repeat(IMPORT_TEXT_LIMIT + 1),
    });
    const grants: string[] = [];
    const at = await resolveMdxImport("./at.js", {
      ...ctx(h),
      onGrant: (p) => {
        grants.push(p);
        calls.push(`told ${p}`);
      },
    });
    expect(at.ok).toBe(true);
    expect(calls).toEqual(["grant /d/at.js", "told /d/at.js", "read /d/at.js"]);
    const over = await resolveMdxImport("./over.js", ctx(h, grants));
    expect(over).toEqual({
      ok: false,
      error: { kind: "too-large", message: 'MDX import "./over.js" exceeds the 2 MB cap.' },
    });
  });

  test("a granted file the host cannot read is unreadable", async () => {
    const h: ImportHost = { grant: async () => "/d/x.jsx", read: async () => null };
    const r = await resolveMdxImport("./x.jsx", ctx(h));
    expect(r).toEqual({ ok: false, error: { kind: "unreadable", message: 'MDX could not read "./x.jsx".' } });
  });
});

describe("module ids", () => {
  test.each([
    ["/home/u/doc.mdx", "https://quillet-mdx.invalid/home/u/doc.mdx"],
    ["C:\\notes\\a b.mdx", "https://quillet-mdx.invalid/C%3A/notes/a%20b.mdx"],
    ["/d/a#b.jsx", "https://quillet-mdx.invalid/d/a%23b.jsx"],
    ["/d/50%.ts", "https://quillet-mdx.invalid/d/50%25.ts"],
    ["", "https://quillet-mdx.invalid/document.mdx"],
  ])("%s", (path, id) => {
    expect(syntheticModuleId(path)).toBe(id);
  });

  test("a specifier resolves against its importer with its segments encoded; an id under the base stays", () => {
    const base = syntheticModuleId("/d/parts/intro.mdx");
    expect(resolveSyntheticModuleId("./a#b.jsx", base)).toBe(syntheticModuleId("/d/parts/a#b.jsx"));
    expect(resolveSyntheticModuleId("../x.ts", base)).toBe(syntheticModuleId("/d/x.ts"));
    expect(resolveSyntheticModuleId("HTTPS://QUILLET-MDX.INVALID/d/x.ts", base)).toBe(
      "HTTPS://QUILLET-MDX.INVALID/d/x.ts",
    );
  });
});

describe("compiling a document and its imports", () => {
  test("an imported MDX file's own import resolves relative to its folder, depth first", async () => {
    const { host } = fakeHost({
      "/d/parts/intro.mdx": "import Chart from './chart.jsx'\n\n# Intro\n\n<Chart />\n",
      "/d/parts/chart.jsx": "export default function Chart() { return <svg><rect /></svg>; }\n",
    });
    const grants: string[] = [];
    const r = await compileMdx("import Intro from './parts/intro.mdx'\n\n<Intro />\n", ctx(host, grants));
    if (!r.ok) throw new Error(r.error.message);
    expect(r.entryId).toBe(syntheticModuleId(DOC));
    expect(Object.keys(r.modules)).toEqual(
      [DOC, "/d/parts/intro.mdx", "/d/parts/chart.jsx"].map(syntheticModuleId),
    );
    expect(grants).toEqual(["/d/parts/intro.mdx", "/d/parts/chart.jsx"]);
    const intro = r.modules[syntheticModuleId("/d/parts/intro.mdx")];
    expect(intro.kind).toBe("mdx");
    expect(intro.code.startsWith("const __qlRequire = arguments[1];\n")).toBe(true);
    expect(intro.code).toContain(`__qlRequire("${syntheticModuleId("/d/parts/chart.jsx")}")`);
    expect(intro.code).not.toMatch(/\bimport\(/);
    expect(r.modules[syntheticModuleId("/d/parts/chart.jsx")]).toMatchObject({ kind: "cjs" });
  });

  test.each<[string, string, Record<string, string>, string[]]>([
    [
      "an import in a code fence, a link and text that reads like one are none",
      "```js\nimport X from './fenced.jsx'\nawait import('./dyn.jsx')\n```\n\n[see](./other.mdx) and import y from './prose.js'\n",
      {},
      [],
    ],
    [
      "an import list over several lines is one import",
      "import {\n  a,\n  b\n} from './ab.js'\n\n{a + b}\n",
      { "/d/ab.js": "export const a = 1, b = 2;" },
      ["/d/ab.js"],
    ],
    [
      "two imports of one file read it once",
      "import A from './a.jsx'\nimport { n } from './a.jsx'\nexport { n as m } from './a.jsx'\n\n<A />\n",
      { "/d/a.jsx": "export const n = 1; export default () => <i>{n}</i>;" },
      ["/d/a.jsx"],
    ],
    [
      "a cycle ends",
      "import B from './b.mdx'\n\n<B />\n",
      { "/d/b.mdx": "import C from './c.mdx'\n\nb", "/d/c.mdx": "import B from './b.mdx'\n\nc" },
      ["/d/b.mdx", "/d/c.mdx"],
    ],
    [
      "scripts list their static, re-exported and literal dynamic imports; type-only ones vanish",
      "import { x } from './x.ts'\n\n{x}\n",
      {
        "/d/x.ts":
          "import type { T } from './types.ts';\nexport * from './star.js';\nexport const x: T = 1;\nexport const later = () => import('./late.tsx');\nconst s = \"import('./string.js')\";\n",
        "/d/star.js": "export const s = 1;",
        "/d/late.tsx": "export default () => <b />;",
      },
      ["/d/x.ts", "/d/star.js", "/d/late.tsx"],
    ],
  ])("%s", async (_name, source, files, read) => {
    const { host, calls } = fakeHost(files);
    const r = await compileMdx(source, ctx(host));
    if (!r.ok) throw new Error(r.error.message);
    expect(calls.filter((c) => c.startsWith("read")).map((c) => c.slice(5))).toEqual(read);
    expect(Object.keys(r.modules)).toEqual([DOC, ...read].map(syntheticModuleId));
  });

  test('text reading "await import(" inside the document stays as written', async () => {
    const { host } = fakeHost({});
    const r = await compileMdx(
      "```js\nconst m = await import('./x.js')\n```\n\n`await import(y)`\n",
      ctx(host),
    );
    if (!r.ok) throw new Error(r.error.message);
    const code = r.modules[syntheticModuleId(DOC)].code;
    expect(code).toContain("await import('./x.js')");
    expect(code).toContain("await import(y)");
  });

  test("a file named with a fragment character is its own module", async () => {
    const { host } = fakeHost({ "/d/a#b.jsx": "export default () => 1;" });
    const r = await compileMdx("import A from './a#b.jsx'\n\n<A />\n", ctx(host));
    if (!r.ok) throw new Error(r.error.message);
    const id = syntheticModuleId("/d/a#b.jsx");
    expect(id).toContain("a%23b.jsx");
    expect(r.modules[id]).toBeDefined();
    expect(r.modules[syntheticModuleId(DOC)].code).toContain(`__qlRequire("${id}")`);
  });

  test.each<[string, string, Record<string, string>, Record<string, unknown>]>([
    ["an unbalanced expression", "# a\n\n<div>{</div>\n", {}, { kind: "syntax", line: 4, column: 1 }],
    [
      "a script that does not parse",
      "import A from './a.jsx'\n\n<A />",
      { "/d/a.jsx": "const x = <b>{</b>;" },
      { kind: "syntax", line: 1 },
    ],
    [
      "a refused import deep in the graph",
      "import A from './a.mdx'\n\n<A />",
      { "/d/a.mdx": "import R from 'react'\n\nx" },
      { kind: "bare-import", message: expect.stringContaining('"react"') },
    ],
  ])("%s fails the compile", async (_name, source, files, error) => {
    const { host } = fakeHost(files);
    const r = await compileMdx(source, ctx(host));
    expect(r).toMatchObject({ ok: false, error });
  });
});
