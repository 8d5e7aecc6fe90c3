// Sharing a Markdown document outside the app: export as an HTML page or plain text, and copy it as
// rendered rich text.

import { showToast } from "../chrome/toasts";
import { baseName, saveFileDialog, writeDocument } from "../hostBridge";
import { errorMessage } from "./sessionCore";

// The Markdown renderer comes in its own module, loaded when a document is first shared: the
// workspace starts without parsing it.
type MarkdownExport = typeof import("../viewers/markdown/export");
let exporter: Promise<MarkdownExport> | null = null;
const loadExport = () => (exporter ??= import("../viewers/markdown/export"));

/** The file name without a final ".md", ".mdx" or ".markdown" (any case). */
export function exportStem(path: string): string {
  return baseName(path).replace(/\.(md|mdx|markdown)$/i, "");
}

export type ExportDeps = {
  saveDialog(defaultName: string, format: string, nearPath?: string): Promise<string | null>;
  write(path: string, content: string): Promise<unknown>;
};

const realExport: ExportDeps = {
  saveDialog: saveFileDialog,
  write: (path, content) => writeDocument(path, content),
};

export async function exportMarkdown(
  path: string,
  text: string,
  kind: "html" | "txt",
  deps: ExportDeps = realExport,
): Promise<void> {
  const stem = exportStem(path) || "Document";
  let name = `${stem}.${kind}`;
  try {
    const target = await deps.saveDialog(name, kind, path);
    if (!target) return;
    name = baseName(target);
    const m = await loadExport();
    await deps.write(target, kind === "html" ? m.markdownToHtml(text, stem) : m.markdownToPlainText(text));
    showToast(`Exported ${name}`, "success");
  } catch (err) {
    showToast(`Couldn't save ${name}: ${errorMessage(err)}`, "error");
  }
}

/** Puts the rendered text on the clipboard as HTML with a plain-text twin, or as plain text alone. */
export async function copyRenderedMarkdown(text: string): Promise<void> {
  const rendered = loadExport().then((m) => ({
    html: m.markdownToHtmlFragment(text),
    plain: m.markdownToPlainText(text),
  }));
  const clipboard = navigator.clipboard;
  try {
    // Written while the user's click is still in hand; the item's parts follow once rendered.
    if (typeof ClipboardItem !== "undefined" && clipboard?.write) {
      await clipboard.write([
        new ClipboardItem({
          "text/html": rendered.then((r) => new Blob([r.html], { type: "text/html" })),
          "text/plain": rendered.then((r) => new Blob([r.plain], { type: "text/plain" })),
        }),
      ]);
      showToast("Rendered Markdown copied", "success");
      return;
    }
  } catch {
    // the plain text alone, below
  }
  try {
    await clipboard.writeText((await rendered).plain);
    showToast("Rendered Markdown copied", "success");
  } catch {
    showToast("Couldn't copy to clipboard", "error");
  }
}
