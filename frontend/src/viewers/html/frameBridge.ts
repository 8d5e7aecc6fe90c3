// The script every HTML frame runs last: it turns link clicks, find keys, zoom, scrolling and right
// clicks into messages to the viewer and carries out the viewer's requests (live CSS, theme, find,
// select all, scrolling, print markup). The viewer cannot reach into the frame (its origin is opaque),
// so everything it needs from the page goes through here.
//
// `frameBridge` is written as a self-contained function and shipped as its source text, so it may use
// nothing from outside its body: only its arguments and what hangs off the frame's window.

import { frameFinder } from "../shared/frameFind";
import { frameScrollToFragment } from "../shared/frameScroll";

export type FrameBridgeOptions = {
  /** The zoom the page starts at (1 = 100%). */
  zoom?: number;
};

/* eslint-disable @typescript-eslint/no-explicit-any */
export function frameBridge(
  win: any,
  sessionId: string,
  options: FrameBridgeOptions,
  makeFinder: typeof frameFinder,
  scrollFragment: typeof frameScrollToFragment,
): void {
  const P = "quillet:interactive-html-";
  const doc = win.document;
  const parent = win.parent;
  const quiet = (fn: () => void) => {
    try {
      fn();
    } catch {
      // The page may have broken what a handler relies on; the page goes on regardless.
    }
  };
  const post = (type: string, fields: Record<string, unknown> = {}) =>
    quiet(() => parent.postMessage({ type: P + type, sessionId, ...fields }, "*"));
  const collapse = (t: string) => t.replace(/\s+/g, " ").trim().slice(0, 180);
  const isElement = (n: any) => !!n && n.nodeType === 1;
  const linkOf = (t: any) => (isElement(t) ? t.closest("a[href]") : t?.parentElement?.closest("a[href]"));
  const followable = (href: string | null) => !!href && !href.startsWith("#");
  const reducedMotion = () => {
    try {
      return win.matchMedia("(prefers-reduced-motion: reduce)").matches;
    } catch {
      return false;
    }
  };
  const root = () => doc.body || doc.documentElement;

  // ---- window.open: the viewer decides where a page's new window goes
  const ownOpen = win.open;
  win.open = function (url?: unknown, ...rest: unknown[]) {
    const href = typeof url === "string" ? url : url instanceof win.URL ? String(url) : "";
    if (href) {
      post("link", { href });
      return null;
    }
    return ownOpen.call(win, url, ...rest);
  };

  // ---- right click: the viewer's own menu replaces the browser's
  let inspected: any = null;
  const targetAt = (e: any) => {
    const selection = collapse(String(win.getSelection?.() ?? ""));
    let el = doc.elementFromPoint(e.clientX, e.clientY);
    if (!isElement(el) && isElement(e.target)) el = e.target;
    if (!isElement(el)) return null;
    inspected = el;
    let node: any = null;
    const caret = doc.caretRangeFromPoint?.(e.clientX, e.clientY);
    if (caret && caret.startContainer?.nodeType === 3 && el.contains(caret.startContainer))
      node = caret.startContainer;
    if (!node) {
      const walker = doc.createTreeWalker(el.nodeType === 1 ? el : root(), 4);
      for (let n = walker.nextNode(); n; n = walker.nextNode())
        if (n.nodeValue && n.nodeValue.trim()) {
          node = n;
          break;
        }
    }
    if (!node) return null;
    const owner = node.parentElement;
    const target: Record<string, unknown> = { text: collapse(node.nodeValue || "") };
    if (selection) target.selectedText = selection;
    if (owner) {
      target.tagName = String(owner.tagName).toLowerCase();
      if (owner.id) target.id = String(owner.id);
      const classes = [...owner.classList].slice(0, 8);
      if (classes.length) target.classNames = classes;
      const a = owner.closest("a[href]");
      if (a) target.href = a.getAttribute("href");
      const img = el.closest("img[src]");
      if (img) target.src = img.getAttribute("src");
    }
    return target;
  };
  win.addEventListener(
    "contextmenu",
    (e: any) => {
      e.preventDefault();
      quiet(() => {
        const target = targetAt(e);
        if (target) post("context-target", { ...target, x: e.clientX, y: e.clientY });
      });
    },
    true,
  );

  // ---- links
  const scrollToFragment = (raw: string) => scrollFragment(win, raw);
  win.addEventListener(
    "auxclick",
    (e: any) => {
      if (e.button !== 1) return;
      const a = linkOf(e.target);
      const href = a?.getAttribute("href");
      if (!followable(href)) return;
      e.preventDefault();
      post("link", { href, newTab: true });
    },
    true,
  );
  win.addEventListener(
    "click",
    (e: any) => {
      if (e.defaultPrevented || e.button !== 0) return;
      const a = linkOf(e.target);
      if (!a) return;
      const href: string = a.getAttribute("href") || "";
      const mod = e.ctrlKey || e.metaKey;
      if (mod && !e.shiftKey && !e.altKey) {
        if (!followable(href)) return;
        e.preventDefault();
        post("link", { href, newTab: true });
        return;
      }
      if (mod || e.shiftKey || e.altKey) return;
      if (href.startsWith("#")) {
        e.preventDefault();
        quiet(() => scrollToFragment(href.slice(1)));
        return;
      }
      if (!href) return;
      e.preventDefault();
      post("link", { href });
    },
    true,
  );

  // ---- forms: a page's forms send nowhere (its policy allows no form target). A search box of a
  // documentation site is the one users reach for, so its use is told to the viewer, which says why.
  const isSearchForm = (form: any) =>
    !!form?.closest &&
    (!!form.closest('[role="search"]') ||
      !!form.querySelector('[role="search"], input[type="search"], input[name="q"], input[name="query"]') ||
      /search/i.test(String(form.getAttribute("action") ?? "")));
  win.addEventListener(
    "submit",
    (e: any) => {
      if (isSearchForm(e.target)) post("search-unavailable");
    },
    true,
  );

  // ---- keys
  const editable = (t: any) =>
    isElement(t) && (t.isContentEditable || /^(input|textarea|select)$/i.test(String(t.tagName)));
  const selectAll = () => quiet(() => win.getSelection().selectAllChildren(root()));
  win.addEventListener(
    "keydown",
    (e: any) => {
      if (!(e.ctrlKey || e.metaKey) || e.altKey) return;
      const k = String(e.key).toLowerCase();
      if (k === "f" || k === "g") {
        e.preventDefault();
        post("find-open");
      } else if (k === "a" && !editable(e.target)) {
        e.preventDefault();
        selectAll();
      }
    },
    true,
  );

  // ---- zoom
  let zoom = typeof options.zoom === "number" ? options.zoom : 1;
  const applyZoom = () =>
    quiet(() => {
      const el = doc.documentElement;
      el.style.zoom = String(zoom);
      el.style.transformOrigin = "0 0";
    });
  if (zoom !== 1) applyZoom();
  win.addEventListener(
    "wheel",
    (e: any) => {
      if (!(e.ctrlKey || e.metaKey)) return;
      e.preventDefault();
      const next = Math.round((zoom + (e.deltaY < 0 ? 0.1 : -0.1)) * 100) / 100;
      zoom = Math.min(3, Math.max(0.5, next));
      applyZoom();
      post("zoom", { percent: Math.round(zoom * 100) });
    },
    { capture: true, passive: false },
  );

  // ---- scroll reports, one per animation frame
  let scrollPending = false;
  win.addEventListener(
    "scroll",
    () => {
      if (scrollPending) return;
      scrollPending = true;
      win.requestAnimationFrame(() => {
        scrollPending = false;
        post("scroll", { y: win.scrollY || doc.documentElement?.scrollTop || 0 });
      });
    },
    { passive: true },
  );

  // ---- find
  const finder = makeFinder(doc, root, false);
  const answer = (requestId: unknown) => (r: { count: number; activeIndex: number }) =>
    post("find-result", { requestId, ...r });

  // ---- the viewer's requests
  const styleEl = (selector: string, make: () => any) => doc.querySelector(selector) || make();
  win.addEventListener("message", (e: any) => {
    if (e.source !== parent) return;
    const d = e.data;
    if (!d || typeof d !== "object" || d.sessionId !== sessionId || typeof d.type !== "string") return;
    quiet(() => {
      switch (d.type.slice(P.length)) {
        case "apply-css": {
          const el = styleEl("#__ql_live_css__", () => {
            const s = doc.createElement("style");
            s.id = "__ql_live_css__";
            s.setAttribute("data-ql-live-css", "");
            (doc.head || doc.documentElement).appendChild(s);
            return s;
          });
          el.textContent = String(d.css ?? "");
          break;
        }
        case "apply-theme": {
          const el = styleEl("style[data-ql-theme-style]", () => {
            const s = doc.createElement("style");
            s.setAttribute("data-ql-theme-style", "");
            (doc.head || doc.documentElement).appendChild(s);
            return s;
          });
          el.textContent = String(d.css ?? "");
          break;
        }
        case "find":
          // A long search says now and then that it is still at work, so the viewer keeps waiting.
          finder.search(
            String(d.query ?? ""),
            d.matchCase === true,
            d.wholeWord === true,
            answer(d.requestId),
            () => post("find-progress", { requestId: d.requestId }),
          );
          break;
        case "find-step":
          finder.step(Number(d.delta), answer(d.requestId));
          break;
        case "find-clear":
          finder.clear();
          break;
        case "select-all":
          selectAll();
          break;
        case "scroll-top":
          win.scrollTo({ top: 0, behavior: reducedMotion() ? "auto" : "smooth" });
          break;
        case "scroll-to-inspect":
          inspected?.scrollIntoView({ block: "center" });
          break;
        case "print":
          post("print-content", { requestId: d.requestId, html: doc.documentElement.outerHTML });
          break;
      }
    });
  });
}
/* eslint-enable @typescript-eslint/no-explicit-any */

/** The bridge as the text of a script for the frame's document. */
export function buildFrameBridgeScript(sessionId: string, options: FrameBridgeOptions = {}): string {
  const args = `window, ${JSON.stringify(sessionId)}, ${JSON.stringify(options)}, ${frameFinder.toString()}, ${frameScrollToFragment.toString()}`;
  // "</" never appears inside a script element's text, whatever the build made of the function.
  return `(${frameBridge.toString()})(${args});`.replace(/<\//g, "<\\/");
}
