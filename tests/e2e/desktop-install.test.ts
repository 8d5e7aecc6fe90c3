// The installed program as the desktop starts it: the build is installed into a throwaway prefix that
// the desktop's data folders name, the user picks Quillet for Markdown, and `gio open` of a .md file
// starts the installed executable with the file in a tab, its web process loading the installed
// extension; a second `gio open` hands its file to the running window instead of starting another.

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { readFileSync, readdirSync, readlinkSync, realpathSync } from "node:fs";
import { dirname, join } from "node:path";
import { setTimeout as delay } from "node:timers/promises";

import {
  deadline,
  BIN,
  cleanup,
  endOwned,
  endProcess,
  makeSandbox,
  running,
  spawnOwned,
  startDesktop,
  visibleWindow,
  writeWorkFile,
  type Desktop,
  type Sandbox,
} from "./harness.ts";

async function until<T>(
  what: string,
  check: () => T | null | undefined | false,
  timeoutMs = 30000,
): Promise<T> {
  const end = deadline(timeoutMs);
  for (;;) {
    const value = check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await delay(100);
  }
}

function run(env: Record<string, string>, command: string, ...args: string[]): string {
  const r = spawnSync(command, args, { env, encoding: "utf8", timeout: 60000 });
  assert.equal(r.status, 0, `${command} ${args.join(" ")}: ${r.stderr}`);
  return r.stdout;
}

function parentOf(pid: number): number | null {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
  } catch {
    return null;
  }
}

function pids(): number[] {
  return readdirSync("/proc")
    .filter((n) => /^\d+$/.test(n))
    .map(Number);
}

/** The running processes of this executable (by the file they run, so other runs never count). */
function runningExecutable(exe: string): number[] {
  return pids().filter((pid) => {
    try {
      return readlinkSync(`/proc/${pid}/exe`) === exe && running(pid);
    } catch {
      return false;
    }
  });
}

/** Whether a process below `root` has a module mapped from the web-extension folder under `prefix`. */
function extensionMappedBelow(root: number, prefix: string): boolean {
  return pids().some((pid) => {
    let p: number | null = pid;
    while (p !== null && p > 1 && p !== root) p = parentOf(p);
    if (p !== root || pid === root) return false;
    try {
      return readFileSync(`/proc/${pid}/maps`, "utf8")
        .split("\n")
        .some((line) => line.includes(` ${prefix}/`) && line.includes("/quillet/web-extension/"));
    } catch {
      return false;
    }
  });
}

/** The tabs the program keeps as its session, as [path, active] rows, read without writing. */
function sessionTabs(database: string): [string, number][] {
  const r = spawnSync(
    "python3",
    [
      "-c",
      `import json, sqlite3, sys
db = sqlite3.connect("file:" + sys.argv[1] + "?mode=ro", uri=True, timeout=5)
print(json.dumps(db.execute("SELECT path, active FROM session_tabs ORDER BY sort_order").fetchall()))`,
      database,
    ],
    { encoding: "utf8" },
  );
  return r.status === 0 ? (JSON.parse(r.stdout) as [string, number][]) : [];
}

describe("the installed program, opened from the desktop", () => {
  let sb: Sandbox;
  let desktop: Desktop;
  let env: Record<string, string>;
  let installed: string;
  let prefix: string;
  let database: string;
  let program: number | undefined;
  const launchers: ReturnType<typeof spawnOwned>[] = [];

  before(async () => {
    sb = makeSandbox();
    prefix = join(sb.root, "prefix");
    run(
      process.env as Record<string, string>,
      "cmake",
      "--install",
      dirname(dirname(BIN)),
      "--prefix",
      prefix,
    );
    installed = realpathSync(join(prefix, "bin", "quillet"));
    database = join(sb.env.XDG_DATA_HOME, "Quillet", "quillet.db");
    desktop = await startDesktop();
    env = {
      ...(process.env as Record<string, string>),
      ...desktop.env,
      ...sb.env,
      XDG_DATA_DIRS: `${prefix}/share:/usr/share`,
      PATH: `${prefix}/bin:${process.env.PATH}`,
    };
    run(env, "update-mime-database", join(prefix, "share", "mime"));
    run(env, "update-desktop-database", join(prefix, "share", "applications"));
    // The user's choice of Quillet for Markdown, kept in the throwaway configuration folder.
    run(env, "gio", "mime", "text/markdown", "app.quillet.Quillet.desktop");
  });

  after(async () => {
    if (program !== undefined) await endProcess(program, 0);
    for (const launcher of launchers) await endOwned(launcher);
    await desktop?.stop();
    cleanup(sb);
  });

  const gioOpen = async (file: string) => {
    const launcher = spawnOwned("gio", ["open", file], { env, stdio: ["ignore", "ignore", "pipe"] });
    launchers.push(launcher);
    let stderr = "";
    launcher.stderr!.on("data", (d: Buffer) => (stderr += d.toString()));
    const status = await new Promise<number | null>((resolve) => launcher.once("exit", resolve));
    assert.equal(status, 0, `gio open ${file}: ${stderr}`);
  };

  test("gio open of a Markdown file starts the installed program with the file in its active tab", async () => {
    const file = realpathSync(writeWorkFile(sb, "notes.md", "# Notes\n\nfrom the desktop\n"));
    await gioOpen(file);
    program = (await until("the installed program to run", () => runningExecutable(installed)[0]))!;
    await until("its window", () => visibleWindow(env, "Quillet"));
    const tabs = await until("the file in the active tab", () => {
      const rows = sessionTabs(database);
      return rows.some(([path, active]) => path === file && active === 1) && rows;
    });
    assert.deepEqual(tabs, [[file, 1]]);
    // Its page reads bulk bytes through the extension installed beside it, not one from the build.
    await until("the installed web-process extension in its web process", () =>
      extensionMappedBelow(program!, realpathSync(prefix)),
    );
  });

  test("a second gio open hands its file to the running window", async () => {
    assert.ok(program !== undefined && running(program), "the program of the first open is not running");
    const file = realpathSync(writeWorkFile(sb, "more notes.md", "# More\n"));
    await gioOpen(file);
    const tabs = await until("the second file in the active tab", () => {
      const rows = sessionTabs(database);
      return rows.some(([path, active]) => path === file && active === 1) && rows;
    });
    assert.equal(tabs.length, 2);
    await until("the handing-over launch to end", () => runningExecutable(installed).length === 1);
    assert.deepEqual(runningExecutable(installed), [program]);
  });
});
