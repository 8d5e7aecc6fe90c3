// Opening whatever the clipboard holds: files, a picture, a web address, a path, or text as a draft.

import { showToast } from "../chrome/toasts";
import type { ClipboardContent } from "../hostBridge";
import { errorMessage } from "./sessionCore";
import { normalizeUrl, pathFromPasteText, rememberRecentUrl } from "../urls";

export type ClipboardPlan =
  | { kind: "files"; paths: string[]; refused: string[]; denied: string[] }
  | { kind: "url"; url: string }
  | { kind: "path"; path: string }
  | { kind: "draft"; text: string }
  | { kind: "nothing" };

/** What opening the clipboard's content does. A pasted absolute path is a file, never a web address. */
export function planClipboardOpen(content: ClipboardContent): ClipboardPlan {
  switch (content.kind) {
    case "files": {
      const refused = content.refused ?? [];
      const denied = content.denied ?? [];
      return content.paths.length || refused.length || denied.length
        ? { kind: "files", paths: content.paths, refused, denied }
        : { kind: "nothing" };
    }
    case "image":
      return { kind: "files", paths: [content.path], refused: [], denied: [] };
    case "text": {
      if (!content.text.trim()) return { kind: "nothing" };
      // A path is looked for first, so a copied file path is never taken for an address.
      const path = pathFromPasteText(content.text);
      if (path) return { kind: "path", path };
      if (normalizeUrl(content.text)) return { kind: "url", url: content.text.trim() };
      return { kind: "draft", text: content.text };
    }
    default:
      return { kind: "nothing" };
  }
}

/** Why pasted files were not opened: one line per file. */
export function deniedPasteMessage(denied: readonly string[]): string {
  return denied.map((p) => `${p} was not opened: only documents Quillet opens can be pasted.`).join("\n");
}

export type ClipboardOpenOps = {
  readClipboard(): Promise<ClipboardContent>;
  open(path: string): Promise<void>;
  openLinked(path: string): Promise<string | null>;
  openLiveUrl(url: string): void;
  duplicateAsDraft(text: string, toast: string): void;
  setError(message: string): void;
  /** Tells the user of a copied file that cannot be opened because its name is not text. */
  refuseUnnamable(shown: string): void;
};

export async function openFromClipboard(ops: ClipboardOpenOps): Promise<void> {
  const plan = planClipboardOpen(await ops.readClipboard());
  switch (plan.kind) {
    case "files":
      for (const shown of plan.refused) ops.refuseUnnamable(shown);
      if (plan.denied.length) ops.setError(deniedPasteMessage(plan.denied));
      for (const path of plan.paths) await ops.open(path);
      return;
    case "url":
      rememberRecentUrl(plan.url);
      ops.openLiveUrl(plan.url);
      return;
    case "path":
      try {
        const granted = await ops.openLinked(plan.path);
        if (granted) await ops.open(granted);
      } catch (err) {
        ops.setError(errorMessage(err));
      }
      return;
    case "draft":
      ops.duplicateAsDraft(plan.text, "Pasted from clipboard");
      return;
    case "nothing":
      showToast("Nothing on the clipboard to open", "info");
      return;
  }
}
