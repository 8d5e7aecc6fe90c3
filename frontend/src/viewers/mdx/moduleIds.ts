// The names modules of an MDX graph go by inside the preview frame: URLs under a host of the reserved
// ".invalid" domain, so they can never name anything on the network. Each path segment is encoded on its
// own, so a file called "a#b.jsx" or "50%.ts" stays one name instead of turning into a fragment or an
// escape.
//
// `resolveModuleSpecifier` also runs inside the frame, shipped as its source text: it uses nothing from
// outside its own body.

export const MODULE_ID_BASE = "https://quillet-mdx.invalid/";

const DEFAULT_NAME = "document.mdx";

const encodeSegments = (path: string) =>
  path
    .split("/")
    .map((s) => (s === "." || s === ".." ? s : encodeURIComponent(s)))
    .join("/");

/** The module id of a file: its path under the synthetic base, every segment encoded. */
export function syntheticModuleId(path: string): string {
  const name = path.replace(/\\/g, "/").replace(/^\/+/, "");
  return MODULE_ID_BASE + encodeSegments(name || DEFAULT_NAME);
}

/**
 * A specifier as a module id, or null for one naming anything outside the graph (another scheme): a
 * specifier already under `idBase` stays; a relative or rooted one is resolved against the importing
 * module's id with its segments encoded.
 */
export function resolveModuleSpecifier(spec: string, parentId: string, idBase: string): string | null {
  if (spec.toLowerCase().startsWith(idBase)) return spec;
  if (/^[a-z][a-z0-9+.-]*:/i.test(spec) || spec.startsWith("//")) return null;
  const encoded = spec
    .split("/")
    .map((s) => (s === "." || s === ".." ? s : encodeURIComponent(s)))
    .join("/");
  const resolved = new URL(encoded, parentId).href;
  return resolved.toLowerCase().startsWith(idBase) ? resolved : null;
}

/** `resolveModuleSpecifier` under the synthetic base; other schemes resolve as URLs do. */
export function resolveSyntheticModuleId(spec: string, base: string): string {
  return resolveModuleSpecifier(spec, base, MODULE_ID_BASE) ?? new URL(spec, base).href;
}
