// What every document frame and its viewer share for talking: a random session id carried in every
// message, and the viewer's checks on what arrives. A frame's messages are page input: the page's own
// scripts run beside the frame's bridge, can read its session id and post anything. So a message counts
// only when it comes from the current frame's window, with the opaque origin "null" that a sandboxed
// frame posts from, the current session id, a known type, fields of the listed types and sizes; and what
// acts beyond the frame (opening tabs, granting files, reaching the system's handlers) acts only while
// the user is interacting with the page.

/** A random session id: the browser's UUID, else the time and a random base-36 text. */
export function createSessionId(): string {
  try {
    if (typeof crypto !== "undefined" && typeof crypto.randomUUID === "function") return crypto.randomUUID();
  } catch {
    // Fall through to the weaker id.
  }
  return `${Date.now()}-${Math.random().toString(36).slice(2)}`;
}

/** Longest text field accepted unless a field names its own limit. */
export const DEFAULT_TEXT_LIMIT = 16 * 1024;

export type FieldSpec =
  | { kind: "text"; optional?: boolean; max?: number }
  | { kind: "number"; optional?: boolean }
  | { kind: "boolean"; optional?: boolean }
  | { kind: "texts"; optional?: boolean; maxItems: number; max?: number };

/** The fields of one message type (besides `type` and `sessionId`). */
export type MessageSchema = Readonly<Record<string, FieldSpec>>;

function fieldOk(value: unknown, spec: FieldSpec): boolean {
  if (value === undefined) return spec.optional === true;
  switch (spec.kind) {
    case "text":
      return typeof value === "string" && value.length <= (spec.max ?? DEFAULT_TEXT_LIMIT);
    case "number":
      return typeof value === "number" && Number.isFinite(value);
    case "boolean":
      return typeof value === "boolean";
    case "texts":
      return (
        Array.isArray(value) &&
        value.length <= spec.maxItems &&
        value.every((v) => typeof v === "string" && v.length <= (spec.max ?? DEFAULT_TEXT_LIMIT))
      );
  }
}

export type FrameMessage = { type: string; sessionId: string } & Record<string, unknown>;

export type MessageSource = {
  /** The window of the frame currently shown; null while there is none. */
  frameWindow: Window | null;
  sessionId: string;
  schemas: Readonly<Record<string, MessageSchema>>;
};

/**
 * The message when it passes every check, else null. Only the listed fields are kept, so nothing else
 * a page attaches travels further.
 */
export function acceptFrameMessage(
  event: Pick<MessageEvent, "source" | "origin" | "data">,
  expected: MessageSource,
): FrameMessage | null {
  if (!expected.frameWindow || event.source !== expected.frameWindow) return null;
  if (event.origin !== "null") return null;
  const data: unknown = event.data;
  if (typeof data !== "object" || data === null || Array.isArray(data)) return null;
  const d = data as Record<string, unknown>;
  if (typeof d.type !== "string" || d.sessionId !== expected.sessionId) return null;
  if (!Object.prototype.hasOwnProperty.call(expected.schemas, d.type)) return null;
  const schema = expected.schemas[d.type];
  const out: FrameMessage = { type: d.type, sessionId: expected.sessionId };
  for (const [name, spec] of Object.entries(schema)) {
    if (!fieldOk(d[name], spec)) return null;
    if (d[name] !== undefined) out[name] = d[name];
  }
  return out;
}

/** Whether the user is interacting with the page right now (a click or key press in any of its frames). */
export function userIsActive(nav: Navigator | undefined = globalThis.navigator): boolean {
  const activation = (nav as Navigator & { userActivation?: { isActive: boolean } })?.userActivation;
  return activation?.isActive === true;
}

/** The shortest spacing of two gesture-bound actions: one click acts once, however many messages follow. */
export const GESTURE_SPACING_MS = 1000;

/**
 * Lets an action through only during a user gesture, and at most once per spacing, so a page that
 * answers one click with a flood of requests opens one tab, not a hundred.
 */
export function createGestureGate(
  options: { now?: () => number; isActive?: () => boolean; spacingMs?: number } = {},
): () => boolean {
  const now = options.now ?? (() => Date.now());
  const isActive = options.isActive ?? (() => userIsActive());
  const spacing = options.spacingMs ?? GESTURE_SPACING_MS;
  let last = -Infinity;
  return () => {
    if (!isActive()) return false;
    const t = now();
    if (t - last < spacing) return false;
    last = t;
    return true;
  };
}
