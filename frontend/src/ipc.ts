// The page's side of the host channel. The host's relay lives in a script world of its own in the top
// frame of app pages. The page hands it a call as a DOM event on its own window, whose detail is one
// text: the call's id, its command and its argument text, a line each (the arguments last, as they
// stand). Listeners run synchronously, so a call reaches the relay, and a reply the page, without
// waiting a turn of the task queue. No other frame of the app page can dispatch on this window: its
// frames are sandboxed without the app's origin, or of other origins. Each call gets exactly one reply
// (its id, a line, then the answer's JSON text); events arrive the same way (name, a line, payload).
// Where the web-process extension is there, it hands the page the relay world's own post function
// (`quilletChannel.post`), and a call goes straight to the host as the same text without its id, the
// engine's promise answering it: no DOM event each way. Events still come from the relay.

import {
  endPageUpload,
  pagePiecesAvailable,
  pageUploadAvailable,
  uploadPageBytes,
  uploadPagePiece,
} from "./pageBytes";
import type { TextPieces } from "./textPieces";
import { Utf8Staging, encodePieces } from "./utf8Staging";

type Reply = { ok: boolean; value: unknown };
type Pending = { resolve: (v: unknown) => void; reject: (e: unknown) => void };

/** The DOM events the page and the relay exchange on the page's window. */
export const CHANNEL_EVENTS = {
  call: "quillet-ipc:call",
  reply: "quillet-ipc:reply",
  event: "quillet-ipc:event",
} as const;

const pending = new Map<number, Pending>();
const listeners = new Map<string, Set<(payload: unknown) => void>>();
let nextId = 1;
let installed = false;
// Texts bound for the extension are encoded here, into one buffer kept across uploads.
const staging = new Utf8Staging();

// The first line of a detail text and the rest, or null when it has no line break.
function headLine(detail: unknown): [string, string] | null {
  if (typeof detail !== "string") return null;
  const nl = detail.indexOf("\n");
  return nl < 0 ? null : [detail.slice(0, nl), detail.slice(nl + 1)];
}

function install(): void {
  if (installed) return;
  installed = true;
  window.addEventListener(CHANNEL_EVENTS.reply, (e: Event) => {
    const parts = headLine((e as CustomEvent).detail);
    if (!parts) return;
    const id = Number(parts[0]);
    const p = pending.get(id);
    if (!p) return;
    pending.delete(id);
    settle(p, parts[1]);
  });
  window.addEventListener(CHANNEL_EVENTS.event, (e: Event) => {
    const parts = headLine((e as CustomEvent).detail);
    if (!parts) return;
    const set = listeners.get(parts[0]);
    if (!set) return;
    const payload = safeParse(parts[1]);
    for (const fn of [...set]) fn(payload);
  });
}

function safeParse(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

// Settles a call on its answer text, however it came.
function settle(p: Pending, answer: string): void {
  const reply = parseReply(answer);
  if (reply.ok) p.resolve(reply.value);
  else p.reject(reply.value);
}

function parseReply(raw: string): Reply {
  if (raw === "") return { ok: false, value: "host channel returned no answer" };
  const parsed = safeParse(raw) as Reply | null;
  if (!parsed || typeof parsed !== "object" || typeof parsed.ok !== "boolean")
    return { ok: false, value: "host channel returned a malformed answer" };
  return parsed;
}

// True when the page runs inside the desktop host (the relay announces itself on the root element).
export function isDesktopHost(): boolean {
  return document.documentElement.hasAttribute("data-ql-host");
}

type ChannelPost = (text: string) => Promise<unknown>;

// The relay world's post function, where the web-process extension handed it over.
function channelPost(): ChannelPost | null {
  const channel = (window as unknown as { quilletChannel?: { post?: unknown } }).quilletChannel;
  return channel && typeof channel.post === "function" ? (channel.post as ChannelPost) : null;
}

// How the relay words a failed post.
function postFailure(err: unknown): string {
  return String((err as { message?: unknown } | null)?.message || err);
}

export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  install();
  if (!isDesktopHost()) return Promise.reject("not running inside the desktop host");
  // The name is a line of the call's text.
  if (cmd.includes("\n")) return Promise.reject(`Command ${cmd} not found`);
  let body: string;
  try {
    body = JSON.stringify(args);
  } catch (err) {
    return Promise.reject(String(err));
  }
  const post = channelPost();
  if (post) {
    return new Promise<T>((resolve, reject) => {
      const p: Pending = { resolve: resolve as (v: unknown) => void, reject };
      const failed = (err: unknown) => reject(postFailure(err));
      try {
        post(`${cmd}\n${body}`).then((answer) => settle(p, typeof answer === "string" ? answer : ""), failed);
      } catch (err) {
        failed(err);
      }
    });
  }
  const id = nextId++;
  return new Promise<T>((resolve, reject) => {
    pending.set(id, { resolve: resolve as (v: unknown) => void, reject });
    window.dispatchEvent(new CustomEvent(CHANNEL_EVENTS.call, { detail: `${id}\n${cmd}\n${body}` }));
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

/** How many UTF-16 units of a text go into one piece handed to the host. */
export const PIECE_UNITS = 256 * 1024;

/** Whether a text member can be handed over in pieces while its command runs. */
export function piecesAvailable(): boolean {
  return isDesktopHost() && pagePiecesAvailable();
}

/** A failure to hand content over, as the host's error record words one. */
function handOverFailure(err: unknown): { code: "io"; message: string } {
  return {
    code: "io",
    message: `the content could not be handed to the host: ${err instanceof Error ? err.message : String(err)}`,
  };
}

/**
 * Calls a command whose text member `key` is handed over in pieces while the command already runs:
 * the host starts on it at once (a save makes its backup and its temporary file, then writes each
 * piece as it comes) while the page encodes the text a piece at a time, so the two overlap. Once the
 * last piece is out, `mayFinish` (when given) decides: true declares the text whole, false gives the
 * upload up, and the command then fails and leaves its file as it was. Answers the command's answer.
 */
export async function invokeWithPieces<T = unknown>(
  cmd: string,
  args: Record<string, unknown>,
  key: string,
  source: TextPieces,
  mayFinish?: Promise<boolean>,
): Promise<T> {
  const token = await invoke<unknown>("begin_upload", { pieces: true });
  if (typeof token !== "string" || !token) throw handOverFailure("the host gave no upload token");
  const answer = invoke<T>(cmd, { ...args, [key]: { upload: token } });
  // Its rejection is awaited below, unless handing over fails first.
  answer.catch(() => {});
  let total = 0;
  let whole = false;
  try {
    try {
      total = encodePieces(staging, source, PIECE_UNITS, (bytes, offset) =>
        uploadPagePiece(token, offset, bytes),
      );
    } catch (err) {
      throw handOverFailure(err);
    }
    whole = mayFinish === undefined || (await mayFinish);
  } finally {
    try {
      endPageUpload(token, total, whole);
    } catch {
      // The page is going: the host gives the upload up when nothing more comes.
    }
  }
  return answer;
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
