// The editor writes a saved package from the one it loaded, and on the way it adds what was not there:
// a second copy of every picture it kept (under a new name and a new relationship, the old one left
// unreferenced) and bare folder entries. Saved again and again, a file would grow with every save.
// This puts the saved package back onto the loaded one's parts: a part whose bytes are those of a part
// the loaded package already had is folded onto it, and no folder entry is added.

import JSZip from "jszip";

type Relationship = { id: string; type: string; target: string; external: boolean; xml: string };

const REL_RE = /<Relationship\b[^>]*?\/>/g;

function attr(xml: string, name: string): string {
  const m = new RegExp(`\\b${name}="([^"]*)"`).exec(xml);
  return m ? m[1] : "";
}

function parseRelationships(xml: string): Relationship[] {
  return [...xml.matchAll(REL_RE)].map((m) => ({
    id: attr(m[0], "Id"),
    type: attr(m[0], "Type"),
    target: attr(m[0], "Target"),
    external: attr(m[0], "TargetMode") === "External",
    xml: m[0],
  }));
}

/** "word/_rels/document.xml.rels" belongs to "word/document.xml". */
function sourceOfRels(relsPath: string): string {
  const at = relsPath.lastIndexOf("_rels/");
  return relsPath.slice(0, at) + relsPath.slice(at + "_rels/".length).replace(/\.rels$/, "");
}

/** A relationship target as a part name, resolved against the folder of its source part. */
function resolveTarget(source: string, target: string): string {
  const parts = target.startsWith("/") ? [] : source.split("/").slice(0, -1);
  for (const seg of target.replace(/^\//, "").split("/")) {
    if (seg === "..") parts.pop();
    else if (seg !== "." && seg !== "") parts.push(seg);
  }
  return parts.join("/");
}

/** The target that reaches `part` from `source`, written relative to the source's folder. */
function relativeTarget(source: string, part: string): string {
  const from = source.split("/").slice(0, -1);
  const to = part.split("/");
  let common = 0;
  while (common < from.length && common < to.length - 1 && from[common] === to[common]) common++;
  return [...from.slice(common).map(() => ".."), ...to.slice(common)].join("/");
}

function sameBytes(a: Uint8Array, b: Uint8Array): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

const escapeRe = (t: string) => t.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

/**
 * The saved package with its added copies folded back onto the loaded package's parts and its added
 * folder entries left out. A package that needs none of that is answered as it came.
 */
export async function normaliseSavedPackage(loaded: ArrayBuffer, saved: ArrayBuffer): Promise<ArrayBuffer> {
  let before: JSZip;
  let after: JSZip;
  try {
    [before, after] = await Promise.all([JSZip.loadAsync(loaded), JSZip.loadAsync(saved)]);
  } catch {
    // Not a package we can read: nothing to put right, and the editor's bytes are kept as they are.
    return saved;
  }
  const loadedFiles = new Map<string, Uint8Array>();
  for (const f of Object.values(before.files))
    if (!f.dir) loadedFiles.set(f.name, await f.async("uint8array"));

  const text = new Map<string, string>();
  const readText = async (name: string) => {
    if (!text.has(name)) text.set(name, (await after.file(name)?.async("string")) ?? "");
    return text.get(name)!;
  };

  // Parts the save added whose bytes are those of a loaded part.
  const copies = new Map<string, string>();
  for (const f of Object.values(after.files)) {
    if (f.dir || loadedFiles.has(f.name) || f.name.endsWith(".rels") || f.name.endsWith(".xml")) continue;
    const bytes = await f.async("uint8array");
    for (const [name, original] of loadedFiles)
      if (after.files[name] && !after.files[name].dir && sameBytes(bytes, original)) {
        copies.set(f.name, name);
        break;
      }
  }
  const addedFolders = Object.values(after.files).filter((f) => f.dir && !before.files[f.name]);
  if (!copies.size && !addedFolders.length) return saved;

  const dropped = new Set(addedFolders.map((f) => f.name));
  for (const relsPath of Object.keys(after.files).filter((n) => n.endsWith(".rels"))) {
    const source = sourceOfRels(relsPath);
    let rels = await readText(relsPath);
    const list = parseRelationships(rels);
    let sourceXml = after.file(source) ? await readText(source) : null;
    for (const rel of list) {
      if (rel.external) continue;
      const original = copies.get(resolveTarget(source, rel.target));
      if (!original) continue;
      // A relationship of the same kind to the original, which the save left behind unused, takes
      // the copy's references; without one, the copy's relationship is pointed at the original.
      const keep = list.find(
        (r) =>
          r !== rel && !r.external && r.type === rel.type && resolveTarget(source, r.target) === original,
      );
      if (keep && sourceXml !== null) {
        sourceXml = sourceXml.replace(
          new RegExp(`(\\s[\\w.-]+:(?:embed|link|id)=")${escapeRe(rel.id)}(")`, "g"),
          `$1${keep.id}$2`,
        );
        rels = rels.replace(rel.xml, "");
      } else {
        rels = rels.replace(
          rel.xml,
          rel.xml.replace(`Target="${rel.target}"`, `Target="${relativeTarget(source, original)}"`),
        );
      }
    }
    text.set(relsPath, rels);
    if (sourceXml !== null) text.set(source, sourceXml);
  }
  for (const copy of copies.keys()) dropped.add(copy);

  const out = new JSZip();
  for (const f of Object.values(after.files)) {
    if (dropped.has(f.name)) continue;
    const options = { date: f.date, createFolders: false };
    if (f.dir) out.file(f.name, null, { ...options, dir: true });
    else if (text.has(f.name)) out.file(f.name, text.get(f.name)!, options);
    else out.file(f.name, await f.async("uint8array"), options);
  }
  return out.generateAsync({ type: "arraybuffer", compression: "DEFLATE", mimeType: "application/zip" });
}
