// What runs inside the MDX preview frame: a tiny JSX runtime that renders straight to the frame's DOM,
// the built-in components, the loader of the compiled module graph, and the frame's side of the message
// protocol (links, find, print, height, errors). The frame is sandboxed and opaque; the pane reaches it
// only through messages.
//
// `mdxFrameRuntime` is shipped as its source text, so it may use nothing from outside its own body: only
// its arguments and what hangs off the frame's window.

import { frameFinder } from "../shared/frameFind";
import { frameScrollToFragment } from "../shared/frameScroll";
import { MESSAGE_TYPES } from "./mdxFrameProtocol";
import { MODULE_ID_BASE, resolveModuleSpecifier } from "./moduleIds";

export type MdxFrameConfig = {
  sessionId: string;
  types: typeof MESSAGE_TYPES;
  idBase: string;
};

/* eslint-disable @typescript-eslint/no-explicit-any */
export function mdxFrameRuntime(
  win: any,
  config: MdxFrameConfig,
  makeFinder: typeof frameFinder,
  resolveSpec: typeof resolveModuleSpecifier,
  scrollFragment: typeof frameScrollToFragment,
): void {
  const { sessionId, types: T, idBase } = config;
  const doc = win.document;
  const parent = win.parent;
  const SVG_NS = "http://www.w3.org/2000/svg";
  const post = (type: string, fields: Record<string, unknown> = {}) => {
    try {
      parent.postMessage({ type, sessionId, ...fields }, "*");
    } catch {
      // The pane may be gone; the frame goes on.
    }
  };
  const errorFields = (err: any, fallbackName: string) => {
    const fields: Record<string, unknown> = {
      name: String((err && err.name) || fallbackName).slice(0, 256),
      message: String(err && err.message !== undefined ? err.message : err).slice(0, 8000),
    };
    if (err && typeof err.stack === "string") fields.stack = err.stack.slice(0, 8000);
    return fields;
  };
  const reportError = (err: any, fallbackName: string) =>
    post(T.runtimeError, errorFields(err, fallbackName));
  const rootEl = () => doc.getElementById("root");

  // ---- JSX
  const Fragment = Symbol("Fragment");
  const vnode = (type: any, props: any) => ({ __qlVNode: true, type, props: props || {} });
  const jsx = (type: any, props: any, key?: any) => {
    void key;
    return vnode(type, props);
  };
  const createElement = (type: any, props: any, ...children: any[]) => {
    const p = { ...(props || {}) };
    if (children.length === 1) p.children = children[0];
    else if (children.length > 1) p.children = children;
    return vnode(type, p);
  };
  const runtime = { Fragment, jsx, jsxs: jsx, jsxDEV: jsx };

  const hyphenate = (name: string) => name.replace(/[A-Z]/g, (c) => "-" + c.toLowerCase());
  const styleText = (style: any) =>
    Object.keys(style)
      .filter((k) => style[k] !== null && style[k] !== undefined && style[k] !== "" && style[k] !== false)
      .map((k) => `${k.startsWith("--") ? k : hyphenate(k)}:${style[k]}`)
      .join(";");

  const setProps = (el: any, props: any) => {
    for (const name of Object.keys(props)) {
      const value = props[name];
      if (name === "children" || name === "key" || name === "ref" || value === null || value === false)
        continue;
      if (value === undefined) continue;
      if (name === "dangerouslySetInnerHTML") {
        el.innerHTML = String((value && value.__html) ?? "");
      } else if (name.startsWith("on") && typeof value === "function") {
        el.addEventListener(name.slice(2).toLowerCase(), (e: any) => {
          try {
            value(e);
          } catch (err) {
            post(T.runtimeError, { ...errorFields(err, "EventHandlerError"), name: "EventHandlerError" });
          }
        });
      } else if (name === "style" && typeof value === "object") {
        el.setAttribute("style", styleText(value));
      } else {
        const attr = name === "className" ? "class" : name === "htmlFor" ? "for" : name;
        el.setAttribute(attr, value === true ? "" : String(value));
      }
    }
  };

  const render = (node: any, svg: boolean): any => {
    if (node === null || node === undefined || node === false || node === true) return doc.createComment("");
    if (Array.isArray(node)) {
      const f = doc.createDocumentFragment();
      for (const item of node) f.appendChild(render(item, svg));
      return f;
    }
    if (typeof node !== "object" || !node.__qlVNode) return doc.createTextNode(String(node));
    const { type, props } = node;
    if (type === Fragment) return render(props.children, svg);
    if (typeof type === "function") return render(type(props), svg);
    if (typeof type !== "string") throw new Error("Unknown component type in MDX preview.");
    const inSvg = svg || type === "svg";
    const el = inSvg ? doc.createElementNS(SVG_NS, type) : doc.createElement(type);
    setProps(el, props);
    if (!props.dangerouslySetInnerHTML && props.children !== undefined)
      el.appendChild(render(props.children, inSvg && type !== "foreignObject"));
    return el;
  };

  // ---- built-in components
  const h = createElement;
  const CALLOUT_COLOURS: Record<string, string> = {
    TIP: "#0c6aa5",
    IMPORTANT: "#0c6aa5",
    WARNING: "#d97706",
    CAUTION: "#dc2626",
  };
  const textOf = (v: any) => (typeof v === "string" ? v : JSON.stringify(v));
  const components = {
    Callout: (p: any) => {
      const type = String(p.type || "NOTE").toUpperCase();
      return h(
        "aside",
        {
          className: "ql-mdx-callout",
          style: { borderLeft: `4px solid ${CALLOUT_COLOURS[type] || "#64748b"}` },
        },
        h("div", { className: "ql-mdx-label" }, p.title || type),
        p.children,
      );
    },
    Stepper: (p: any) => h("ol", { className: "ql-mdx-stepper" }, p.children),
    Comparison: (p: any) => h("div", { className: "ql-mdx-grid" }, p.children),
    Faq: (p: any) => h("div", { className: "ql-mdx-faq" }, p.children),
    RichTable: (p: any) => h("div", { className: "ql-mdx-table-wrap" }, p.children),
    Frontmatter: (p: any) => {
      const data = p.data;
      if (data && typeof data === "object")
        return h(
          "dl",
          { className: "ql-mdx-frontmatter" },
          Object.keys(data).map((k) => [h("dt", null, k), h("dd", null, textOf(data[k]))]),
        );
      return h("div", { className: "ql-mdx-frontmatter" }, p.children);
    },
    CodeBlock: (p: any) =>
      h(
        "div",
        { className: "ql-mdx-code" },
        h("div", { className: "ql-mdx-code-label" }, p.lang || p.language || "text"),
        h("pre", null, h("code", null, p.code ?? p.children)),
      ),
    MermaidBlock: (p: any) =>
      h(
        "pre",
        { className: "ql-mdx-code" },
        h("div", { className: "ql-mdx-code-label" }, "mermaid"),
        String(p.code ?? p.children ?? ""),
      ),
    Math: (p: any) =>
      p.display
        ? h("pre", { className: "ql-mdx-math-block" }, p.value ?? p.children)
        : h("code", { className: "ql-mdx-math-inline" }, p.value ?? p.children),
  };

  // ---- modules
  let graph: Record<string, { kind: string; code: string }> = {};
  let cache: Record<string, { exports: any }> = {};
  const loadModule = (spec: any, parentId: string): any => {
    if (typeof spec !== "string") throw new Error("MDX import specifier must be a string.");
    const id = resolveSpec(spec, parentId, idBase);
    if (id === null) throw new Error("Blocked external module import: " + spec);
    const cached = cache[id];
    if (cached) return cached.exports;
    const record = Object.prototype.hasOwnProperty.call(graph, id) ? graph[id] : undefined;
    if (!record) throw new Error("Missing contained MDX module: " + id);
    const module = { exports: {} as any };
    cache[id] = module;
    const require = (s: any) => loadModule(s, id);
    try {
      if (record.kind === "cjs") {
        const run = new win.Function(
          "exports",
          "module",
          "require",
          "createElement",
          "Fragment",
          "jsx",
          "jsxs",
          "jsxDEV",
          record.code,
        );
        run(module.exports, module, require, createElement, Fragment, jsx, jsx, jsx);
      } else {
        const run = new win.Function(record.code);
        module.exports = run({ ...runtime, baseUrl: id }, require);
      }
    } catch (err) {
      delete cache[id];
      throw err;
    }
    return module.exports;
  };

  const showFailure = (err: any) => {
    const root = rootEl();
    if (root) {
      const pre = doc.createElement("pre");
      pre.className = "ql-mdx-runtime-error";
      pre.setAttribute("data-ql-runtime-error", "1");
      pre.textContent = String(err && err.message !== undefined ? err.message : err);
      root.replaceChildren(pre);
    }
    reportError(err, "MdxRuntimeError");
  };

  const renderEntry = (entryId: string) => {
    const root = rootEl();
    if (!root) return;
    try {
      const exports = loadModule(entryId, entryId);
      const Content = exports && (exports.default || exports.MDXContent);
      if (typeof Content !== "function") throw new Error("Compiled MDX did not export a default component.");
      const dom = render(vnode(Content, { components }), false);
      root.replaceChildren(dom);
    } catch (err) {
      showFailure(err);
    }
  };

  // ---- links and keys
  const scrollToFragment = (raw: string) => scrollFragment(win, raw);
  win.addEventListener("click", (e: any) => {
    if (e.defaultPrevented || e.button !== 0) return;
    const t = e.target;
    const a = t && (t.nodeType === 1 ? t : t.parentElement)?.closest?.("a[href]");
    if (!a) return;
    const href: string = a.getAttribute("href") || "";
    if (!href) return;
    e.preventDefault();
    if (href.startsWith("#")) {
      try {
        scrollToFragment(href.slice(1));
      } catch {
        // Scrolling is a courtesy.
      }
      return;
    }
    post(T.link, { href, newTab: !!(e.ctrlKey || e.metaKey) });
  });
  win.addEventListener(
    "keydown",
    (e: any) => {
      if (!(e.ctrlKey || e.metaKey) || e.altKey || String(e.key).toLowerCase() !== "f") return;
      e.preventDefault();
      post(T.findOpen);
    },
    true,
  );

  // ---- height, for the pane's scroll container
  let lastHeight = -1;
  // The body's own box: the document's would never shrink below the frame it is shown in.
  const reportHeight = () => {
    const height = doc.body ? Math.ceil(doc.body.getBoundingClientRect().height) : 0;
    if (height === lastHeight) return;
    lastHeight = height;
    post(T.height, { height });
  };
  try {
    new win.ResizeObserver(reportHeight).observe(doc.body);
  } catch {
    // Without the observer the height is reported after each render only.
  }

  // ---- the pane's requests
  const finder = makeFinder(doc, () => rootEl() || doc.body, true);
  const answer = (requestId: unknown) => (r: { count: number; activeIndex: number }) =>
    post(T.findResult, { requestId, ...r });
  win.addEventListener("message", (e: any) => {
    if (e.source !== parent) return;
    const d = e.data;
    if (!d || typeof d !== "object" || d.sessionId !== sessionId || typeof d.type !== "string") return;
    switch (d.type) {
      case T.compiled:
        if (typeof d.entryId !== "string" || !d.modules || typeof d.modules !== "object") return;
        graph = d.modules;
        cache = {};
        finder.clear();
        renderEntry(d.entryId);
        reportHeight();
        break;
      case T.find:
        finder.search(String(d.query ?? ""), d.matchCase === true, d.wholeWord === true, answer(d.requestId));
        break;
      case T.findStep:
        finder.step(Number(d.delta), answer(d.requestId));
        break;
      case T.findClear:
        finder.clear();
        break;
      case T.print: {
        const root = rootEl();
        post(T.printContent, { requestId: d.requestId, html: root ? root.outerHTML : "" });
        break;
      }
    }
  });
}
/* eslint-enable @typescript-eslint/no-explicit-any */

const FRAME_CSP =
  "default-src 'none'; script-src 'unsafe-inline' 'unsafe-eval' blob:; style-src 'unsafe-inline'; " +
  "img-src data:; font-src data:; base-uri 'none'; form-action 'none'";

const FRAME_STYLE = `
html,body{margin:0;background:transparent}
body{display:flow-root}
body{font:16px/1.7 Georgia,"Times New Roman",serif;color:#2d2923}
#root{max-width:96rem;margin:0 auto;padding:2.5rem 3rem;box-sizing:border-box}
h1,h2,h3,h4,h5,h6{font-weight:760;line-height:1.25;margin:1.4em 0 .5em}
h1{font-size:2.7rem}h2{font-size:2rem}h3{font-size:1.55rem}
a{color:#7a3f1f}
code,pre{background:#eee8da;border:1px solid #ddd4c1;border-radius:4px;font-family:ui-monospace,"DejaVu Sans Mono",monospace;font-size:.9em}
code{padding:.05em .3em}
pre{padding:.8em 1em;overflow:auto}
pre code{background:none;border:0;padding:0}
table{width:100%;border-collapse:collapse}
th,td{text-align:left;padding:.4em .6em;border-bottom:1px solid #ddd4c1}
img{max-width:100%}
blockquote{margin:1em 0;padding-left:1em;border-left:3px solid #ddd4c1;color:#5b5348}
.ql-mdx-callout{margin:1em 0;padding:.6em 1em;background:rgba(100,116,139,.08)}
.ql-mdx-label,.ql-mdx-code-label{font:600 .75rem/1.4 system-ui,sans-serif;letter-spacing:.04em;text-transform:uppercase;opacity:.75;margin-bottom:.3em}
.ql-mdx-stepper{padding-left:1.4em}
.ql-mdx-grid{display:grid;grid-template-columns:repeat(auto-fit,minmax(14rem,1fr));gap:1rem}
.ql-mdx-faq>*{margin:.6em 0}
.ql-mdx-table-wrap{overflow-x:auto}
.ql-mdx-frontmatter{display:grid;grid-template-columns:max-content 1fr;gap:.2em 1em;font-size:.9em}
.ql-mdx-frontmatter dt{font-weight:600}.ql-mdx-frontmatter dd{margin:0}
.ql-mdx-code{margin:1em 0}
.ql-mdx-math-block{text-align:center}
.ql-mdx-runtime-error{color:#b42318;background:#fdf2f1;border-color:#f3c7c2;white-space:pre-wrap}
`;

/** The frame's document for one session: the policy, the reading style, the root and the runtime. */
export function mdxFrameDocument(sessionId: string): string {
  const config: MdxFrameConfig = { sessionId, types: MESSAGE_TYPES, idBase: MODULE_ID_BASE };
  const script = `(${mdxFrameRuntime.toString()})(window, ${JSON.stringify(config)}, ${frameFinder.toString()}, ${resolveModuleSpecifier.toString()}, ${frameScrollToFragment.toString()});`;
  return (
    `<!doctype html><html><head><meta charset="utf-8">` +
    `<meta http-equiv="Content-Security-Policy" content="${FRAME_CSP}">` +
    `<title>MDX preview</title><style>${FRAME_STYLE}</style></head>` +
    `<body><div id="root"></div>` +
    // "</" never appears inside the script element's text, whatever the build made of the functions.
    `<script data-ql-mdx-bridge="">${script.replace(/<\//g, "<\\/")}</script></body></html>`
  );
}
