// A fake desktop host for front-end tests. It takes the place of the real channel behind the host
// bridge, records every call, answers from a table by command name (a value, a function of the
// arguments, or a rejection), and emits host events to whatever the page subscribed.
//
//   const host = installFakeHost({ answers: { settings_get: null, read_document: (a) => doc(a.path) } });
//   host.reject("write_document", { code: "io", message: "disk full" });
//   host.emit("file-changed", "/home/u/a.md");
//   ...
//   host.uninstall();   // in afterEach

import { setHostTransport } from "../hostBridge";

export type CallRecord = { name: string; args: Record<string, unknown> };

const REJECTION = Symbol("rejection");
type Rejection = { [REJECTION]: unknown };

/** An answer that makes the call reject with `value` (a {code, message} record or a plain text). */
export function rejection(value: unknown): Rejection {
  return { [REJECTION]: value };
}

function isRejection(v: unknown): v is Rejection {
  return typeof v === "object" && v !== null && REJECTION in v;
}

/**
 * An entry of the answer table: a plain value; `rejection(value)`; or a function of the arguments that
 * returns either (or a promise of a value), or throws to reject.
 */
export type Answer = unknown;

export type FakeHostOptions = {
  answers?: Record<string, Answer>;
  /** Whether the page believes it runs inside the desktop host (default true). */
  desktop?: boolean;
};

export type FakeHost = {
  readonly calls: CallRecord[];
  /** The arguments of every call of one command, in order. */
  callsOf(name: string): Record<string, unknown>[];
  /** The names of every call, in order. */
  callNames(): string[];
  answer(name: string, answer: Answer): void;
  reject(name: string, value: unknown): void;
  /** Delivers a host event to every current listener of it. */
  emit(event: string, payload?: unknown): void;
  listenerCount(event: string): number;
  setDesktop(desktop: boolean): void;
  /** Lets answers that are ready reach their callers, and the work they start run on. */
  settle(): Promise<void>;
  uninstall(): void;
};

export function installFakeHost(options: FakeHostOptions = {}): FakeHost {
  const answers = new Map<string, Answer>(Object.entries(options.answers ?? {}));
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const calls: CallRecord[] = [];
  let desktop = options.desktop ?? true;

  const respond = async (name: string, args: Record<string, unknown>): Promise<unknown> => {
    if (!answers.has(name)) throw `Command ${name} not found`;
    let a = answers.get(name);
    if (typeof a === "function") a = await (a as (args: Record<string, unknown>) => unknown)(args);
    if (isRejection(a)) throw a[REJECTION];
    return a;
  };

  setHostTransport({
    isDesktopHost: () => desktop,
    invoke(name, args) {
      // Recorded as sent: a copy through JSON, the way the real channel carries it.
      const sent = JSON.parse(JSON.stringify(args)) as Record<string, unknown>;
      calls.push({ name, args: sent });
      return respond(name, sent);
    },
    listen(event, handler) {
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      set.add(handler);
      return () => void set.delete(handler);
    },
  });

  return {
    calls,
    callsOf: (name) => calls.filter((c) => c.name === name).map((c) => c.args),
    callNames: () => calls.map((c) => c.name),
    answer: (name, answer) => void answers.set(name, answer),
    reject: (name, value) => void answers.set(name, rejection(value)),
    emit(event, payload = null) {
      for (const fn of [...(listeners.get(event) ?? [])]) fn(payload);
    },
    listenerCount: (event) => listeners.get(event)?.size ?? 0,
    setDesktop: (d) => void (desktop = d),
    async settle() {
      // Microtask turns only, so it works under fake timers and never waits on a held answer.
      for (let i = 0; i < 50; i++) await Promise.resolve();
    },
    uninstall: () => setHostTransport(null),
  };
}

/** A promise with its resolve and reject at hand, for answers a test releases when it chooses. */
export function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** The host's answer to read_document for /home/u/a.md, with the given fields changed. */
export const documentAnswer = (over: Record<string, unknown> = {}) => ({
  path: "/home/u/a.md",
  content: "# A",
  last_view: null,
  view_meta: null,
  lossy: false,
  encoding: "UTF-8",
  mtime_ms: 5,
  size: 3,
  stream_token: null,
  ...over,
});

/** What a mounted workspace asks the host as it starts, answered as a first start with these launch paths. */
export const workspaceStartAnswers = (launch: string[] = []) => ({
  initial_open_paths: launch,
  load_session: [],
  load_setup_recovery: null,
  watch_files: null,
  record_recent: null,
  list_recent: [],
  is_pinned_path: false,
});
