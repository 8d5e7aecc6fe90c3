// The page's side of the host channel. The host's relay lives in a script world of its own in the top
// frame of app pages; the page reaches it by posting marked messages to its own window, which no other
// frame can post as. Each call gets exactly one reply; events arrive the same way.

import { pageUploadAvailable, uploadPageBytes } from "./pageBytes";
import { Utf8Staging } from "./utf8Staging";

type Reply = { ok: boolean; value: unknown };
type Pending = { resolve: (v: unknown) => void; reject: (e: unknown) => void };

const MARK = "quillet-ipc";
const pending = new Map<number, Pending>();
const listeners = new Map<string, Set<(payload: unknown) => void>>();
let nextId = 1;
let installed = false;
// Texts bound for the extension are encoded here, into one buffer kept across uploads.
const staging = new Utf8Staging();

function install(): void {
  if (installed) return;
  installed = true;
  window.addEventListener("message", (e: MessageEvent) => {
    if (e.source !== window) return;
    const d = e.data as Record<string, unknown> | null;
    if (!d || typeof d !== "object") return;
    if (d[MARK] === "reply" && typeof d.id === "number") {
      const p = pending.get(d.id);
      if (!p) return;
      pending.delete(d.id);
      const reply = parseReply(d.value);
      if (reply.ok) p.resolve(reply.value);
      else p.reject(reply.value);
    } else if (d[MARK] === "event" && typeof d.event === "string") {
      const set = listeners.get(d.event);
      if (!set) return;
      const payload = typeof d.payload === "string" ? safeParse(d.payload) : null;
      for (const fn of [...set]) fn(payload);
    }
  });
}

function safeParse(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

function parseReply(raw: unknown): Reply {
  if (typeof raw !== "string") return { ok: false, value: "host channel returned no answer" };
  const parsed = safeParse(raw) as Reply | null;
  if (!parsed || typeof parsed !== "object" || typeof parsed.ok !== "boolean")
    return { ok: false, value: "host channel returned a malformed answer" };
  return parsed;
}

// True when the page runs inside the desktop host (the relay announces itself on the root element).
export function isDesktopHost(): boolean {
  return document.documentElement.hasAttribute("data-ql-host");
}

export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  install();
  if (!isDesktopHost()) return Promise.reject("not running inside the desktop host");
  let body: string;
  try {
    body = JSON.stringify(args);
  } catch (err) {
    return Promise.reject(String(err));
  }
  const id = nextId++;
  return new Promise<T>((resolve, reject) => {
    pending.set(id, { resolve: resolve as (v: unknown) => void, reject });
    window.postMessage({ [MARK]: "call", id, cmd, args: body }, window.location.origin);
  });
}

/** The argument member that stands for bytes posted to the host under a one-time token. */
export type UploadReference = { upload: string };

/**
 * Hands bulk bytes to the host under a one-time token from `begin_upload`, so that they never travel
 * as a JSON text; answers the member to put in their place. Where the web-process extension is there,
 * it hands them over as a memory file (a text as its UTF-8 bytes); elsewhere they are the body of a
 * POST to the host's upload scheme.
 */
export async function upload(body: string | Uint8Array): Promise<UploadReference> {
  const token = await invoke<unknown>("begin_upload");
  if (typeof token !== "string" || !token) throw "the host gave no upload token";
  if (pageUploadAvailable()) {
    try {
      // The extension copies the bytes as it is called, before anything else can encode into the
      // staging buffer again.
      await uploadPageBytes(token, typeof body === "string" ? staging.encode(body) : body);
    } catch (err) {
      throw `the content could not be handed to the host: ${err instanceof Error ? err.message : String(err)}`;
    }
    return { upload: token };
  }
  let response: Response;
  try {
    response = await fetch(`quillet-upload://app/${encodeURIComponent(token)}`, {
      method: "POST",
      body: body as BodyInit,
      cache: "no-store",
    });
  } catch (err) {
    throw `the content could not be handed to the host: ${String(err)}`;
  }
  if (!response.ok) {
    const reason = await response.text().catch(() => "");
    throw `the content could not be handed to the host: ${reason || `status ${response.status}`}`;
  }
  return { upload: token };
}

export function listen(event: string, handler: (payload: unknown) => void): () => void {
  install();
  let set = listeners.get(event);
  if (!set) listeners.set(event, (set = new Set()));
  set.add(handler);
  return () => {
    set.delete(handler);
  };
}
