// The processes a test file starts, and waiting on processes and conditions.
//
// Every helper process (display, bus, window manager, driver, and through the driver the program and
// its web processes) leads or belongs to a process group of its own, and this file ends every group it
// started: when a test stops it, when the file process exits, and when the file is ended by a signal
// (the runner ends a timed-out file with SIGTERM). None of them shares the file's own output pipes, so a
// straggler can never keep the runner waiting. When QUILLET_E2E_GROUPS names a folder, each group is
// also noted there so the run script can sweep what a killed file left behind.

import { spawn, type ChildProcess, type SpawnOptions } from "node:child_process";
import { readFileSync, readdirSync, readlinkSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import type { Readable } from "node:stream";
import { join } from "node:path";
import { setTimeout as delay } from "node:timers/promises";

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

// A deadline is there to catch a hang, not to time the program: every wait for a condition takes its
// deadline through here, so one factor stretches them all on a machine busy with other work. Set
// QUILLET_E2E_WAIT_SCALE to change it; a wait that must stay short (one that proves something does
// *not* happen) takes a plain delay instead.
export const WAIT_SCALE = Math.max(1, Number(process.env.QUILLET_E2E_WAIT_SCALE) || 4);

/** The moment, in `Date.now()` terms, at which a wait whose normal deadline is `ms` gives up. */
export function deadline(ms: number): number {
  return Date.now() + ms * WAIT_SCALE;
}

// Polls a condition until it holds (true) or the time is up (false).
export function until(
  check: () => boolean | Promise<boolean>,
  timeoutMs: number,
  pollMs = 50,
): Promise<boolean> {
  return pollUntil(check, deadline(timeoutMs), pollMs);
}

// Waits for a condition, failing with what was waited for when the time is up.
export async function waitUntil(
  what: string,
  check: () => boolean | Promise<boolean>,
  timeoutMs = 15000,
): Promise<void> {
  if (!(await until(check, timeoutMs, 100))) throw new Error(`timed out waiting for ${what}`);
}

async function pollUntil(
  check: () => boolean | Promise<boolean>,
  end: number,
  pollMs: number,
): Promise<boolean> {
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
  // The grace periods here only decide how soon to stop asking nicely, so they are not stretched.
  const gone = (ms: number) => pollUntil(() => !running(pid), Date.now() + ms, 50);
  if (await gone(graceMs)) return;
  try {
    process.kill(pid, "SIGTERM");
  } catch {
    return;
  }
  if (await gone(5000)) return;
  try {
    process.kill(pid, "SIGKILL");
  } catch {
    return;
  }
  await gone(5000);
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
export function childrenRunning(parent: number, binary: string): number[] {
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

export function readFirstLine(child: ChildProcess, stream: "stdout" | number): Promise<string> {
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

// Wraps an async stop so that calling it again waits for the first call instead of repeating it.
export function once(fn: () => Promise<void>): () => Promise<void> {
  let done: Promise<void> | undefined;
  return () => (done ??= fn());
}
