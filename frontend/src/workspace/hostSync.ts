// Pure parts of keeping the host in step with the open tabs.

import type { OpenDocument } from "../hostBridge";
import { isUntitledPath } from "../paths";
import { checkForUpdateService } from "../hostBridge";

/**
 * The files the host should watch, as one text that changes only when the set does: the sorted,
 * distinct paths of every file tab (not web, not untitled) and of every extra page path, joined by "|".
 */
export function watchKeyFor(
  docs: readonly Pick<OpenDocument, "path" | "format">[],
  extraPaths: readonly string[] = [],
): string {
  const paths = new Set<string>();
  for (const d of docs) if (d.format !== "web" && !isUntitledPath(d.path)) paths.add(d.path);
  for (const p of extraPaths) if (p) paths.add(p);
  return [...paths].sort().join("|");
}

/** Every linked page the HTML tabs hold in their page sets. */
export function bufferedPagePaths(pages: ReadonlyMap<string, ReadonlyMap<string, unknown>>): string[] {
  return [...pages.values()].flatMap((set) => [...set.keys()]);
}

export function watchPathsOf(key: string): string[] {
  return key ? key.split("|") : [];
}

/** The version of an available update, asked once at start without any cache; null when none or failed. */
export async function checkAtStartup(check = checkForUpdateService): Promise<string | null> {
  try {
    const update = await check();
    return update ? update.version : null;
  } catch {
    return null;
  }
}
