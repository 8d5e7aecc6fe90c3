// The one place where markup that came from a document is made safe before it enters an app page.
// The app page runs with inline script allowed, so anything that can run code (script elements,
// frames, plugins, event-handler attributes, script URLs) or change how the page resolves and
// submits things (base, meta, form, link) is removed here. Viewers that need more of a document's
// markup add a profile through `extendProfile`; no profile can take a ban away.

import DOMPurify, { type Config } from "dompurify";

/** Elements no profile lets through. */
export const FORBIDDEN_TAGS: readonly string[] = [
  "script",
  "iframe",
  "frame",
  "frameset",
  "object",
  "embed",
  "applet",
  "base",
  "meta",
  "form",
  "link",
  "portal",
];

/** Attributes no profile lets through (event handlers are dropped by name, below). */
export const FORBIDDEN_ATTRS: readonly string[] = ["srcdoc", "action", "formaction", "ping"];

/** URL schemes that may stay in href, src and the like; relative references and fragments always may. */
export const ALLOWED_URL_SCHEMES: readonly string[] = [
  "http",
  "https",
  "mailto",
  "tel",
  "quillet",
  "quillet-stream",
  "blob",
];

export type SanitizeProfile = {
  readonly name: string;
  /** Extra elements and attributes this profile keeps beyond the library's safe defaults. */
  readonly addTags: readonly string[];
  readonly addAttrs: readonly string[];
  /** Extra URL schemes beyond `ALLOWED_URL_SCHEMES`. */
  readonly addUrlSchemes: readonly string[];
  /**
   * Style sheets and style attributes lose their `@import` rules and every `url()` that would load
   * something, so the markup can neither load anything nor reach the page's resources through CSS.
   */
  readonly closedStyles?: boolean;
};

/**
 * Markup that goes to paper: whole rendered documents with their style blocks (a leading one
 * included), inline styles, SVG and images from data, blob and stream URLs.
 */
export const PRINT_PROFILE: SanitizeProfile = {
  name: "print",
  addTags: [],
  addAttrs: [],
  addUrlSchemes: [],
};

/** A profile with more kept than `base`; the bans stay whatever is added. */
export function extendProfile(
  base: SanitizeProfile,
  name: string,
  extra: Partial<Omit<SanitizeProfile, "name">>,
): SanitizeProfile {
  return {
    name,
    addTags: [...base.addTags, ...(extra.addTags ?? [])],
    addAttrs: [...base.addAttrs, ...(extra.addAttrs ?? [])],
    addUrlSchemes: [...base.addUrlSchemes, ...(extra.addUrlSchemes ?? [])],
    closedStyles: (base.closedStyles ?? false) || (extra.closedStyles ?? false),
  };
}

/**
 * Diagram and formula markup drawn by libraries from a document's text: SVG with its own style sheet,
 * whose styles may load nothing.
 */
export const GRAPHICS_PROFILE: SanitizeProfile = extendProfile(PRINT_PROFILE, "graphics", {
  closedStyles: true,
});

const CSS_IMPORT = /@import\b[^;]*(;|$)/gi;
const CSS_URL = /url\(\s*(["']?)(.*?)\1\s*\)/gi;
const CSS_IMAGE_SET = /(?:-webkit-)?image-set\([^)]*\)/gi;
const CSS_ESCAPE = /\\(?:([0-9a-f]{1,6})\s?|(.))/gis;

/**
 * CSS with its `@import` rules, image sets and every `url()` that is neither data nor a reference
 * to an element of the same markup (a gradient, a marker) taken out.
 */
export function closeStyleText(css: string): string {
  // Escapes could spell "url" or "import" in pieces, so the text is read with them resolved (a
  // quote escaped inside a string may end up unbalanced, which breaks that rule and no more).
  const read = css.includes("\\")
    ? css.replace(CSS_ESCAPE, (_m, hex: string | undefined, ch: string | undefined) =>
        hex ? String.fromCodePoint(Math.min(parseInt(hex, 16), 0x10ffff) || 0xfffd) : (ch ?? ""),
      )
    : css;
  return read
    .replace(CSS_IMPORT, "")
    .replace(CSS_IMAGE_SET, "none")
    .replace(CSS_URL, (whole, _q: string, target: string) =>
      /^(data:|#)/i.test(target.trim()) ? whole : "none",
    );
}

const isEventHandler = (name: string) => name.toLowerCase().startsWith("on");

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\-]/g, "\\$&");
}

function urlPattern(schemes: readonly string[]): RegExp {
  const names = schemes.map(escapeRegExp).join("|");
  // A known scheme, or no scheme at all: the value starts with something other than a letter, or
  // its first run of scheme characters is not followed by a colon.
  return new RegExp(`^(?:(?:${names}):|[^a-z]|[a-z+.\\-]+(?:[^a-z+.\\-:]|$))`, "i");
}

const configs = new WeakMap<SanitizeProfile, Config>();

function configFor(profile: SanitizeProfile): Config {
  const cached = configs.get(profile);
  if (cached) return cached;
  const forbiddenTags = new Set(FORBIDDEN_TAGS);
  const forbiddenAttrs = new Set(FORBIDDEN_ATTRS);
  const config: Config = {
    // A document's own style block often comes first; without this the parser would lift it into
    // a head that is then thrown away.
    FORCE_BODY: true,
    ALLOW_DATA_ATTR: true,
    ADD_TAGS: profile.addTags.filter((t) => !forbiddenTags.has(t.toLowerCase())),
    ADD_ATTR: profile.addAttrs.filter((a) => !forbiddenAttrs.has(a.toLowerCase()) && !isEventHandler(a)),
    FORBID_TAGS: [...FORBIDDEN_TAGS],
    FORBID_ATTR: [...FORBIDDEN_ATTRS],
    ALLOWED_URI_REGEXP: urlPattern([...ALLOWED_URL_SCHEMES, ...profile.addUrlSchemes]),
  };
  configs.set(profile, config);
  return config;
}

let purifier: ReturnType<typeof DOMPurify> | null = null;
// The profile of the call under way; hooks run inside that one synchronous call.
let current: SanitizeProfile | null = null;

function instance(): ReturnType<typeof DOMPurify> {
  if (purifier) return purifier;
  // An instance of our own, so hooks others might add to the shared one never apply here.
  const own = DOMPurify(window);
  own.addHook("uponSanitizeAttribute", (_node, data) => {
    // The library drops these already; this keeps it so whatever a profile adds.
    if (isEventHandler(data.attrName)) data.keepAttr = false;
    if (current?.closedStyles && data.attrName.toLowerCase() === "style")
      data.attrValue = closeStyleText(data.attrValue);
  });
  own.addHook("uponSanitizeElement", (node, data) => {
    if (current?.closedStyles && data.tagName === "style")
      node.textContent = closeStyleText(node.textContent ?? "");
  });
  purifier = own;
  return own;
}

/** The markup with everything that could run or redirect removed, as markup again. */
export function sanitizeHtml(html: string, profile: SanitizeProfile = PRINT_PROFILE): string {
  return sanitizeWith(html, profile, configFor(profile));
}

function sanitizeWith(html: string, profile: SanitizeProfile, config: Config): string {
  const purify = instance();
  current = profile;
  try {
    return purify.sanitize(html, { ...config, RETURN_TRUSTED_TYPE: false }) as string;
  } finally {
    current = null;
  }
}

/** A safe page shown on its own (the HTML viewer's safe preview): whole documents with their own styles. */
export const PREVIEW_PROFILE: SanitizeProfile = {
  name: "preview",
  addTags: [],
  addAttrs: [],
  addUrlSchemes: [],
};

/**
 * A whole page made safe the same way, kept as a page: its head with the style blocks in it and the
 * attributes of its html and body elements (which page styles often select on) stay where they were.
 */
export function sanitizeHtmlDocument(html: string, profile: SanitizeProfile = PREVIEW_PROFILE): string {
  return sanitizeWith(html, profile, { ...configFor(profile), FORCE_BODY: false, WHOLE_DOCUMENT: true });
}
