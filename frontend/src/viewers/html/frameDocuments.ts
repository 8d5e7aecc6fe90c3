// The two documents an HTML page is shown as. Both are self-contained texts for a frame's srcdoc: the
// page's relative files inlined, a Content-Security-Policy first in the head, the frame theme after it
// and the bridge script last in the body.
//
// - Interactive: the page runs with its own scripts (local .js/.cjs files inlined, remote https ones
//   left to load) in a frame sandboxed with "allow-scripts" only.
// - Safe preview: the page sanitised, without any of its scripts; the policy admits only the bridge
//   (by a nonce) and no network at all, so a preview never makes a request.

import { readRelativeScript } from "../../hostBridge";
import { createSessionId } from "../shared/frameMessages";
import { frameThemeCss } from "../shared/frameTheme";
import { hostReference, isRelativeReference } from "../shared/references";
import {
  createInlineBudget,
  inlineRelativeAssetsInto,
  keptRead,
  readKey,
  serializeDocument,
  takeBytes,
  type InlineBudget,
} from "../shared/relativeAssets";
import { sanitizeHtmlDocument } from "../shared/sanitize";
import { buildFrameBridgeScript, type FrameBridgeOptions } from "./frameBridge";
import { FromFrame } from "./htmlFrameProtocol";
import { pageAssetReferences } from "./siteNotices";

export const INTERACTIVE_CSP =
  "default-src 'none'; script-src 'unsafe-inline' blob: http: https:; style-src 'unsafe-inline' http: https:; " +
  "img-src data: blob: http: https:; font-src data: http: https:; media-src data: blob: http: https:; " +
  "connect-src http: https:; base-uri 'none'; form-action 'none'";

export const previewCsp = (nonce: string) =>
  `default-src 'none'; script-src 'nonce-${nonce}'; img-src data: blob:; media-src data: blob:; ` +
  "style-src 'unsafe-inline'; font-src data:; base-uri 'none'; form-action 'none'";

const VIEWPORT = "width=device-width, initial-scale=1";
const CLASSIC_TYPES = new Set([
  "",
  "text/javascript",
  "application/javascript",
  "application/ecmascript",
  "text/ecmascript",
]);
// Only script files are inlined: a reference to anything else (a hidden file, data) is never read.
const SCRIPT_FILE = /\.(c?js)$/i;

function ensureHead(doc: Document): HTMLHeadElement {
  if (doc.head) return doc.head;
  const head = doc.createElement("head");
  doc.documentElement.insertBefore(head, doc.body ?? doc.documentElement.firstChild);
  return head;
}

function hasViewport(doc: Document): boolean {
  return [...doc.querySelectorAll("meta[name]")].some(
    (m) => m.getAttribute("name")!.toLowerCase() === "viewport",
  );
}

function meta(doc: Document, attrs: Record<string, string>): HTMLMetaElement {
  const m = doc.createElement("meta");
  for (const [k, v] of Object.entries(attrs)) m.setAttribute(k, v);
  return m;
}

/** The policy first in the head, the theme style right after it, and a viewport meta when there is none. */
function dressHead(doc: Document, csp: string): void {
  const head = ensureHead(doc);
  if (!hasViewport(doc)) head.prepend(meta(doc, { name: "viewport", content: VIEWPORT }));
  const theme = doc.createElement("style");
  theme.setAttribute("data-ql-theme-style", "");
  theme.textContent = frameThemeCss();
  head.prepend(theme);
  head.prepend(meta(doc, { "http-equiv": "Content-Security-Policy", content: csp }));
}

/**
 * The script that runs first in the interactive page, before any of the page's own: it tells the viewer
 * when our document starts to leave its frame. A page that navigates its frame away before it has
 * finished loading (its style sheets still on their way) never fires the frame's load of our document,
 * and the engine then fires no pagehide in it either; beforeunload comes in both cases, pagehide is
 * kept for any leaving without it. Having run first, it holds the parent window and its listeners
 * before any script of the page could take them away.
 */
function leavingScript(sessionId: string, docId: string): string {
  const message = JSON.stringify({ type: FromFrame.leaving, sessionId, doc: docId });
  return (
    `(function (w) { var p = w.parent; var say = function () {` +
    ` try { p.postMessage(${message}, "*"); } catch (e) {} };` +
    ` w.addEventListener("beforeunload", say, true); w.addEventListener("pagehide", say, true); })(window);`
  );
}

function removeRefresh(doc: Document): void {
  for (const m of doc.querySelectorAll("meta[http-equiv]"))
    if (m.getAttribute("http-equiv")!.trim().toLowerCase() === "refresh") m.remove();
}

function appendScript(doc: Document, text: string, attrs: Record<string, string>): void {
  const s = doc.createElement("script");
  for (const [k, v] of Object.entries(attrs)) s.setAttribute(k, v);
  s.textContent = text;
  (doc.body ?? doc.documentElement).appendChild(s);
}

function blockScript(script: Element, reason: "blocked source" | "unreadable source"): void {
  const empty = script.ownerDocument.createElement("script");
  empty.setAttribute("data-ql-blocked-script", reason);
  script.replaceWith(empty);
}

async function inlineScripts(doc: Document, docPath: string, rootPath: string, budget: InlineBudget) {
  const jobs: Promise<void>[] = [];
  for (const script of doc.querySelectorAll("script[src]")) {
    const src = script.getAttribute("src")!;
    const type = (script.getAttribute("type") ?? "").trim().toLowerCase();
    if (/^(https?:)?\/\//i.test(src.trim())) continue;
    const name = hostReference(src);
    if (!isRelativeReference(src) || !CLASSIC_TYPES.has(type) || !SCRIPT_FILE.test(name)) {
      blockScript(script, "blocked source");
      continue;
    }
    jobs.push(
      keptRead(budget, readKey("script", docPath, name, rootPath), () =>
        budget.run(() => readRelativeScript(docPath, name, rootPath)).catch(() => null),
      ).then((text) => {
        if (text === null || !takeBytes(budget, text.length)) return blockScript(script, "unreadable source");
        const inlined = doc.createElement("script");
        for (const a of script.attributes) if (a.name !== "src") inlined.setAttribute(a.name, a.value);
        inlined.setAttribute("data-ql-inlined-script", src);
        inlined.textContent = text;
        script.replaceWith(inlined);
      }),
    );
  }
  await Promise.all(jobs);
}

function fragmentScroll(fragment: string): string {
  const f = JSON.stringify(fragment);
  return (
    `requestAnimationFrame(function(){try{var f=${f};var el=document.getElementById(f)||` +
    `document.querySelector('[name="'+CSS.escape(f)+'"]');if(el)el.scrollIntoView();}catch(e){}});`
  );
}

function scrollRestore(y: number): string {
  return (
    `(function(){var y=${Math.round(y)},n=0,h=-1;function step(){try{var d=document.documentElement;` +
    `var max=Math.max(0,d.scrollHeight-innerHeight);var to=Math.min(y,max);scrollTo(0,to);` +
    `var grew=d.scrollHeight!==h;h=d.scrollHeight;if((grew||Math.abs(scrollY-y)>1)&&++n<120)requestAnimationFrame(step);}` +
    `catch(e){}}requestAnimationFrame(step);})();`
  );
}

export type InteractiveBuild = {
  html: string;
  docPath: string;
  sessionId: string;
  /** Names this one document of the session, as its leaving message says. */
  docId?: string;
  rootPath?: string;
  fragment?: string;
  scrollY?: number;
  /** Reads kept from the viewer's earlier builds (a drawer edit or a link reads no file again). */
  reads?: Map<string, Promise<unknown>>;
  /** Told the references to the page's own style sheets and scripts, as written, before they are read. */
  onAssetReferences?(refs: string[]): void;
};

/** The page as it runs in the interactive frame. */
export async function buildInteractiveDocument(b: InteractiveBuild): Promise<string> {
  const rootPath = b.rootPath ?? b.docPath;
  const budget = createInlineBudget({ reads: b.reads });
  const doc = new DOMParser().parseFromString(b.html, "text/html");
  b.onAssetReferences?.(pageAssetReferences(doc));
  await inlineRelativeAssetsInto(doc, b.docPath, rootPath, budget);
  removeRefresh(doc);
  await inlineScripts(doc, b.docPath, rootPath, budget);
  dressHead(doc, INTERACTIVE_CSP);
  if (b.docId) {
    const first = doc.createElement("script");
    first.setAttribute("data-ql-leaving", "");
    first.textContent = leavingScript(b.sessionId, b.docId);
    doc.head!.firstElementChild!.after(first);
  }
  appendScript(doc, buildFrameBridgeScript(b.sessionId), { "data-ql-link-bridge": "" });
  if (b.fragment) appendScript(doc, fragmentScroll(b.fragment), { "data-ql-scroll": "" });
  else if (b.scrollY && b.scrollY > 0)
    appendScript(doc, scrollRestore(b.scrollY), { "data-ql-scroll-y": "" });
  return serializeDocument(doc);
}

export type PreviewBuild = InteractiveBuild & { bridge?: FrameBridgeOptions };

/**
 * The page as the safe preview shows it, and the sanitised page alone (what printing the preview puts
 * on paper). The bridge and the scroll scripts carry a fresh nonce; nothing else may run.
 */
export async function buildPreviewDocument(b: PreviewBuild): Promise<{ html: string; printable: string }> {
  const rootPath = b.rootPath ?? b.docPath;
  const doc = new DOMParser().parseFromString(b.html, "text/html");
  b.onAssetReferences?.(pageAssetReferences(doc));
  await inlineRelativeAssetsInto(doc, b.docPath, rootPath, createInlineBudget({ reads: b.reads }));
  const clean = sanitizeHtmlDocument(serializeDocument(doc));
  const out = new DOMParser().parseFromString(clean, "text/html");
  const nonce = createSessionId().replace(/-/g, "");
  dressHead(out, previewCsp(nonce));
  appendScript(out, buildFrameBridgeScript(b.sessionId, b.bridge), { "data-ql-link-bridge": "", nonce });
  if (b.fragment) appendScript(out, fragmentScroll(b.fragment), { "data-ql-scroll": "", nonce });
  else if (b.scrollY && b.scrollY > 0)
    appendScript(out, scrollRestore(b.scrollY), { "data-ql-scroll-y": "", nonce });
  return { html: serializeDocument(out), printable: clean };
}
