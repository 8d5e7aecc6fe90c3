import { invoke } from "./ipc";

// Shows the hidden main window once the page has rendered. A hidden browser view runs no animation
// frames, so the page cannot wait for one before asking to be shown.
export async function revealMainWindow(): Promise<void> {
  try {
    await invoke("shell:window.show");
  } catch {
    // Outside the desktop host there is no window to show.
  }
}
