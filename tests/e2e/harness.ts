// End-to-end harness: runs the real program under its own Xvfb display and session bus, with throwaway
// home and XDG folders, and drives it through WebKitWebDriver (W3C WebDriver). This file starts the
// program (under the driver, directly, or shared by the tests of a `describe`) and is the one face the
// tests import from; the pieces it stands on are in their own files:
//   processes.ts  the process groups a test file starts and ends, waiting on processes and conditions;
//   sandbox.ts    throwaway home, XDG and scratch folders;
//   desktop.ts    the private display, session bus and window manager, and the helpers for its windows;
//   webdriver.ts  the WebDriver client and what tests ask of the app page through it.

import { spawnSync, type ChildProcess } from "node:child_process";
import { createServer } from "node:net";
import { join } from "node:path";
import { after, before } from "node:test";
import { setTimeout as delay } from "node:timers/promises";

import { programWindows, startDesktop, type Desktop, type DesktopOptions } from "./desktop.ts";
import {
  childrenRunning,
  deadline,
  endOwned,
  endProcess,
  once,
  spawnOwned,
  until,
  waitUntil,
} from "./processes.ts";
import { cleanup, makeSandbox, type Sandbox } from "./sandbox.ts";
import { WebDriver, waitForPage } from "./webdriver.ts";

export * from "./desktop.ts";
export * from "./processes.ts";
export * from "./sandbox.ts";
export * from "./webdriver.ts";

export const BIN = process.env.QUILLET_BIN ?? join(import.meta.dirname, "../../build/app/quillet");
async function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const srv = createServer();
    srv.listen(0, "127.0.0.1", () => {
      const addr = srv.address();
      srv.close(() => (typeof addr === "object" && addr ? resolve(addr.port) : reject(new Error("no port"))));
    });
  });
}

export type App = {
  driver: WebDriver;
  env: Record<string, string>;
  /** The program's process id. */
  pid: number;
  /** Ends the session and waits until the program, the driver and what they started have exited. */
  stop: () => Promise<void>;
};

// Starts the program (or another browser-view program, for a benchmark's reference) under
// WebKitWebDriver. `args` are passed after the automation flag.
export async function startApp(
  desktop: Desktop,
  sb: Sandbox,
  args: string[] = [],
  binary = BIN,
): Promise<App> {
  const port = await freePort();
  const env = { ...process.env, ...desktop.env, ...sb.env } as Record<string, string>;
  // The driver's and the program's messages reach the test's output through a pipe of their own.
  const driverProc = spawnOwned("WebKitWebDriver", [`--port=${port}`], {
    env,
    stdio: ["ignore", "ignore", "pipe"],
  });
  driverProc.stderr!.on("data", (d: Buffer) => process.stderr.write(d));
  const base = `http://127.0.0.1:${port}`;
  let program: number | undefined;
  let session: string | undefined;
  const stop = once(async () => {
    if (session !== undefined) {
      try {
        await fetch(`${base}/session/${session}`, {
          method: "DELETE",
          signal: AbortSignal.timeout(15000),
        });
      } catch {
        // the program may already be gone
      }
    }
    // The program ends first, by its own id, so the next run of this file finds its name free.
    if (program !== undefined) await endProcess(program, 10000);
    await endOwned(driverProc);
  });
  try {
    const listening = await until(async () => {
      if (driverProc.exitCode !== null) return true;
      try {
        return (await fetch(`${base}/status`)).ok;
      } catch {
        return false; // not listening yet
      }
    }, 15000);
    if (!listening || driverProc.exitCode !== null) throw new Error("WebKitWebDriver did not start");
    // The session answers once the program has started and connected back. If the program ends
    // before that (a launch that handed its arguments to another instance does), fail at once.
    const abort = new AbortController();
    const created = fetch(`${base}/session`, {
      method: "POST",
      headers: { "content-type": "application/json" },
      signal: abort.signal,
      body: JSON.stringify({
        capabilities: {
          alwaysMatch: {
            "webkitgtk:browserOptions": {
              binary,
              args: ["--automation", ...args],
            },
          },
        },
      }),
    }).then(async (res) => ({
      res,
      json: (await res.json()) as { value: { sessionId?: string } },
    }));
    created.catch(() => {}); // abandoned below when the program ends first
    const watch = (async () => {
      const end = deadline(90000);
      while (!abort.signal.aborted) {
        const seen = childrenRunning(driverProc.pid!, binary)[0];
        if (seen !== undefined) program = seen;
        else if (program !== undefined)
          return "the program ended before its session started (did it hand over to another instance?)";
        if (Date.now() > end) return "the program's session did not start in time";
        await delay(50);
      }
      return "";
    })();
    let first: Awaited<typeof created> | string;
    try {
      first = await Promise.race([created, watch]);
    } finally {
      abort.abort();
      await watch;
    }
    if (typeof first === "string") throw new Error(first);
    const { res, json } = first;
    if (!res.ok || !json.value.sessionId)
      throw new Error(`could not start a session: ${JSON.stringify(json.value)}`);
    session = json.value.sessionId;
    program ??= childrenRunning(driverProc.pid!, binary)[0];
    if (program === undefined) throw new Error("the program's process was not found under the driver");
    const driver = new WebDriver(base, session);
    await driver.setTimeouts(20000);
    return { driver, env, pid: program, stop };
  } catch (e) {
    await stop();
    throw e;
  }
}

// Runs the program directly (not under the driver), as a later launch would, and waits for it to end.
export function launchDirect(
  env: Record<string, string>,
  args: string[],
  timeoutMs = 20000,
  cwd?: string,
): { status: number | null; stderr: string } {
  const r = spawnSync(BIN, args, {
    env,
    cwd,
    timeout: timeoutMs,
    encoding: "utf8",
  });
  return { status: r.status, stderr: r.stderr ?? "" };
}

/** A program run started directly, as a launch from the desktop would start it, and owned by this file. */
export type DirectRun = {
  child: ChildProcess;
  /** Resolves with the exit status once the program has ended. */
  exited: Promise<number | null>;
  /** Ends the program and what it started. */
  stop: () => Promise<void>;
};

// Starts the program directly without waiting for it: a launch that may hand over and end, or stay.
export function startDirect(env: Record<string, string>, args: string[], cwd?: string): DirectRun {
  const child = spawnOwned(BIN, args, { env, cwd, stdio: ["ignore", "ignore", "pipe"] });
  child.stderr!.on("data", (d: Buffer) => process.stderr.write(d));
  const exited = new Promise<number | null>((resolve) => child.once("exit", (code) => resolve(code)));
  return { child, exited, stop: once(() => endOwned(child)) };
}

// What a test reads from a shared set-up: the value once its before hook has run.
function up<T>(value: T | undefined): T {
  if (value === undefined) throw new Error("the program is not up: its before hook has not run or failed");
  return value;
}

export type SharedDesktop = { readonly desktop: Desktop; readonly sb: Sandbox };

/**
 * Gives the tests of the `describe` it is called in a private display and session bus and a throwaway
 * home, for tests that start (and restart) the program themselves. After them: both ended and removed.
 */
export function sharedDesktop(options: DesktopOptions = {}): SharedDesktop {
  let desktop: Desktop | undefined;
  let sb: Sandbox | undefined;
  before(async () => {
    desktop = await startDesktop(options);
    sb = makeSandbox();
  });
  after(async () => {
    await desktop?.stop();
    if (sb) cleanup(sb);
  });
  return {
    get desktop() {
      return up(desktop);
    },
    get sb() {
      return up(sb);
    },
  };
}

export type SharedProgram = {
  readonly desktop: Desktop;
  readonly sb: Sandbox;
  readonly app: App;
  readonly driver: WebDriver;
};

/**
 * Gives the tests of the `describe` it is called in one program of their own. Before them: a private
 * display and session bus, a throwaway home with what `prepare` writes there, and the program started
 * on the paths `prepare` answers, its workspace started. After them: all of it ended and removed.
 * Hooks added after this call run with the program up.
 */
export function sharedProgram(
  options: DesktopOptions & { prepare?(sb: Sandbox): string[] | void | Promise<string[] | void> } = {},
): SharedProgram {
  const { prepare, ...desktopOptions } = options;
  let desktop: Desktop | undefined;
  let sb: Sandbox | undefined;
  let app: App | undefined;
  before(async () => {
    desktop = await startDesktop(desktopOptions);
    sb = makeSandbox();
    app = await startApp(desktop, sb, (await prepare?.(sb)) ?? []);
    await waitForPage(app.driver);
    // The window is shown once its page has drawn, which can come a moment after the page answers.
    const env = app.env;
    await waitUntil("the program's window", () => programWindows(env).length > 0);
  });
  after(async () => {
    await app?.stop();
    await desktop?.stop();
    if (sb) cleanup(sb);
  });
  return {
    get desktop() {
      return up(desktop);
    },
    get sb() {
      return up(sb);
    },
    get app() {
      return up(app);
    },
    get driver() {
      return up(app).driver;
    },
  };
}
