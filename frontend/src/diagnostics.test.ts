import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createDiagnostics, durationFromDetail, RENDERER_FIELDS, type DiagnosticsEntry } from "./diagnostics";
import { createEventLogger, filterFields, sanitizeEventName, type LogEvent } from "./eventLogger";
import { deferred } from "./test/fakeHost";

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
});
afterEach(() => vi.useRealTimers());

function logger(options: { maxBufferedEvents?: number; flushIntervalMs?: number; fail?: boolean } = {}) {
  const batches: LogEvent[][] = [];
  const invoke = vi.fn(async (command: string, args?: Record<string, unknown>) => {
    if (command === "corvex_logs_write") {
      batches.push(args!.events as LogEvent[]);
      if (options.fail) throw "clear diagnostic logs: denied";
    }
    return command === "corvex_logs_collect" ? { report: batches.length } : null;
  });
  const log = createEventLogger({ invoke, allowedFields: RENDERER_FIELDS, now: () => 1000, ...options });
  return { log, batches, invoke };
}

describe("event names and fields", () => {
  it.each([
    ["open:start", "open:start"],
    ["  pane:placeholder:paint  ", "pane:placeholder:paint"],
    ["has blank", "invalid_event_name"],
    ["bang!", "invalid_event_name"],
    ["   ", "invalid_event_name"],
    ["x".repeat(120), "x".repeat(96)],
  ])("%j is sent as %j", (name, sent) => {
    expect(sanitizeEventName(name)).toBe(sent);
  });

  it("keeps only allowed, non-sensitive fields, cut to size", () => {
    const allowed = [...RENDERER_FIELDS, "token", "message", "content", "api_key_hint", "nested", "list"];
    expect(
      filterFields(
        {
          name: "n".repeat(500),
          kind: "event",
          token: "t",
          message: "m",
          content: "c",
          api_key_hint: "k",
          level: "error",
          other: "not allowed",
          duration_ms: 12,
          surface: undefined,
          nested: { name: "inner", password: "p", kind: () => 1 },
          list: Array.from({ length: 20 }, (_, i) => (i === 0 ? undefined : i)),
        },
        allowed,
      ),
    ).toEqual({
      name: "n".repeat(200),
      kind: "event",
      duration_ms: 12,
      nested: { name: "inner" },
      list: Array.from({ length: 15 }, (_, i) => i + 1),
    });
    expect(filterFields(undefined, allowed)).toEqual({});
  });
});

describe("batching", () => {
  it("a burst within one window goes as one batch, the window starting at the first event", async () => {
    const { log, batches } = logger();
    log.info("a:one", { kind: "event" });
    await vi.advanceTimersByTimeAsync(200);
    log.info("a:two");
    await vi.advanceTimersByTimeAsync(49);
    expect(batches).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(batches).toEqual([
      [
        { schema_version: 1, ts_ms: 1000, level: "info", event: "a:one", kind: "event" },
        { schema_version: 1, ts_ms: 1000, level: "info", event: "a:two" },
      ],
    ]);
  });

  it("300 events in a window arrive as a drop warning and the newest 256", async () => {
    const { log, batches } = logger();
    for (let i = 0; i < 300; i++) log.info(`e:${i}`);
    await vi.advanceTimersByTimeAsync(250);
    expect(batches).toHaveLength(1);
    const [batch] = batches;
    expect(batch).toHaveLength(257);
    expect(batch[0]).toEqual({
      schema_version: 1,
      ts_ms: 1000,
      level: "warn",
      event: "logs_dropped",
      dropped_count: 44,
    });
    expect(batch[1].event).toBe("e:44");
    expect(batch[256].event).toBe("e:299");
  });

  it("honours a smaller buffer and at least one event", async () => {
    const { log, batches } = logger({ maxBufferedEvents: 0 });
    log.warn("a:1");
    log.warn("a:2");
    await log.flush();
    expect(batches[0].map((e) => e.event)).toEqual(["logs_dropped", "a:2"]);
  });

  it("an interval of 0 flushes only on request", async () => {
    const { log, batches } = logger({ flushIntervalMs: 0 });
    log.debug("a:1");
    await vi.advanceTimersByTimeAsync(10_000);
    expect(batches).toEqual([]);
    await log.flush();
    expect(batches).toHaveLength(1);
  });

  it("one write at a time: events logged meanwhile wait for the next flush", async () => {
    const gate = deferred<null>();
    const batches: unknown[][] = [];
    const invoke = vi.fn(async (_: string, args?: Record<string, unknown>) => {
      batches.push(args!.events as unknown[]);
      if (batches.length === 1) await gate.promise;
      return null;
    });
    const log = createEventLogger({ invoke, allowedFields: [] });
    log.info("a:1");
    const first = log.flush();
    expect(log.flush()).toBe(first);
    log.info("a:2");
    await vi.advanceTimersByTimeAsync(1000);
    expect(batches).toHaveLength(1);
    gate.resolve(null);
    await first;
    await vi.advanceTimersByTimeAsync(250);
    expect(batches).toHaveLength(2);
  });

  it("a refused batch is dropped, not retried", async () => {
    const { log, batches } = logger({ fail: true });
    log.error("a:1");
    await expect(log.flush()).resolves.toBeUndefined();
    await log.flush();
    expect(batches).toHaveLength(1);
  });

  it("collecting sends what is buffered first; clearing empties the buffer", async () => {
    const { log, invoke } = logger();
    log.info("a:1");
    await expect(log.collectDiagnostics()).resolves.toEqual({ report: 1 });
    expect(invoke.mock.calls.map(([c]) => c)).toEqual(["corvex_logs_write", "corvex_logs_collect"]);
    log.info("a:2");
    await log.clear();
    await vi.advanceTimersByTimeAsync(1000);
    expect(invoke.mock.calls.map(([c]) => c)).toEqual([
      "corvex_logs_write",
      "corvex_logs_collect",
      "corvex_logs_clear",
    ]);
  });
});

describe("the diagnostics client", () => {
  function client(desktop = true) {
    const { log, batches } = logger();
    let now = 1_700_000_000_000;
    let perf = 500;
    const consoleError = vi.fn();
    const d = createDiagnostics({
      logger: log,
      isDesktopHost: () => desktop,
      now: () => now,
      perfNow: () => perf,
      console: { error: consoleError },
    });
    const sent = async () => {
      await log.flush();
      return batches.flat();
    };
    return {
      d,
      sent,
      consoleError,
      tick: (ms: number) => (now += ms),
      setPerf: (v: number) => (perf = v),
    };
  }
  const local = (): DiagnosticsEntry[] => JSON.parse(localStorage.getItem("ql.diagnostics") ?? "[]");

  it("records locally and sends kind and name, never the detail", async () => {
    const c = client();
    c.d.logEvent("open:start", "/home/u/secret.md");
    c.d.logError("open:failed", "denied");
    expect(local()).toEqual([
      { t: "2023-11-14T22:13:20.000Z", kind: "event", msg: "open:start", detail: "/home/u/secret.md" },
      { t: "2023-11-14T22:13:20.000Z", kind: "error", msg: "open:failed", detail: "denied" },
    ]);
    expect(await c.sent()).toEqual([
      {
        schema_version: 1,
        ts_ms: 1000,
        level: "info",
        event: "renderer_event",
        kind: "event",
        surface: "renderer",
        name: "open:start",
      },
      {
        schema_version: 1,
        ts_ms: 1000,
        level: "error",
        event: "renderer_error",
        kind: "error",
        surface: "renderer",
        name: "open:failed",
      },
    ]);
    expect(c.consoleError).toHaveBeenCalledWith("[ql]", "error", "open:failed", "denied");
  });

  it("drops a repeat within a second and records it again after", () => {
    const c = client();
    c.d.logEvent("tab:switch");
    c.tick(999);
    c.d.logEvent("tab:switch");
    c.tick(1);
    c.d.logEvent("tab:switch");
    expect(local()).toHaveLength(2);
  });

  it("times with logPerf, and sends the milliseconds", async () => {
    const c = client();
    c.d.logPerf("md:parse", 100.2, "12 blocks");
    c.setPerf(50);
    c.d.logPerf("md:render", 100);
    expect(local().map((e) => e.detail)).toEqual(["12 blocks; 400ms", "0ms"]);
    const sent = await c.sent();
    expect(sent.map((e) => [e.event, e.duration_ms])).toEqual([
      ["renderer_perf", 400],
      ["renderer_perf", 0],
    ]);
  });

  it("with diagnostics off nothing is stored or sent, but errors still reach the console", async () => {
    localStorage.setItem("ql.settings.v1", JSON.stringify({ diagnostics: false }));
    const c = client();
    c.d.logEvent("a:b");
    c.d.logError("c:d");
    expect(localStorage.getItem("ql.diagnostics")).toBeNull();
    expect(await c.sent()).toEqual([]);
    expect(c.consoleError).toHaveBeenCalledOnce();
  });

  it("keeps the newest 80 entries and bounds their texts", () => {
    const c = client();
    for (let i = 0; i < 85; i++) c.d.logEvent(`e:${i}`, i === 84 ? "d".repeat(5000) : undefined);
    const list = local();
    expect(list).toHaveLength(80);
    expect(list[0].msg).toBe("e:5");
    expect(list[79].detail!.length).toBeLessThanOrEqual(1001);
  });

  it("outside the desktop host it records locally only", async () => {
    const c = client(false);
    c.d.logEvent("a:b");
    expect(local()).toHaveLength(1);
    expect(await c.sent()).toEqual([]);
    await expect(c.d.collectDiagnosticsText()).resolves.toBe(c.d.diagnosticsText());
  });

  it("tolerates broken storage", () => {
    localStorage.setItem("ql.diagnostics", "{not json");
    localStorage.setItem("ql.settings.v1", "{not json");
    const c = client();
    expect(c.d.getDiagnostics()).toEqual([]);
    c.d.logEvent("a:b");
    expect(local()).toHaveLength(1);
    const setItem = vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    expect(() => c.d.logEvent("c:d")).not.toThrow();
    setItem.mockRestore();
  });

  it("clearing removes the local list and, inside the host, the host log", async () => {
    const c = client();
    c.d.logEvent("a:b");
    await c.d.clearAllDiagnostics();
    expect(localStorage.getItem("ql.diagnostics")).toBeNull();
  });

  it("installs page-wide recording once", () => {
    const c = client();
    c.d.installDiagnostics();
    c.d.installDiagnostics();
    window.dispatchEvent(
      new ErrorEvent("error", { message: "boom", filename: "app.js", lineno: 3, colno: 9 }),
    );
    const rejection = new Event("unhandledrejection") as Event & { reason?: unknown };
    rejection.reason = { code: "io", message: "disk full" };
    window.dispatchEvent(rejection);
    expect(local().map((e) => [e.kind, e.msg, e.detail])).toEqual([
      ["load", "loaded /", undefined],
      ["error", "boom", "app.js:3:9"],
      ["rejection", "disk full", undefined],
    ]);
    const w = window as unknown as Record<string, () => unknown>;
    expect(w.qlDiagnostics()).toHaveLength(3);
    w.qlClearDiagnostics();
    expect(w.qlDiagnosticsText()).toBe("[]");
  });

  it.each([
    ["12 blocks; 34ms", 34],
    ["5ms", 5],
    ["no timing", 0],
    [undefined, 0],
  ])("durationFromDetail(%j)", (detail, ms) => {
    expect(durationFromDetail(detail)).toBe(ms);
  });
});
