import { invoke } from "./ipc";

// Shows the hidden main window once the page has painted.
export async function revealMainWindow(): Promise<void> {
  await new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));
  try {
    await invoke("shell:window.show");
  } catch {
    // Outside the desktop host there is no window to show.
  }
}
