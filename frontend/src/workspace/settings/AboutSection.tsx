// About: the program's name, its promise and its version.

import { APP_VERSION } from "../updates";

export function About() {
  return (
    <div className="flex flex-col items-start gap-3 py-4">
      <div className="text-3xl font-semibold tracking-tight">Quillet</div>
      <span className="rounded-full border border-copper px-2 py-0.5 text-xs text-copper-hi">
        Local-first
      </span>
      <p className="text-sm">Your documents, opened locally and kept on your device.</p>
      <p className="text-xs text-muted">Version {APP_VERSION}</p>
    </div>
  );
}
