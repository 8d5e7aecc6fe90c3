import { showToast } from "./toasts";

/** Puts text on the system clipboard; the toast tells how it went. Never throws. */
export async function copyToClipboard(text: string, copied = "Copied to clipboard"): Promise<void> {
  try {
    if (!navigator.clipboard?.writeText) throw new Error("clipboard unavailable");
    await navigator.clipboard.writeText(text);
    showToast(copied, "success");
  } catch {
    showToast("Couldn't copy to clipboard", "error");
  }
}
