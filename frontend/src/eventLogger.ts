// A batching logger for the host's event log. Events wait in a bounded buffer and go to the host in
// one command per flush window; every field is filtered against an allow-list and cut to size first,
// so no caller can send a secret or make a batch large.

export type LogLevel = "trace" | "debug" | "info" | "warn" | "error";
export type LogCommand = "corvex_logs_write" | "corvex_logs_collect" | "corvex_logs_clear";

export type LogEvent = {
  schema_version: 1;
  ts_ms: number;
  level: LogLevel;
  event: string;
  [field: string]: unknown;
};

export type EventLoggerOptions = {
  invoke(command: LogCommand, args?: Record<string, unknown>): Promise<unknown>;
  allowedFields: readonly string[];
  /** Oldest events are dropped beyond this (at least 1; default 256). */
  maxBufferedEvents?: number;
  /** Milliseconds from the first buffered event to its flush; 0 flushes only on request (default 250). */
  flushIntervalMs?: number;
  now?: () => number;
  setTimer?: (fn: () => void, ms: number) => unknown;
  clearTimer?: (handle: unknown) => void;
};

export type EventLogger = {
  log(level: LogLevel, event: string, fields?: Record<string, unknown>): void;
  trace(event: string, fields?: Record<string, unknown>): void;
  debug(event: string, fields?: Record<string, unknown>): void;
  info(event: string, fields?: Record<string, unknown>): void;
  warn(event: string, fields?: Record<string, unknown>): void;
  error(event: string, fields?: Record<string, unknown>): void;
  flush(): Promise<void>;
  collectDiagnostics(): Promise<unknown>;
  clear(): Promise<void>;
};

export const MAX_EVENT_NAME = 96;
export const MAX_TEXT_VALUE = 200;
export const MAX_LIST_VALUE = 16;

const RESERVED = new Set(["schema_version", "ts_ms", "level", "event"]);
const SENSITIVE_EXACT = new Set([
  "api_key",
  "authorization",
  "body",
  "clipboard",
  "completion",
  "content",
  "cookie",
  "message",
  "password",
  "prompt",
  "recognized_text",
  "refresh_token",
  "transcript",
  "window_title",
]);
const SENSITIVE_PARTS = ["secret", "password", "api_key", "token"];

export function isSensitiveKey(key: string): boolean {
  const k = key.toLowerCase();
  return SENSITIVE_EXACT.has(k) || SENSITIVE_PARTS.some((p) => k.includes(p));
}

/** The event name trimmed to 96 characters, or "invalid_event_name" when it holds other characters. */
export function sanitizeEventName(name: string): string {
  const n = Array.from(name.trim()).slice(0, MAX_EVENT_NAME).join("");
  return /^[A-Za-z0-9_.:-]+$/.test(n) ? n : "invalid_event_name";
}

const NOTHING = Symbol("nothing");

function sanitizeValue(value: unknown, allowed: ReadonlySet<string>): unknown {
  if (value === null || typeof value === "number" || typeof value === "boolean") return value;
  if (typeof value === "string") return Array.from(value).slice(0, MAX_TEXT_VALUE).join("");
  if (Array.isArray(value))
    return value
      .slice(0, MAX_LIST_VALUE)
      .map((v) => sanitizeValue(v, allowed))
      .filter((v) => v !== NOTHING);
  if (typeof value === "object") return filterFieldsWith(value as Record<string, unknown>, allowed);
  return NOTHING;
}

function filterFieldsWith(
  fields: Record<string, unknown>,
  allowed: ReadonlySet<string>,
): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(fields)) {
    if (!allowed.has(key) || RESERVED.has(key) || isSensitiveKey(key)) continue;
    const v = sanitizeValue(value, allowed);
    if (v !== NOTHING) out[key] = v;
  }
  return out;
}

/** The fields that may reach the host: allowed, not reserved, not sensitive, cut to size (nested too). */
export function filterFields(fields: Record<string, unknown> | undefined, allowedFields: readonly string[]) {
  return fields ? filterFieldsWith(fields, new Set(allowedFields)) : {};
}

export function createEventLogger(options: EventLoggerOptions): EventLogger {
  const allowed = new Set(options.allowedFields);
  const maxBuffered = Math.max(1, options.maxBufferedEvents ?? 256);
  const interval = Math.max(0, options.flushIntervalMs ?? 250);
  const now = options.now ?? (() => Date.now());
  const setTimer = options.setTimer ?? ((fn, ms) => setTimeout(fn, ms));
  const clearTimer = options.clearTimer ?? ((h) => clearTimeout(h as ReturnType<typeof setTimeout>));

  let buffer: LogEvent[] = [];
  let dropped = 0;
  let timer: unknown = null;
  let inFlight: Promise<void> | null = null;

  const cancelTimer = () => {
    if (timer !== null) clearTimer(timer);
    timer = null;
  };

  const arm = () => {
    if (interval === 0 || timer !== null) return;
    timer = setTimer(() => {
      timer = null;
      void flush();
    }, interval);
  };

  const log = (level: LogLevel, event: string, fields?: Record<string, unknown>) => {
    if (buffer.length >= maxBuffered) {
      buffer.shift();
      dropped += 1;
    }
    buffer.push({
      schema_version: 1,
      ts_ms: now(),
      level,
      event: sanitizeEventName(event),
      ...filterFieldsWith(fields ?? {}, allowed),
    });
    arm();
  };

  const send = async (): Promise<void> => {
    cancelTimer();
    if (buffer.length === 0 && dropped === 0) return;
    const batch = buffer;
    buffer = [];
    if (dropped > 0) {
      batch.unshift({
        schema_version: 1,
        ts_ms: now(),
        level: "warn",
        event: "logs_dropped",
        dropped_count: dropped,
      });
      dropped = 0;
    }
    try {
      await options.invoke("corvex_logs_write", { events: batch });
    } catch {
      // The log is best-effort: a batch the host refused is lost, and nothing is retried.
    }
  };

  const flush = (): Promise<void> => {
    if (inFlight) return inFlight;
    inFlight = send().finally(() => {
      inFlight = null;
      if (buffer.length > 0 || dropped > 0) arm();
    });
    return inFlight;
  };

  return {
    log,
    trace: (e, f) => log("trace", e, f),
    debug: (e, f) => log("debug", e, f),
    info: (e, f) => log("info", e, f),
    warn: (e, f) => log("warn", e, f),
    error: (e, f) => log("error", e, f),
    flush,
    async collectDiagnostics() {
      await flush();
      // Events logged while an earlier flush was in flight are sent too, so the report is current.
      if (buffer.length > 0 || dropped > 0) await flush();
      return options.invoke("corvex_logs_collect");
    },
    async clear() {
      cancelTimer();
      buffer = [];
      dropped = 0;
      await options.invoke("corvex_logs_clear");
    },
  };
}
