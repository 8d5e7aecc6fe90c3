// End-to-end harness: runs the real program under its own Xvfb display and session bus, with throwaway
// home and XDG folders, and drives it through WebKitWebDriver (W3C WebDriver).

import { spawn, spawnSync, type ChildProcess } from "node:child_process";
import { mkdtempSync, mkdirSync, rmSync, chmodSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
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

function readFirstLine(child: ChildProcess, stream: "stdout" | number): Promise<string> {
  const src = stream === "stdout" ? child.stdout! : (child.stdio[stream] as NodeJS.ReadableStream);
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

// `compositing` leaves the browser view's accelerated compositing on, which WebDriver screenshots need.
export async function startDesktop(opts: { windowManager?: boolean; compositing?: boolean } = {}): Promise<Desktop> {
  const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1400x1000x24", "-nolisten", "tcp"], {
    stdio: ["ignore", "ignore", "ignore", "pipe"],
  });
  const display = ":" + (await readFirstLine(xvfb, 3));
  const bus = spawn("dbus-daemon", ["--session", "--nofork", "--nopidfile", "--print-address"], {
    stdio: ["ignore", "pipe", "ignore"],
  });
  const address = await readFirstLine(bus, "stdout");
  const env: Record<string, string> = {
    DISPLAY: display,
    DBUS_SESSION_BUS_ADDRESS: address,
    GDK_BACKEND: "x11",
    NO_AT_BRIDGE: "1",
    LIBGL_ALWAYS_SOFTWARE: "1",
  };
  if (!opts.compositing) env.WEBKIT_DISABLE_COMPOSITING_MODE = "1";
  let wm: ChildProcess | undefined;
  if (opts.windowManager) {
    wm = spawn("openbox", ["--sm-disable"], { stdio: "ignore", env: { ...process.env, ...env } });
    await delay(300);
  }
  return {
    env,
    stop: async () => {
      for (const p of [wm, bus, xvfb]) p?.kill("SIGTERM");
    },
  };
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
    const found = (await this.cmd("POST", "/element", { using: "css selector", value: selector })) as Record<string, string>;
    const id = Object.values(found)[0];
    await this.cmd("POST", `/element/${id}/click`, {});
  }

  /** Presses the keys down in order and releases them in reverse (WebDriver key values, e.g. "\uE009" for Control). */
  async pressKeys(...keys: string[]): Promise<void> {
    const down = keys.map((value) => ({ type: "keyDown", value }));
    const up = [...keys].reverse().map((value) => ({ type: "keyUp", value }));
    await this.cmd("POST", "/actions", { actions: [{ type: "key", id: "keyboard", actions: [...down, ...up] }] });
    await this.cmd("DELETE", "/actions");
  }

  async screenshot(): Promise<Buffer> {
    return Buffer.from((await this.cmd("GET", "/screenshot")) as string, "base64");
  }

  async setTimeouts(ms: number): Promise<void> {
    await this.cmd("POST", "/timeouts", { script: ms, pageLoad: ms, implicit: 0 });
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
  stop: () => Promise<void>;
};

// Starts the program under WebKitWebDriver. `args` are passed after the automation flag.
export async function startApp(desktop: Desktop, sb: Sandbox, args: string[] = []): Promise<App> {
  const port = await freePort();
  const env = { ...process.env, ...desktop.env, ...sb.env } as Record<string, string>;
  const driverProc = spawn("WebKitWebDriver", [`--port=${port}`], { env, stdio: ["ignore", "ignore", "inherit"] });
  const base = `http://127.0.0.1:${port}`;
  const end = Date.now() + 10000;
  for (;;) {
    try {
      const r = await fetch(`${base}/status`);
      if (r.ok) break;
    } catch {
      // not listening yet
    }
    if (Date.now() > end) throw new Error("WebKitWebDriver did not start");
    await delay(50);
  }
  const res = await fetch(`${base}/session`, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify({
      capabilities: {
        alwaysMatch: {
          "webkitgtk:browserOptions": { binary: BIN, args: ["--automation", ...args] },
        },
      },
    }),
  });
  const json = (await res.json()) as { value: { sessionId?: string; message?: string } };
  if (!res.ok || !json.value.sessionId) {
    driverProc.kill("SIGTERM");
    throw new Error(`could not start a session: ${JSON.stringify(json.value)}`);
  }
  const driver = new WebDriver(base, json.value.sessionId);
  await driver.setTimeouts(20000);
  return {
    driver,
    env,
    stop: async () => {
      try {
        await fetch(`${base}/session/${driver.session}`, { method: "DELETE" });
      } catch {
        // the program may already be gone
      }
      driverProc.kill("SIGTERM");
    },
  };
}

// Runs the program directly (not under the driver), as a later launch would, and waits for it to end.
export function launchDirect(
  env: Record<string, string>,
  args: string[],
  timeoutMs = 20000,
  cwd?: string,
): { status: number | null; stderr: string } {
  const r = spawnSync(BIN, args, { env, cwd, timeout: timeoutMs, encoding: "utf8" });
  return { status: r.status, stderr: r.stderr ?? "" };
}

/** The X window id of the visible top-level window with this title, or null. */
export function windowId(env: Record<string, string>, title: string): string | null {
  const r = spawnSync("xdotool", ["search", "--onlyvisible", "--name", `^${title}$`], { env, encoding: "utf8" });
  const first = r.status === 0 ? r.stdout.trim().split("\n")[0] : "";
  return first || null;
}

export type Geometry = { x: number; y: number; width: number; height: number };

export function windowGeometry(env: Record<string, string>, id: string): Geometry {
  const r = spawnSync("xdotool", ["getwindowgeometry", "--shell", id], { env, encoding: "utf8" });
  const v = Object.fromEntries(
    r.stdout
      .trim()
      .split("\n")
      .map((line) => line.split("="))
      .map(([k, n]) => [k, Number(n)]),
  );
  return { x: v.X, y: v.Y, width: v.WIDTH, height: v.HEIGHT };
}

/** Runs xdotool with these arguments on the test display. */
export function xdotool(env: Record<string, string>, ...args: string[]): void {
  spawnSync("xdotool", args, { env });
}

// Whether a visible top-level window with this title is mapped on the display.
export function visibleWindow(env: Record<string, string>, title: string): boolean {
  const r = spawnSync("xdotool", ["search", "--onlyvisible", "--name", `^${title}$`], { env, encoding: "utf8" });
  return r.status === 0 && r.stdout.trim().length > 0;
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

// Waits until the app page has rendered its root.
export async function waitForPage(driver: WebDriver): Promise<void> {
  await driver.waitFor("return document.querySelector('[data-ql-app]') !== null", "the page to render");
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

export function cleanup(sb: Sandbox): void {
  rmSync(sb.root, { recursive: true, force: true });
}
