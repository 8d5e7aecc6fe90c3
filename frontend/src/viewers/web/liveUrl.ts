// Which addresses a live tab may frame: exactly http: or https:, and never the app's own origin (a
// frame of the app would run beside it with the app's rights).

import { isAppOrigin } from "../../urls";

export type LiveUrlCheck = { ok: true; url: string } | { ok: false; title: string; body: string };

export const LIVE_TEXT = {
  missing: { title: "Preview unavailable", body: "This tab is missing its web session metadata." },
  self: { title: "Quillet cannot frame itself", body: "Open a different localhost app or port." },
  scheme: { title: "Preview unavailable", body: "Only http:// and https:// addresses open in a live tab." },
} as const;

export function checkLiveUrl(url: string | undefined, pageOrigin?: string): LiveUrlCheck {
  if (url === undefined) return { ok: false, ...LIVE_TEXT.missing };
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return { ok: false, ...LIVE_TEXT.scheme };
  }
  if (parsed.protocol !== "http:" && parsed.protocol !== "https:") return { ok: false, ...LIVE_TEXT.scheme };
  if (isAppOrigin(parsed.href, pageOrigin)) return { ok: false, ...LIVE_TEXT.self };
  return { ok: true, url: parsed.href };
}
