// Makes a document's text self-contained: images, audio and video, style sheets and the files their
// url() references name are read through the host's relative-asset service and written into the text
// as data: URLs, so a frame that may not reach the disk (or the network) still shows them.
//
// One build is bounded three ways: at most 250 references, at most 64 MiB of inlined data, at most
// 8 requests in flight. What lies beyond a bound stays as written; a file the host refuses or cannot
// find is treated as missing, and the build itself never fails for it.

import { readRelativeAsset, type RelativeAsset } from "../../hostBridge";
import {
  hostReference,
  isRelativeReference,
  joinReference,
  referenceFolder,
  resolveFrom,
} from "./references";

export const REFERENCE_BUDGET = 250;
export const INLINE_BYTE_BUDGET = 64 * 1024 * 1024;
export const REQUESTS_IN_FLIGHT = 8;

/** The bounds and the request queue one build shares between its steps (and its scripts). */
export type InlineBudget = {
  /** References that may still be inlined. */
  references: number;
  /** Characters of inlined data that may still be added. */
  bytes: number;
  /** Runs a host request once a slot of the in-flight limit is free. */
  run<T>(task: () => Promise<T>): Promise<T>;
  /** Reads kept from earlier builds of the same viewer, by file and site root. */
  reads?: Map<string, Promise<unknown>>;
};

/** Where a reference of `docPath` leads, as the key of a kept read. */
export const readKey = (kind: string, docPath: string, rel: string, rootPath: string | undefined) =>
  `${kind}\n${resolveFrom(docPath, rel)}\n${rootPath ?? ""}`;

/** A read through the budget's kept reads: each file is asked of the host once while they are kept. */
export function keptRead<T>(budget: InlineBudget, key: string, read: () => Promise<T>): Promise<T> {
  const kept = budget.reads?.get(key) as Promise<T> | undefined;
  if (kept) return kept;
  const p = read();
  budget.reads?.set(key, p);
  return p;
}

export function createInlineBudget(
  limits: {
    references?: number;
    bytes?: number;
    inFlight?: number;
    reads?: Map<string, Promise<unknown>>;
  } = {},
): InlineBudget {
  const inFlight = limits.inFlight ?? REQUESTS_IN_FLIGHT;
  let running = 0;
  const waiting: (() => void)[] = [];
  const release = () => {
    running--;
    waiting.shift()?.();
  };
  return {
    references: limits.references ?? REFERENCE_BUDGET,
    bytes: limits.bytes ?? INLINE_BYTE_BUDGET,
    reads: limits.reads,
    async run(task) {
      if (running >= inFlight) await new Promise<void>((r) => waiting.push(r));
      running++;
      try {
        return await task();
      } finally {
        release();
      }
    },
  };
}

/** Takes one reference from the budget; false once it is spent. */
function takeReference(budget: InlineBudget): boolean {
  if (budget.references <= 0) return false;
  budget.references--;
  return true;
}

/** Takes room for `size` characters of inlined data; false when they would not fit. */
export function takeBytes(budget: InlineBudget, size: number): boolean {
  if (size > budget.bytes) return false;
  budget.bytes -= size;
  return true;
}

export function dataUrl(asset: RelativeAsset): string {
  return `data:${asset.mime};base64,${asset.base64}`;
}

/** The documents and reads of one build: each distinct file is asked for once. */
type Reader = {
  budget: InlineBudget;
  read(rel: string): Promise<RelativeAsset | null>;
};

function createReader(docPath: string, rootPath: string | undefined, budget: InlineBudget): Reader {
  const cache = new Map<string, Promise<RelativeAsset | null>>();
  return {
    budget,
    read(rel) {
      const name = hostReference(rel);
      let p = cache.get(name);
      if (!p) {
        p =
          budget.bytes <= 0
            ? Promise.resolve(null)
            : keptRead(budget, readKey("asset", docPath, name, rootPath), () =>
                budget.run(() => readRelativeAsset(docPath, name, rootPath)).catch(() => null),
              );
        cache.set(name, p);
      }
      return p;
    },
  };
}

const CSS_URL = /url\(\s*(['"]?)([^'")]*)\1\s*\)/gi;

async function inlineCssWith(css: string, folder: string, reader: Reader): Promise<string> {
  const wanted = new Map<string, Promise<RelativeAsset | null>>();
  for (const m of css.matchAll(CSS_URL)) {
    const ref = m[2].trim();
    if (!isRelativeReference(ref)) continue;
    if (!takeReference(reader.budget)) break;
    const key = joinReference(folder, ref);
    if (!wanted.has(key)) wanted.set(key, reader.read(key));
  }
  if (wanted.size === 0) return css;
  const found = new Map<string, string>();
  for (const [key, p] of wanted) {
    const asset = await p;
    if (asset) found.set(key, dataUrl(asset));
  }
  return css.replace(CSS_URL, (whole, _q: string, raw: string) => {
    const ref = raw.trim();
    if (!isRelativeReference(ref)) return whole;
    const url = found.get(joinReference(folder, ref));
    if (url === undefined || !takeBytes(reader.budget, url.length)) return whole;
    return `url("${url}")`;
  });
}

/**
 * The CSS text with the files its url() references name inlined; references are read relative to
 * `folder` (the folder of the style sheet, as seen from the document).
 */
export function inlineCssUrls(
  css: string,
  folder: string,
  docPath: string,
  rootPath?: string,
  budget: InlineBudget = createInlineBudget(),
): Promise<string> {
  return inlineCssWith(css, folder, createReader(docPath, rootPath, budget));
}

function escapeXml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

/** The picture shown for an image whose file cannot be found: its alt text, else its file name. */
export function missingImagePlaceholder(alt: string | null, src: string | null): string {
  const lastPart = (src ?? "").split(/[\\/]/).filter(Boolean).pop() ?? "";
  const label = escapeXml((alt?.trim() || hostReference(lastPart) || "missing image").slice(0, 48));
  const svg =
    `<svg xmlns="http://www.w3.org/2000/svg" width="320" height="96" viewBox="0 0 320 96" role="img" aria-label="Missing image">` +
    `<rect x="1" y="1" width="318" height="94" rx="6" fill="#f2f1ee" stroke="#c9c6bf" stroke-width="2"/>` +
    `<g fill="none" stroke="#9a968d" stroke-width="2"><rect x="18" y="26" width="44" height="44" rx="4"/>` +
    `<path d="M22 64l12-14 9 9 6-6 9 11"/></g><circle cx="50" cy="38" r="4" fill="#9a968d"/>` +
    `<text x="78" y="44" font-family="sans-serif" font-size="15" font-weight="bold" fill="#55524b">Image not found</text>` +
    `<text x="78" y="66" font-family="sans-serif" font-size="12" fill="#77736b">${label}</text></svg>`;
  return `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}`;
}

function decodeBase64Text(base64: string): string {
  const binary = atob(base64);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return new TextDecoder().decode(bytes);
}

/** A shown image no longer offers its other candidates: they are not inlined and would show broken. */
function dropOtherCandidates(img: Element): void {
  img.removeAttribute("srcset");
  img.removeAttribute("sizes");
  const picture = img.parentElement;
  if (picture?.localName !== "picture") return;
  for (const source of [...picture.querySelectorAll(":scope > source[srcset]")]) {
    const first = (source.getAttribute("srcset") ?? "").trim().split(/\s+/)[0] ?? "";
    if (isRelativeReference(first)) source.remove();
  }
}

function relativeAttr(el: Element, name: string): string | null {
  const v = el.getAttribute(name);
  return v !== null && isRelativeReference(v) ? v : null;
}

async function inlineImages(doc: Document, reader: Reader): Promise<void> {
  const jobs: Promise<void>[] = [];
  for (const img of doc.querySelectorAll("img[src]")) {
    const src = relativeAttr(img, "src");
    if (src === null) continue;
    if (!takeReference(reader.budget)) break;
    jobs.push(
      reader.read(src).then((asset) => {
        if (asset) {
          const url = dataUrl(asset);
          if (!takeBytes(reader.budget, url.length)) return;
          img.setAttribute("src", url);
        } else {
          img.setAttribute("data-ql-missing-src", src);
          img.setAttribute("src", missingImagePlaceholder(img.getAttribute("alt"), src));
        }
        dropOtherCandidates(img);
      }),
    );
  }
  await Promise.all(jobs);
}

async function inlineMedia(doc: Document, reader: Reader): Promise<void> {
  const jobs: Promise<void>[] = [];
  for (const el of doc.querySelectorAll("audio[src], video[src], source[src]")) {
    const src = relativeAttr(el, "src");
    if (src === null) continue;
    if (!takeReference(reader.budget)) break;
    jobs.push(
      reader.read(src).then((asset) => {
        if (!asset) return;
        const url = dataUrl(asset);
        if (takeBytes(reader.budget, url.length)) el.setAttribute("src", url);
      }),
    );
  }
  await Promise.all(jobs);
}

async function inlineStyleSheets(doc: Document, reader: Reader): Promise<void> {
  const jobs: Promise<void>[] = [];
  for (const link of doc.querySelectorAll("link[href]")) {
    const rel = (link.getAttribute("rel") ?? "").toLowerCase().split(/\s+/);
    const href = relativeAttr(link, "href");
    if (!rel.includes("stylesheet") || href === null) continue;
    if (!takeReference(reader.budget)) break;
    jobs.push(
      reader.read(href).then(async (asset) => {
        if (!asset) {
          link.remove();
          return;
        }
        let css: string;
        try {
          css = decodeBase64Text(asset.base64);
        } catch {
          link.remove();
          return;
        }
        // The sheet's own text counts here; the files it names count as they are inlined.
        if (!takeBytes(reader.budget, css.length)) return;
        const inlined = await inlineCssWith(css, referenceFolder(href), reader);
        const style = doc.createElement("style");
        style.setAttribute("data-ql-inlined", "");
        const media = link.getAttribute("media");
        if (media) style.setAttribute("media", media);
        style.textContent = inlined;
        link.replaceWith(style);
      }),
    );
  }
  await Promise.all(jobs);
}

async function inlineStyleElements(doc: Document, reader: Reader): Promise<void> {
  const jobs: Promise<void>[] = [];
  for (const style of doc.querySelectorAll("style:not([data-ql-inlined])")) {
    const css = style.textContent ?? "";
    if (!css) continue;
    jobs.push(
      inlineCssWith(css, "", reader).then((next) => {
        if (next !== css) style.textContent = next;
      }),
    );
  }
  await Promise.all(jobs);
}

/** The document's text as a whole page: "<!doctype html>" and its root element. */
export function serializeDocument(doc: Document): string {
  return `<!doctype html>${doc.documentElement.outerHTML}`;
}

/** Parses, inlines and answers the parsed document, for builders that go on working on it. */
export async function inlineRelativeAssetsInto(
  doc: Document,
  docPath: string,
  rootPath: string | undefined,
  budget: InlineBudget,
): Promise<void> {
  const reader = createReader(docPath, rootPath, budget);
  await inlineImages(doc, reader);
  await inlineMedia(doc, reader);
  await inlineStyleSheets(doc, reader);
  await inlineStyleElements(doc, reader);
}

/**
 * The page with its relative images, media, style sheets and CSS references inlined. Without a
 * document path there is nothing to resolve against, and the text comes back as it is.
 */
export async function inlineRelativeAssets(
  html: string,
  docPath: string | null | undefined,
  rootPath?: string,
  budget: InlineBudget = createInlineBudget(),
): Promise<string> {
  if (!docPath) return html;
  const doc = new DOMParser().parseFromString(html, "text/html");
  await inlineRelativeAssetsInto(doc, docPath, rootPath, budget);
  return serializeDocument(doc);
}
