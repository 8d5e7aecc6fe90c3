// Telling web addresses from local paths in what the user types or pastes, and the short list of
// recently opened addresses.

import { StorageKey, parseTextList } from "./keysAndEvents";
import { formatForPath } from "./paths";
import { readStored, writeStored } from "./storage";

const QUOTE_PAIRS = ['"', "'", "`"];

/** The text without one pair of matching surrounding quotes. */
function unquoted(t: string): string {
  return t.length >= 2 && QUOTE_PAIRS.includes(t[0]) && t[t.length - 1] === t[0] ? t.slice(1, -1).trim() : t;
}

const LOCAL_PREVIEW = /^(localhost|127\.0\.0\.1|\[::1\])(?=[:/]|$)/i;
const SCHEME = /^[a-z][a-z0-9+.-]*:/i;
const DOMAIN = /^[a-z0-9-]+(\.[a-z0-9-]+)+$/i;

/**
 * A local path as typed or pasted: a file: URL, or an absolute path (one "/" not followed by
 * another). Such text is never taken for a web address.
 */
export function looksLikeLocalPath(text: string): boolean {
  return /^file:\/\//i.test(text) || /^\/(?!\/)/.test(text);
}

/** The http(s) URL a text stands for, in its normalised form, or null when it is not one. */
export function normalizeUrl(text: string): string | null {
  const t = text.trim();
  if (!t || /\s/.test(t) || looksLikeLocalPath(unquoted(t))) return null;
  let candidate: string;
  if (LOCAL_PREVIEW.test(t)) candidate = `http://${t}`;
  else if (SCHEME.test(t)) candidate = t;
  else if (t.includes("/") || t.includes(":") || DOMAIN.test(t)) candidate = `https://${t}`;
  else return null;
  try {
    const url = new URL(candidate);
    return url.protocol === "http:" || url.protocol === "https:" ? url.href : null;
  } catch {
    return null;
  }
}

// The app's own scheme has no origin in the URL standard ("null" for every such URL), so its
// origin is taken as scheme and host, which is how the browser view treats it.
function originOf(u: URL): string {
  return u.origin !== "null" ? u.origin : `${u.protocol}//${u.host}`;
}

/** Whether the URL has the app page's own origin (false when either does not parse). */
export function isAppOrigin(url: string, pageOrigin: string = globalThis.location?.origin ?? ""): boolean {
  try {
    return originOf(new URL(url)) === originOf(new URL(pageOrigin));
  } catch {
    return false;
  }
}

export function isLocalPreviewUrl(url: string): boolean {
  try {
    const u = new URL(url);
    if (u.protocol !== "http:" && u.protocol !== "https:") return false;
    return ["localhost", "127.0.0.1", "::1", "[::1]"].includes(u.hostname.toLowerCase());
  } catch {
    return false;
  }
}

export const WEB_PATH_PREFIX = "web:";

export function isWebPath(path: string): boolean {
  return path.startsWith(WEB_PATH_PREFIX);
}

/** Whether a tab's path names a file on disk (not an untitled document, not a web page). */
export function isFilePath(path: string): boolean {
  return !isWebPath(path) && !path.startsWith("untitled:");
}

/**
 * The local file a pasted or typed text names, or null: one line, optionally in matching quotes, an
 * absolute path or a file: URL on this machine, of a format the program knows.
 */
export function pathFromPasteText(text: string): string | null {
  let t = text.trim();
  if (!t || /[\r\n]/.test(t)) return null;
  t = unquoted(t);
  if (/^file:/i.test(t)) {
    let url: URL;
    try {
      url = new URL(t);
    } catch {
      return null;
    }
    if (url.hostname !== "" && url.hostname.toLowerCase() !== "localhost") return null;
    try {
      t = decodeURIComponent(url.pathname);
    } catch {
      return null;
    }
  }
  if (!/^\/(?!\/)./.test(t) || t.includes("\0")) return null;
  return formatForPath(t) === "unknown" ? null : t;
}

export const MAX_RECENT_URLS = 8;

export function recentUrls(): string[] {
  return parseTextList(readStored(StorageKey.recentUrls)).slice(0, MAX_RECENT_URLS);
}

export function rememberRecentUrl(text: string): void {
  const url = text.trim();
  if (!url) return;
  const next = [url, ...recentUrls().filter((u) => u !== url)].slice(0, MAX_RECENT_URLS);
  writeStored(StorageKey.recentUrls, JSON.stringify(next));
}

/** The tab title of a live web page: "Live: host/path" for local previews, else "Web: host/path". */
export function webLabel(url: string): string {
  try {
    const u = new URL(url);
    const path = u.pathname && u.pathname !== "/" ? u.pathname : "";
    return `${isLocalPreviewUrl(url) ? "Live" : "Web"}: ${u.host}${path}`;
  } catch {
    return "Web preview";
  }
}
