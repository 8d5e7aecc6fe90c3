// What happens in the page (loads, notable events, errors, unhandled rejections, timings) is kept in a
// short local list, readable from the developer console, and sent in batches to the host's event log.
// Only the kind and the name reach the host; details stay local. The setting `diagnostics` switches
// recording off.

import { createEventLogger, type EventLogger } from "./eventLogger";
import { invokeCommand, isDesktopHost } from "./hostBridge";
import { StorageKey } from "./keysAndEvents";
import { readStored, removeStored, writeStored } from "./storage";

export type DiagnosticsKind = "load" | "event" | "error" | "rejection" | "perf";

export type DiagnosticsEntry = {
  /** ISO 8601 UTC with milliseconds. */
  t: string;
  kind: DiagnosticsKind;
  msg: string;
  detail?: string;
};

export const MAX_LOCAL_ENTRIES = 80;
// Local storage is shared with the drafts of unsaved documents; an oversized error text must not
// use up the room they need.
export const MAX_LOCAL_TEXT = 1000;
const DUPLICATE_WINDOW_MS = 1000;

export const RENDERER_FIELDS = ["kind", "surface", "duration_ms", "name"] as const;

export type DiagnosticsDeps = {
  logger: EventLogger;
  isDesktopHost(): boolean;
  /** Milliseconds since 1970. */
  now(): number;
  /** The page's high-resolution clock, in milliseconds. */
  perfNow(): number;
  console: Pick<Console, "error">;
};

export type Diagnostics = {
  installDiagnostics(): void;
  logEvent(name: string, detail?: string): void;
  logError(name: string, detail?: string): void;
  logPerf(name: string, start: number, extra?: string): void;
  getDiagnostics(): DiagnosticsEntry[];
  diagnosticsText(): string;
  collectDiagnosticsText(): Promise<string>;
  clearDiagnostics(): void;
  clearAllDiagnostics(): Promise<void>;
};

function recordingOn(): boolean {
  const text = readStored(StorageKey.settings);
  if (text === null) return true;
  try {
    const s: unknown = JSON.parse(text);
    return !(typeof s === "object" && s !== null && (s as Record<string, unknown>).diagnostics === false);
  } catch {
    return true;
  }
}

function clip(text: string): string {
  return text.length > MAX_LOCAL_TEXT ? `${text.slice(0, MAX_LOCAL_TEXT)}…` : text;
}

/** The milliseconds a timing detail ends with ("12 blocks; 34ms" gives 34); 0 when there are none. */
export function durationFromDetail(detail: string | undefined): number {
  const m = /(\d+)ms$/.exec(detail ?? "");
  return m ? Number(m[1]) : 0;
}

function reasonText(reason: unknown): string {
  if (reason === undefined || reason === null) return "unknown";
  if (reason instanceof Error) return String(reason);
  if (typeof reason === "object" && typeof (reason as { message?: unknown }).message === "string")
    return (reason as { message: string }).message;
  return String(reason);
}

export function createDiagnostics(deps: DiagnosticsDeps): Diagnostics {
  let lastPair: string | null = null;
  let lastPairAt = 0;
  let installed = false;

  const getDiagnostics = (): DiagnosticsEntry[] => {
    const text = readStored(StorageKey.diagnostics);
    if (text === null) return [];
    try {
      const list: unknown = JSON.parse(text);
      return Array.isArray(list) ? (list as DiagnosticsEntry[]) : [];
    } catch {
      return [];
    }
  };

  const toHost = (entry: DiagnosticsEntry) => {
    const fields: Record<string, unknown> = { kind: entry.kind, surface: "renderer", name: entry.msg };
    if (entry.kind === "error" || entry.kind === "rejection") deps.logger.error("renderer_error", fields);
    else if (entry.kind === "perf")
      deps.logger.info("renderer_perf", { ...fields, duration_ms: durationFromDetail(entry.detail) });
    else deps.logger.info(`renderer_${entry.kind}`, fields);
  };

  const record = (kind: DiagnosticsKind, msg: string, detail?: string) => {
    try {
      const pair = `${kind}:${msg}`;
      const at = deps.now();
      if (pair === lastPair && at - lastPairAt < DUPLICATE_WINDOW_MS) return;
      lastPair = pair;
      lastPairAt = at;

      const entry: DiagnosticsEntry = { t: new Date(at).toISOString(), kind, msg: clip(msg) };
      if (detail !== undefined) entry.detail = clip(detail);
      if (recordingOn()) {
        if (deps.isDesktopHost()) toHost(entry);
        const list = [...getDiagnostics(), entry];
        while (list.length > MAX_LOCAL_ENTRIES) list.shift();
        writeStored(StorageKey.diagnostics, JSON.stringify(list));
      }
      if (kind === "error" || kind === "rejection") deps.console.error("[ql]", kind, msg, detail ?? "");
    } catch {
      // Recording never breaks the caller.
    }
  };

  const diagnosticsText = () => JSON.stringify(getDiagnostics(), null, 2);
  const clearDiagnostics = () => removeStored(StorageKey.diagnostics);

  return {
    logEvent: (name, detail) => record("event", name, detail),
    logError: (name, detail) => record("error", name, detail),
    logPerf(name, start, extra) {
      const ms = Math.max(0, Math.round(deps.perfNow() - start));
      record("perf", name, extra !== undefined ? `${extra}; ${ms}ms` : `${ms}ms`);
    },
    installDiagnostics() {
      if (installed || typeof window === "undefined") return;
      installed = true;
      record("load", `loaded ${window.location.pathname}${window.location.search}`);
      window.addEventListener("error", (e: ErrorEvent) => {
        record("error", e.message || "error", [e.filename, e.lineno, e.colno].join(":"));
      });
      window.addEventListener("unhandledrejection", (e: PromiseRejectionEvent) => {
        record("rejection", reasonText(e.reason));
      });
      const w = window as unknown as Record<string, unknown>;
      w.qlDiagnostics = getDiagnostics;
      w.qlDiagnosticsText = diagnosticsText;
      w.qlClearDiagnostics = clearDiagnostics;
    },
    getDiagnostics,
    diagnosticsText,
    async collectDiagnosticsText() {
      if (!deps.isDesktopHost()) return diagnosticsText();
      try {
        return JSON.stringify(await deps.logger.collectDiagnostics(), null, 2);
      } catch {
        return diagnosticsText();
      }
    },
    clearDiagnostics,
    async clearAllDiagnostics() {
      clearDiagnostics();
      if (deps.isDesktopHost()) await deps.logger.clear();
    },
  };
}

const diagnostics = createDiagnostics({
  logger: createEventLogger({
    invoke: (command, args) => invokeCommand(command, args),
    allowedFields: RENDERER_FIELDS,
  }),
  isDesktopHost,
  now: () => Date.now(),
  perfNow: () => performance.now(),
  console,
});

export const {
  installDiagnostics,
  logEvent,
  logError,
  logPerf,
  getDiagnostics,
  diagnosticsText,
  collectDiagnosticsText,
  clearDiagnostics,
  clearAllDiagnostics,
} = diagnostics;
