// A display and a session bus of our own (and, when asked, a window manager), and the helpers that
// look at and drive the windows on that display.

import { spawnSync, type ChildProcess } from "node:child_process";

import { endOwned, once, readFirstLine, spawnOwned, until } from "./processes.ts";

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
    // -noreset: by default the server resets when its last client leaves, and a program started in that
    // moment (a test's later launch just after the first program quit) cannot open the display.
    const xvfb = spawnOwned(
      "Xvfb",
      ["-displayfd", "3", "-noreset", "-screen", "0", "1400x1000x24", "-nolisten", "tcp"],
      {
        stdio: ["ignore", "ignore", "ignore", "pipe"],
      },
    );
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
