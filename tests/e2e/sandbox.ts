// The throwaway folders of a program run: a fresh home, XDG and scratch folders, files written into
// them, and the wait for what the browser view writes there to reach the disk.

import { chmodSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { until } from "./processes.ts";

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
