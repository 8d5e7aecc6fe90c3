// How a document's own references (src, href, CSS url()) are read: which are relative to the document,
// and the form in which one reaches the host's relative-file commands. The host resolves file names,
// so a reference travels without its query and fragment and with its percent escapes decoded
// ("my%20pic.png" names the file "my pic.png"); the fragment stays behind for navigation.

const SCHEME = /^[a-z][a-z0-9+.-]*:/i;

/** True for a reference relative to its document: not empty, no scheme, and not "//", "/", "#" or "?" first. */
export function isRelativeReference(text: string): boolean {
  const t = text.trim();
  if (!t || SCHEME.test(t)) return false;
  return !(t.startsWith("/") || t.startsWith("#") || t.startsWith("?"));
}

/** The reference without its query and fragment (cut at the first "?" or "#"). */
export function withoutQueryAndFragment(ref: string): string {
  const cut = ref.search(/[?#]/);
  return cut < 0 ? ref : ref.slice(0, cut);
}

/** The text after the first "#", or undefined when there is none. */
export function referenceFragment(ref: string): string | undefined {
  const at = ref.indexOf("#");
  return at < 0 ? undefined : ref.slice(at + 1);
}

/** The folder part of a reference: without query and fragment, up to its last "/" ("" when none). */
export function referenceFolder(ref: string): string {
  const path = withoutQueryAndFragment(ref);
  const slash = path.lastIndexOf("/");
  return slash < 0 ? "" : path.slice(0, slash);
}

/** A reference written inside a file of `folder`, as seen from the document. */
export function joinReference(folder: string, ref: string): string {
  const path = withoutQueryAndFragment(ref.trim());
  return folder ? `${folder}/${path}` : path;
}

/**
 * The file name a relative reference stands for, as the host's relative-file commands take it: trimmed,
 * cut at "?" or "#", percent-decoded. Text that is not a valid escape sequence ("100%.png") is a
 * literal name and passes unchanged.
 */
export function hostReference(ref: string): string {
  const path = withoutQueryAndFragment(ref.trim());
  try {
    return decodeURIComponent(path);
  } catch {
    return path;
  }
}

/** The fragment as an element id or name: percent-decoded where that is valid. */
export function decodeFragment(fragment: string): string {
  try {
    return decodeURIComponent(fragment);
  } catch {
    return fragment;
  }
}

/** The folder of an absolute path ("/" for a file at the top). */
export function folderOfPath(path: string): string {
  const slash = path.lastIndexOf("/");
  return slash <= 0 ? "/" : path.slice(0, slash);
}

/** The absolute path a relative reference of the file at `from` names, with "." and ".." taken away. */
export function resolveFrom(from: string, ref: string): string {
  const parts = folderOfPath(from).split("/").filter(Boolean);
  for (const seg of withoutQueryAndFragment(ref.trim()).replace(/\\/g, "/").split("/")) {
    if (seg === "" || seg === ".") continue;
    if (seg === "..") parts.pop();
    else parts.push(seg);
  }
  return `/${parts.join("/")}`;
}
