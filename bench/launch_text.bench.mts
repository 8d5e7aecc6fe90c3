// Launch to visible text, and idle memory with that one document open: Quillet started as the desktop
// starts it (directly, no driver) with a 1 MB text file, beside a bare WebKitGTK window showing the
// same text (bench/bare_webview --text), on one private display, runs alternating, medians.
//   launch to text: from the spawn to the first frame with the text on screen, each side's moment
//     taken by its own page on the wall clock (Quillet's source editor logs "editor:painted", which
//     reaches the event log with the page's own time stamp; the bare page prints its own);
//   idle memory: the proportional set size (PSS) of the program and every process under it, once it
//     has settled after the text showed.
// Beside them, the engine's floor for the same text in the same editor: the program's editor alone
// (bench/bareEditor.ts) holding the text in a bare window (bench/floors.mts), timed as the bare
// window's page is.
// Targets: launch within 1.2× the bare window, memory within 1.5×.
// Run: bench/in_app.sh launch_text.bench.mts [build-dir]   (or node --import tsx with QUILLET_BIN set;
// QUILLET_BENCH_TEXT_BYTES=1024 for a 1 KB file instead of 1 MB; QUILLET_BENCH_SESSION=N to launch over
// a session of N other 1 MB files, which a first run opens and leaves as its session);
// the number of runs is the first argument after the script when run with node (default 7).

import type { ChildProcess } from "node:child_process";
import { existsSync, readFileSync, readdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { setTimeout as delay } from "node:timers/promises";

import {
  BIN,
  cleanup,
  endOwned,
  makeSandbox,
  spawnOwned,
  startDesktop,
  writeWorkFile,
} from "../tests/e2e/harness.ts";
import { textFloor } from "./floors.mts";
import { median } from "./pageCalls.mts";

const runs = Number(process.argv[2] ?? 7);
const bare = join(dirname(BIN), "../bench/bare_webview");
const TIMEOUT_MS = 60000;

// The text's size: 1 MB, or QUILLET_BENCH_TEXT_BYTES (1024 for a small file).
const bytes = Number(process.env.QUILLET_BENCH_TEXT_BYTES ?? 1024 * 1024);
const line = "The quick brown fox jumps over the lazy dog, again and again and again.\n";
const text = line.repeat(Math.ceil(bytes / line.length)).slice(0, bytes);

function childrenOf(): Map<number, number[]> {
  const kids = new Map<number, number[]>();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      kids.set(ppid, [...(kids.get(ppid) ?? []), Number(entry)]);
    } catch {
      // gone meanwhile
    }
  }
  return kids;
}

// PSS in KiB of `pid` and everything under it (the web, network and any helper processes).
function treePss(pid: number): number {
  const kids = childrenOf();
  let total = 0;
  const walk = (p: number) => {
    try {
      const m = /^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${p}/smaps_rollup`, "utf8"));
      if (m) total += Number(m[1]);
    } catch {
      // gone meanwhile
    }
    for (const k of kids.get(p) ?? []) walk(k);
  };
  walk(pid);
  return total;
}

// Memory once it has settled: samples a quarter second apart until two agree within 1 %, at least a
// second after the text showed, or the last one after ten seconds.
async function settledPss(pid: number): Promise<number> {
  await delay(1000);
  let last = treePss(pid);
  for (let i = 0; i < 40; i++) {
    await delay(250);
    const now = treePss(pid);
    if (Math.abs(now - last) <= last * 0.01) return now;
    last = now;
  }
  return last;
}

async function until<T>(probe: () => T | undefined, what: string): Promise<T> {
  const end = Date.now() + TIMEOUT_MS;
  for (;;) {
    const v = probe();
    if (v !== undefined) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await delay(20);
  }
}

type Figures = { launchMs: number; pssKiB: number };

async function measure(
  child: ChildProcess,
  painted: () => number | undefined,
  what: string,
): Promise<Figures> {
  const started = Date.now();
  try {
    const at = await until(() => {
      if (child.exitCode !== null) throw new Error(`${what} ended early (${child.exitCode})`);
      return painted();
    }, `${what}'s text`);
    return { launchMs: at - started, pssKiB: await settledPss(child.pid!) };
  } finally {
    await endOwned(child);
  }
}

const desktop = await startDesktop();
const sb = makeSandbox();
const file = writeWorkFile(sb, "launched.txt", text);
const env = { ...process.env, ...desktop.env, ...sb.env } as Record<string, string>;
const eventLog = join(sb.env.XDG_STATE_HOME, "Quillet/logs/events.jsonl");

// The wall-clock time of the newest "editor:painted" the page logged after `since`.
function quilletPainted(since: number): number | undefined {
  if (!existsSync(eventLog)) return undefined;
  for (const l of readFileSync(eventLog, "utf8").split("\n")) {
    if (!l.includes("editor:painted")) continue;
    const e = JSON.parse(l) as { event?: string; name?: string; ts_ms?: number };
    if (e.event === "renderer_perf" && e.name === "editor:painted" && (e.ts_ms ?? 0) >= since) return e.ts_ms;
  }
  return undefined;
}

async function quilletRun(): Promise<Figures> {
  const since = Date.now();
  const child = spawnOwned(BIN, [file], { env, stdio: "ignore" });
  return measure(child, () => quilletPainted(since), "Quillet");
}

async function bareRun(args: string[] = ["--text", file]): Promise<Figures> {
  const child = spawnOwned(bare, args, { env, stdio: ["ignore", "pipe", "ignore"] });
  let printed: number | undefined;
  child.stdout!.on("data", (d: Buffer) => {
    const n = Number(d.toString().trim().split("\n")[0]);
    if (Number.isFinite(n)) printed ??= n;
  });
  return measure(child, () => printed, "the bare window");
}

const editorArgs = await textFloor(join(sb.root, "floor"), text);

// A session of other files the program comes back with at every launch, when asked for.
async function makeSession(count: number): Promise<void> {
  if (count <= 0) return;
  const others = Array.from({ length: count }, (_, i) =>
    writeWorkFile(sb, `session-${i}.txt`, line.repeat(Math.ceil((1024 * 1024) / line.length))),
  );
  const since = Date.now();
  const child = spawnOwned(BIN, others, { env, stdio: "ignore" });
  try {
    await until(() => {
      if (!existsSync(eventLog)) return undefined;
      const ready = readFileSync(eventLog, "utf8")
        .split("\n")
        .filter((l) => l.includes('"open:ready"') && (JSON.parse(l) as { ts_ms?: number }).ts_ms! >= since);
      return ready.length >= count ? true : undefined;
    }, "the session's files");
    // The session is kept as the tabs change; a moment for the last one to be written.
    await delay(1500);
  } finally {
    await endOwned(child);
  }
}

try {
  await makeSession(Number(process.env.QUILLET_BENCH_SESSION ?? 0));
  // One warm-up of each, so all start with the same files cached (and Quillet's profile made).
  await quilletRun();
  await bareRun();
  await bareRun(editorArgs);
  const q: Figures[] = [];
  const b: Figures[] = [];
  const e: Figures[] = [];
  for (let i = 0; i < runs; i++) {
    q.push(await quilletRun());
    b.push(await bareRun());
    e.push(await bareRun(editorArgs));
  }
  const ql = median(q.map((f) => f.launchMs));
  const bl = median(b.map((f) => f.launchMs));
  const qm = median(q.map((f) => f.pssKiB)) / 1024;
  const bm = median(b.map((f) => f.pssKiB)) / 1024;
  const el = median(e.map((f) => f.launchMs));
  const session = Number(process.env.QUILLET_BENCH_SESSION ?? 0);
  console.log(
    `median of ${runs} alternating runs, a text file of ${bytes} bytes` +
      (session > 0 ? `, launched over a session of ${session} files of 1 MB` : ""),
  );
  console.log(
    `launch to visible text: quillet ${ql} ms, bare webview ${bl} ms; ratio ${(ql / bl).toFixed(2)}`,
  );
  console.log(
    `the floor, the same editor holding the text in a bare window: ${el} ms; quillet / it ${(ql / el).toFixed(2)}; it / the bare window ${(el / bl).toFixed(2)}`,
  );
  console.log(
    `idle memory (PSS, all processes): quillet ${qm.toFixed(0)} MiB, bare webview ${bm.toFixed(0)} MiB; ratio ${(qm / bm).toFixed(2)}`,
  );
} finally {
  await desktop.stop();
  cleanup(sb);
}
