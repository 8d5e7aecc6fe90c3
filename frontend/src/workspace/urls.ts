// Web addresses as the workspace opens them in live web tabs.

const LOCAL_PREVIEW = /^(localhost|127\.0\.0\.1|\[::1\])(:|\/|$)/i;
const DOMAIN = /^[a-z0-9-]+(\.[a-z0-9-]+)+$/i;
const LOCAL_HOSTS = new Set(["localhost", "127.0.0.1", "::1", "[::1]"]);

/** An http(s) URL in normalised form for what the user typed, or null when it is not one. */
export function normalizeUrl(text: string): string | null {
  const t = text.trim();
  if (!t || /\s/.test(t)) return null;
  let candidate: string;
  if (LOCAL_PREVIEW.test(t)) candidate = `http://${t}`;
  else if (/^[a-z][a-z0-9+.-]*:/i.test(t)) candidate = t;
  else {
    const host = t.split(/[/:?#]/, 1)[0];
    if (!t.includes("/") && !t.includes(":") && !DOMAIN.test(host)) return null;
    candidate = `https://${t}`;
  }
  try {
    const url = new URL(candidate);
    return url.protocol === "http:" || url.protocol === "https:" ? url.href : null;
  } catch {
    return null;
  }
}

/** Whether the URL has the application page's own origin. */
export function isAppOrigin(url: string): boolean {
  try {
    return new URL(url).origin === window.location.origin;
  } catch {
    return false;
  }
}

export function isLocalPreviewUrl(url: string): boolean {
  try {
    const u = new URL(url);
    return (u.protocol === "http:" || u.protocol === "https:") && LOCAL_HOSTS.has(u.hostname.toLowerCase());
  } catch {
    return false;
  }
}

export const WEB_PATH_PREFIX = "web:";

export function isWebPath(path: string): boolean {
  return path.startsWith(WEB_PATH_PREFIX);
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
