// End-to-end harness: runs the real program under its own Xvfb display and session bus, with throwaway
// home and XDG folders, and drives it through WebKitWebDriver (W3C WebDriver).

import { spawn, spawnSync, type ChildProcess, type SpawnOptions } from "node:child_process";
import {
  chmodSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  readdirSync,
  readlinkSync,
  realpathSync,
  rmSync,
  writeFileSync,
} from "node:fs";
import { createServer } from "node:net";
import type { Readable } from "node:stream";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before } from "node:test";
import { setTimeout as delay } from "node:timers/promises";

export const BIN = process.env.QUILLET_BIN ?? join(import.meta.dirname, "../../build/app/quillet");

export type Sandbox = {
  root: string;
  home: string;
  env: Record<string, string>;
  work: string;
};

// Fresh home, XDG and scratch folders for one program run (or several that share them).
export function makeSandbox(): Sandbox {
  const root = mkdtempSync(join(tmpdir(), "quillet-e2e-"));
  const dirs = ["home", "data", "state", "config", "cache", "runtime", "work"];
  for (const d of dirs) mkdirSync(join(root, d), { recursive: true });
  chmodSync(join(root, "runtime"), 0o700);
  return {
    root,
    home: join(root, "home"),
    work: join(root, "work"),
    env: {
      HOME: join(root, "home"),
      XDG_DATA_HOME: join(root, "data"),
      XDG_STATE_HOME: join(root, "state"),
      XDG_CONFIG_HOME: join(root, "config"),
      XDG_CACHE_HOME: join(root, "cache"),
      XDG_RUNTIME_DIR: join(root, "runtime"),
    },
  };
}

export function writeWorkFile(sb: Sandbox, name: string, content: string | Buffer): string {
  const p = join(sb.work, name);
  writeFileSync(p, content);
  return p;
}

async function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const srv = createServer();
    srv.listen(0, "127.0.0.1", () => {
      const addr = srv.address();
      srv.close(() => (typeof addr === "object" && addr ? resolve(addr.port) : reject(new Error("no port"))));
    });
  });
}

// ---- processes this test file starts ---------------------------------------------------------------
//
// Every helper process (display, bus, window manager, driver, and through the driver the program and
// its web processes) leads or belongs to a process group of its own, and this file ends every group it
// started: when a test stops it, when the file process exits, and when the file is ended by a signal
// (the runner ends a timed-out file with SIGTERM). None of them shares the file's own output pipes, so a
// straggler can never keep the runner waiting. When QUILLET_E2E_GROUPS names a folder, each group is
// also noted there so the run script can sweep what a killed file left behind.

const GROUPS_DIR = process.env.QUILLET_E2E_GROUPS;
const ownedGroups = new Set<number>();

function noteGroup(pgid: number, on: boolean): void {
  if (!GROUPS_DIR) return;
  const note = join(GROUPS_DIR, String(pgid));
  try {
    if (on) writeFileSync(note, `${startTime(pgid) ?? ""}\n`);
    else rmSync(note, { force: true });
  } catch {
    // the sweep is a backstop; the file's own clean-up still runs
  }
}

function signalGroup(pgid: number, signal: NodeJS.Signals): void {
  try {
    process.kill(-pgid, signal);
  } catch {
    // the group has already ended
  }
}

function endAllGroups(): void {
  for (const pgid of ownedGroups) {
    signalGroup(pgid, "SIGKILL");
    noteGroup(pgid, false);
  }
  ownedGroups.clear();
}

process.once("exit", endAllGroups);
for (const [signal, n] of [
  ["SIGTERM", 15],
  ["SIGINT", 2],
  ["SIGHUP", 1],
] as const) {
  process.once(signal, () => {
    endAllGroups();
    process.exit(128 + n);
  });
}

type ProcStat = { state: string; ppid: number; pgid: number; start: string };

// Fields of /proc/PID/stat after the command name (which may hold spaces and parentheses).
function procStat(pid: number): ProcStat | null {
  try {
    const text = readFileSync(`/proc/${pid}/stat`, "utf8");
    const f = text.slice(text.lastIndexOf(")") + 2).split(" ");
    return {
      state: f[0],
      ppid: Number(f[1]),
      pgid: Number(f[2]),
      start: f[19],
    };
  } catch {
    return null;
  }
}

function startTime(pid: number): string | null {
  return procStat(pid)?.start ?? null;
}

/** Whether the process runs (an exited one that its parent has not reaped yet counts as gone). */
export function running(pid: number): boolean {
  const st = procStat(pid);
  return st !== null && st.state !== "Z" && st.state !== "X";
}

function processes(): number[] {
  return readdirSync("/proc")
    .filter((n) => /^\d+$/.test(n))
    .map(Number);
}

/** The web process serving the program `pid` (its child named by the engine). */
export function webProcessOf(pid: number): number {
  for (const p of processes()) {
    if (procStat(p)?.ppid !== pid) continue;
    try {
      if (readFileSync(`/proc/${p}/comm`, "utf8").startsWith("WebKitWebProces")) return p;
    } catch {
      // gone meanwhile
    }
  }
  throw new Error("the web process was not found");
}

function groupRunning(pgid: number): boolean {
  return processes().some((pid) => procStat(pid)?.pgid === pgid && running(pid));
}

// Polls a condition until it holds (true) or the time is up (false).
export async function until(
  check: () => boolean | Promise<boolean>,
  timeoutMs: number,
  pollMs = 50,
): Promise<boolean> {
  const end = Date.now() + timeoutMs;
  for (;;) {
    if (await check()) return true;
    if (Date.now() > end) return false;
    await delay(pollMs);
  }
}

/** Waits up to `timeoutMs` for the process to end; true once it has. */
export function processGone(pid: number, timeoutMs: number): Promise<boolean> {
  return until(() => !running(pid), timeoutMs);
}

/** Ends one process by its id: it gets `graceMs` to end on its own, then SIGTERM, then SIGKILL. */
export async function endProcess(pid: number, graceMs: number): Promise<void> {
  if (await processGone(pid, graceMs)) return;
  try {
    process.kill(pid, "SIGTERM");
  } catch {
    return;
  }
  if (await processGone(pid, 5000)) return;
  try {
    process.kill(pid, "SIGKILL");
  } catch {
    return;
  }
  await processGone(pid, 5000);
}

/** Starts a helper process leading a process group of its own, which this file will end. */
export function spawnOwned(command: string, args: string[], options: SpawnOptions = {}): ChildProcess {
  const child = spawn(command, args, {
    stdio: "ignore",
    ...options,
    detached: true,
  });
  if (child.pid !== undefined) {
    ownedGroups.add(child.pid);
    noteGroup(child.pid, true);
  }
  return child;
}

/**
 * Ends a process started by spawnOwned and everything left in its group: SIGTERM to the leader,
 * SIGKILL to the group after `graceMs`, and waits until no member runs.
 */
export async function endOwned(child: ChildProcess | undefined, graceMs = 5000): Promise<void> {
  const pgid = child?.pid;
  if (child === undefined || pgid === undefined || !ownedGroups.has(pgid)) return;
  if (child.exitCode === null && child.signalCode === null) {
    const exited = new Promise((resolve) => child.once("exit", resolve));
    child.kill("SIGTERM");
    await Promise.race([exited, delay(graceMs)]);
  }
  signalGroup(pgid, "SIGKILL");
  await until(() => !groupRunning(pgid), 5000);
  ownedGroups.delete(pgid);
  noteGroup(pgid, false);
}

// The children of `parent` that run `binary`.
function childrenRunning(parent: number, binary: string): number[] {
  const want = realpathSync(binary);
  return processes().filter((pid) => {
    if (procStat(pid)?.ppid !== parent) return false;
    try {
      return readlinkSync(`/proc/${pid}/exe`) === want;
    } catch {
      return false;
    }
  });
}

function readFirstLine(child: ChildProcess, stream: "stdout" | number): Promise<string> {
  const src = (stream === "stdout" ? child.stdout : child.stdio[stream]) as Readable;
  return new Promise((resolve, reject) => {
    let buf = "";
    const onData = (d: Buffer) => {
      buf += d.toString();
      const nl = buf.indexOf("\n");
      if (nl >= 0) {
        src.removeListener("data", onData);
        resolve(buf.slice(0, nl).trim());
      }
    };
    src.on("data", onData);
    child.once("exit", (code) => reject(new Error(`process exited (${code}) before answering`)));
  });
}

// A display and a session bus of our own, shared by the program runs of one test.
export type Desktop = {
  env: Record<string, string>;
  stop: () => Promise<void>;
};

// Nothing in a test talks to the accessibility bus: GTK's bridge stays off, and the program passes the
// same to its web processes (an unanswered bus would otherwise cost the D-Bus timeout).
const NO_ACCESSIBILITY = { NO_AT_BRIDGE: "1", GTK_A11Y: "none" };

// `compositing` leaves the browser view's accelerated compositing on, which WebDriver screenshots need.
export type DesktopOptions = { windowManager?: boolean; compositing?: boolean };

export async function startDesktop(opts: DesktopOptions = {}): Promise<Desktop> {
  const started: ChildProcess[] = [];
  const stop = once(async () => {
    for (const p of started.reverse()) await endOwned(p);
  });
  try {
    const xvfb = spawnOwned("Xvfb", ["-displayfd", "3", "-screen", "0", "1400x1000x24", "-nolisten", "tcp"], {
      stdio: ["ignore", "ignore", "ignore", "pipe"],
    });
    started.push(xvfb);
    const display = ":" + (await readFirstLine(xvfb, 3));
    const bus = spawnOwned("dbus-daemon", ["--session", "--nofork", "--nopidfile", "--print-address"], {
      stdio: ["ignore", "pipe", "ignore"],
    });
    started.push(bus);
    const address = await readFirstLine(bus, "stdout");
    const env: Record<string, string> = {
      DISPLAY: display,
      DBUS_SESSION_BUS_ADDRESS: address,
      GDK_BACKEND: "x11",
      LIBGL_ALWAYS_SOFTWARE: "1",
      ...NO_ACCESSIBILITY,
    };
    // Screenshots come from the composited surface: the program keeps compositing on when told so.
    if (opts.compositing) env.WEBKIT_FORCE_COMPOSITING_MODE = "1";
    else env.WEBKIT_DISABLE_COMPOSITING_MODE = "1";
    if (opts.windowManager) {
      const wmEnv = { ...process.env, ...env };
      started.push(spawnOwned("openbox", ["--sm-disable"], { env: wmEnv }));
      // The window manager is in charge once it answers for the desktops it manages.
      const ready = await until(
        () => spawnSync("xdotool", ["get_num_desktops"], { env: wmEnv }).status === 0,
        15000,
      );
      if (!ready) throw new Error("the window manager did not start");
    }
    return { env, stop };
  } catch (e) {
    await stop();
    throw e;
  }
}

// Wraps an async stop so that calling it again waits for the first call instead of repeating it.
function once(fn: () => Promise<void>): () => Promise<void> {
  let done: Promise<void> | undefined;
  return () => (done ??= fn());
}

// ---- a small W3C WebDriver client ----------------------------------------------------------------

export class WebDriver {
  constructor(
    readonly base: string,
    readonly session: string,
  ) {}

  async cmd(method: string, path: string, body?: unknown): Promise<unknown> {
    const res = await fetch(`${this.base}/session/${this.session}${path}`, {
      method,
      headers: { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = (await res.json()) as { value: unknown };
    if (!res.ok) {
      const v = json.value as { error?: string; message?: string };
      throw new Error(`webdriver ${method} ${path}: ${v?.error}: ${v?.message}`);
    }
    return json.value;
  }

  execute<T = unknown>(script: string, ...args: unknown[]): Promise<T> {
    return this.cmd("POST", "/execute/sync", { script, args }) as Promise<T>;
  }

  // `script` gets its arguments and, last, the callback that finishes it.
  executeAsync<T = unknown>(script: string, ...args: unknown[]): Promise<T> {
    return this.cmd("POST", "/execute/async", { script, args }) as Promise<T>;
  }

  /** Clicks the first element matching a CSS selector, as a user would. */
  async click(selector: string): Promise<void> {
    const found = (await this.cmd("POST", "/element", {
      using: "css selector",
      value: selector,
    })) as Record<string, string>;
    const id = Object.values(found)[0];
    await this.cmd("POST", `/element/${id}/click`, {});
  }

  /** Presses the keys down in order and releases them in reverse (WebDriver key values, e.g. "\uE009" for Control). */
  async pressKeys(...keys: string[]): Promise<void> {
    const down = keys.map((value) => ({ type: "keyDown", value }));
    const up = [...keys].reverse().map((value) => ({ type: "keyUp", value }));
    await this.cmd("POST", "/actions", {
      actions: [{ type: "key", id: "keyboard", actions: [...down, ...up] }],
    });
    await this.cmd("DELETE", "/actions");
  }

  async screenshot(): Promise<Buffer> {
    return Buffer.from((await this.cmd("GET", "/screenshot")) as string, "base64");
  }

  async setTimeouts(ms: number): Promise<void> {
    await this.cmd("POST", "/timeouts", {
      script: ms,
      pageLoad: ms,
      implicit: 0,
    });
  }

  // Polls `script` (a function body returning a value) until it answers truthy.
  async waitFor<T>(script: string, what: string, timeoutMs = 15000): Promise<T> {
    const end = Date.now() + timeoutMs;
    let last: unknown;
    for (;;) {
      try {
        last = await this.execute(script);
        if (last) return last as T;
      } catch (e) {
        last = e;
      }
      if (Date.now() > end) throw new Error(`timed out waiting for ${what} (last: ${String(last)})`);
      await delay(100);
    }
  }
}

export type App = {
  driver: WebDriver;
  env: Record<string, string>;
  /** The program's process id. */
  pid: number;
  /** Ends the session and waits until the program, the driver and what they started have exited. */
  stop: () => Promise<void>;
};

// Starts the program under WebKitWebDriver. `args` are passed after the automation flag.
export async function startApp(desktop: Desktop, sb: Sandbox, args: string[] = []): Promise<App> {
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
              binary: BIN,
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
      const end = Date.now() + 90000;
      while (!abort.signal.aborted) {
        const seen = childrenRunning(driverProc.pid!, BIN)[0];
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
    program ??= childrenRunning(driverProc.pid!, BIN)[0];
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

/** The X window id of the visible top-level window with this title, or null. */
export function windowId(env: Record<string, string>, title: string): string | null {
  const r = spawnSync("xdotool", ["search", "--onlyvisible", "--name", `^${title}$`], {
    env,
    encoding: "utf8",
  });
  const first = r.status === 0 ? r.stdout.trim().split("\n")[0] : "";
  return first || null;
}

export type Geometry = { x: number; y: number; width: number; height: number };

export function windowGeometry(env: Record<string, string>, id: string): Geometry {
  const r = spawnSync("xdotool", ["getwindowgeometry", "--shell", id], {
    env,
    encoding: "utf8",
  });
  const v = Object.fromEntries(
    r.stdout
      .trim()
      .split("\n")
      .map((line) => line.split("="))
      .map(([k, n]) => [k, Number(n)]),
  );
  return { x: v.X, y: v.Y, width: v.WIDTH, height: v.HEIGHT };
}

// Whether the window is up to be moved and sized: with a window manager running (it names itself on the
// root window), once the manager has taken it in and marked it with WM_STATE; without one, at once.
function managed(env: Record<string, string>, id: string): boolean {
  const xprop = (...args: string[]) => spawnSync("xprop", args, { env, encoding: "utf8", timeout: 5000 });
  const wm = xprop("-root", "_NET_SUPPORTING_WM_CHECK");
  if (wm.status === 0 && !wm.stdout.includes("window id")) return true;
  const r = xprop("-id", id, "WM_STATE");
  return r.status === 0 && r.stdout.includes("window state: Normal");
}

/**
 * Asks the window manager to give a window this size or place and waits for its answer: the geometry
 * the window then reports. A request sent before the manager has taken the window in is overridden
 * when it does, so that is waited for first. (xdotool's own --sync waits for any change and never
 * returns when the window already has what was asked.)
 */
export async function setWindowGeometry(
  env: Record<string, string>,
  id: string,
  want: { width: number; height: number } | { x: number; y: number },
  timeoutMs = 20000,
): Promise<Geometry> {
  if (!(await until(() => managed(env, id), timeoutMs)))
    throw new Error(`the window manager never took window ${id} in`);
  const size = "width" in want;
  if (size) xdotool(env, "windowsize", id, String(want.width), String(want.height));
  else xdotool(env, "windowmove", id, String(want.x), String(want.y));
  let now = windowGeometry(env, id);
  const answered = () => {
    now = windowGeometry(env, id);
    return size
      ? now.width === want.width && now.height === want.height
      : now.x === want.x && now.y === want.y;
  };
  if (!(await until(answered, timeoutMs)))
    throw new Error(`window ${id} did not take ${JSON.stringify(want)} (it has ${JSON.stringify(now)})`);
  return now;
}

/** Runs xdotool with these arguments on the test display. */
export function xdotool(env: Record<string, string>, ...args: string[]): void {
  spawnSync("xdotool", args, { env });
}

// Whether a visible top-level window with this title is mapped on the display.
export function visibleWindow(env: Record<string, string>, title: string): boolean {
  const r = spawnSync("xdotool", ["search", "--onlyvisible", "--name", `^${title}$`], {
    env,
    encoding: "utf8",
  });
  return r.status === 0 && r.stdout.trim().length > 0;
}

/** The ids of the program's visible windows on the test display. */
export function programWindows(env: Record<string, string>): string[] {
  const r = spawnSync("xdotool", ["search", "--onlyvisible", "--class", "quillet"], {
    env,
    encoding: "utf8",
  });
  return r.status === 0 ? r.stdout.split("\n").filter(Boolean) : [];
}

/** Waits for a program window that was not among `before` (a dialog) and answers its id. */
export async function newProgramWindow(env: Record<string, string>, before: string[]): Promise<string> {
  let id: string | undefined;
  await until(() => (id = programWindows(env).find((w) => !before.includes(w))) !== undefined, 15000);
  if (!id) throw new Error("no dialog appeared");
  return id;
}

/**
 * Gives a file dialog `path` as a user would and confirms it. An open dialog takes a location after
 * Ctrl+L; a save dialog's name field has the focus, holding the suggested name, which the path
 * replaces. Keys go to the dialog once it has the keyboard; were they lost all the same (the dialog
 * still there), it is tried again.
 */
export async function answerFileDialog(
  env: Record<string, string>,
  id: string,
  path: string,
  field: "location" | "name",
): Promise<void> {
  const focused = () =>
    spawnSync("xdotool", ["getwindowfocus"], { env, encoding: "utf8" }).stdout.trim() === id;
  for (let attempt = 1; ; attempt++) {
    // With a window manager the window is activated; without one it is given the focus directly.
    xdotool(env, "windowactivate", "--sync", id);
    if (!focused()) xdotool(env, "windowfocus", "--sync", id);
    if (!(await until(focused, 5000))) throw new Error("the dialog never took the keyboard");
    if (field === "location") xdotool(env, "key", "ctrl+l");
    xdotool(env, "key", "ctrl+a");
    xdotool(env, "type", "--delay", "5", path);
    xdotool(env, "key", "Return");
    if (await until(() => !programWindows(env).includes(id), 5000)) return;
    if (attempt === 3) throw new Error(`the dialog did not take ${path}`);
  }
}

// Calls a host command the way the page's own bridge does (a marked message to its own window) and
// answers {ok, value}.
export async function invokeFromPage(
  driver: WebDriver,
  cmd: string,
  args: Record<string, unknown> = {},
): Promise<{ ok: boolean; value: unknown }> {
  return driver.executeAsync(
    `const [cmd, args, done] = arguments;
     const id = 1e9 + Math.floor(Math.random() * 1e9);
     const onMsg = (e) => {
       const d = e.data;
       if (e.source !== window || !d || d["quillet-ipc"] !== "reply" || d.id !== id) return;
       window.removeEventListener("message", onMsg);
       try { done(JSON.parse(d.value)); } catch (err) { done({ ok: false, value: "unparsable reply" }); }
     };
     window.addEventListener("message", onMsg);
     window.postMessage({ "quillet-ipc": "call", id, cmd, args: JSON.stringify(args) }, location.origin);`,
    cmd,
    args,
  );
}

/** The program the tests of one `describe` share; there once the `before` hooks have run. */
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
  });
  after(async () => {
    await app?.stop();
    await desktop?.stop();
    if (sb) cleanup(sb);
  });
  const up = <T>(value: T | undefined): T => {
    if (value === undefined) throw new Error("the program is not up: its before hook has not run or failed");
    return value;
  };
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

/**
 * Waits until the workspace has started: the saved session is back, the launch paths are open and
 * files handed over by later launches are taken.
 */
export async function waitForPage(driver: WebDriver): Promise<void> {
  await driver.waitFor(
    "return document.querySelector('[data-ql-app][data-ql-started]') !== null",
    "the workspace to start",
    30000,
  );
}

/** Waits until the page's fonts have loaded and what it shows now has been painted. */
export async function painted(driver: WebDriver): Promise<void> {
  await driver.executeAsync(
    `const done = arguments[arguments.length - 1];
     document.fonts.ready.then(() => requestAnimationFrame(() => requestAnimationFrame(() => done(null))));`,
  );
}

/**
 * Runs `script` (say, to change a stored setting), reloads the page and waits until the new page has
 * started. The old page answers until the new one replaces it, so it is marked and told apart.
 */
export async function reloadPage(driver: WebDriver, script = "", ...args: unknown[]): Promise<void> {
  await driver.execute(`${script};\nwindow.__qlReloading = true;\nlocation.reload();`, ...args);
  await driver.waitFor(
    "return !window.__qlReloading && document.querySelector('[data-ql-app][data-ql-started]') !== null",
    "the reloaded workspace to start",
    30000,
  );
}

// Starts recording the payloads of one host event in the page, the way the page's channel delivers
// them (a marked message to its own window, payload as JSON text); `recordedEvents` reads them back.
export async function recordHostEvents(driver: WebDriver, event: string): Promise<void> {
  await driver.execute(
    `const [event] = arguments;
     const store = (window.__qlRecorded ??= {});
     store[event] = [];
     window.addEventListener("message", (e) => {
       const d = e.data;
       if (e.source === window && d && d["quillet-ipc"] === "event" && d.event === event)
         store[event].push(JSON.parse(d.payload));
     });`,
    event,
  );
}

export function recordedEvents<T = unknown>(driver: WebDriver, event: string): Promise<T[]> {
  return driver.execute<T[]>("return (window.__qlRecorded || {})[arguments[0]] || [];", event);
}

// Files under a folder, recursively (none when it does not exist yet).
function filesUnder(dir: string): string[] {
  let entries;
  try {
    entries = readdirSync(dir, { withFileTypes: true });
  } catch {
    return [];
  }
  return entries.flatMap((e) => (e.isDirectory() ? filesUnder(join(dir, e.name)) : [join(dir, e.name)]));
}

/**
 * Waits until the browser view's local storage has written `text` to disk (it writes a moment after the
 * page stores it), so that a program run ended now still finds it on the next start.
 */
export async function waitForStorageOnDisk(sb: Sandbox, text: string, what: string): Promise<void> {
  const needles = [Buffer.from(text, "utf8"), Buffer.from(text, "utf16le")];
  const onDisk = () =>
    filesUnder(sb.root).some((f) => {
      if (!f.includes("/localstorage/")) return false;
      try {
        const bytes = readFileSync(f);
        return needles.some((n) => bytes.includes(n));
      } catch {
        return false; // replaced while reading
      }
    });
  if (!(await until(onDisk, 15000, 100))) throw new Error(`timed out waiting for ${what} to reach the disk`);
}

export function cleanup(sb: Sandbox): void {
  rmSync(sb.root, { recursive: true, force: true });
}
