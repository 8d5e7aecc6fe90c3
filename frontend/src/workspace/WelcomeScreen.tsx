import { shortcutLabel } from "../chrome/platform";
import type { RecentItem as LibraryEntry } from "./library";

export type WelcomeActions = {
  onOpenDialog(): void;
  onNew(): void;
  onOpenUrl(): void;
  onOpenClipboard(): void;
  onOpenRecent(entry: LibraryEntry): void;
};

const FORMAT_CHIPS = ["md", "txt", "pdf", "html", "docx", "images"];

function Illustration() {
  return (
    <svg width="120" height="96" viewBox="0 0 120 96" aria-hidden="true" className="text-muted">
      <rect x="22" y="10" width="60" height="76" rx="6" className="fill-panel stroke-line" strokeWidth="2" />
      <rect x="38" y="4" width="60" height="76" rx="6" className="fill-panel-2 stroke-line" strokeWidth="2" />
      <path
        d="M50 24h36M50 34h30M50 44h36M50 54h22"
        className="stroke-muted"
        strokeWidth="3"
        strokeLinecap="round"
      />
      <circle cx="92" cy="74" r="13" className="fill-copper/15 stroke-copper" strokeWidth="2" />
      <path d="M92 68v12M86 74h12" className="stroke-copper" strokeWidth="2" strokeLinecap="round" />
    </svg>
  );
}

function Action({
  label,
  title,
  hint,
  onClick,
  primary = false,
}: {
  label: string;
  title: string;
  hint: string;
  onClick(): void;
  primary?: boolean;
}) {
  return (
    <button
      type="button"
      title={title}
      onClick={onClick}
      className={`ql-press flex items-center justify-between gap-4 rounded-lg border px-4 py-2.5 text-left text-sm ${
        primary
          ? "border-copper bg-copper/15 text-copper-hi hover:bg-copper/25"
          : "border-line bg-panel text-paper hover:bg-panel-2"
      }`}
    >
      <span className="font-medium">{label}</span>
      <span className="font-mono text-xs text-muted">{hint}</span>
    </button>
  );
}

/** What the document area shows when no document is open. */
export function WelcomeScreen({
  recents,
  actions,
}: {
  recents: readonly LibraryEntry[];
  actions: WelcomeActions;
}) {
  const ctrlO = shortcutLabel("Ctrl+O");
  const ctrlN = shortcutLabel("Ctrl+N");
  const ctrlShiftV = shortcutLabel("Ctrl+Shift+V");
  return (
    <div className="flex h-full w-full items-center justify-center overflow-auto p-8" data-ql-welcome="">
      <div className="flex w-full max-w-md flex-col items-center text-center">
        <Illustration />
        <h1 className="mt-6 text-2xl font-semibold text-paper">Open a document to read.</h1>
        <p className="mt-2 text-sm text-muted">
          Local files stay local. Pick a document, start a draft, or open a URL preview.
        </p>
        <div className="mt-6 grid w-full grid-cols-1 gap-2 sm:grid-cols-2">
          <Action
            label="Open file…"
            title={`Open a file (${ctrlO})`}
            hint={ctrlO}
            onClick={actions.onOpenDialog}
            primary
          />
          <Action label="New text" title={`New text draft (${ctrlN})`} hint={ctrlN} onClick={actions.onNew} />
          <Action label="Open URL…" title="Open a URL preview" hint="localhost" onClick={actions.onOpenUrl} />
          <Action
            label="From clipboard"
            title={`Open files, an image, or text from the clipboard (${ctrlShiftV})`}
            hint={ctrlShiftV}
            onClick={actions.onOpenClipboard}
          />
        </div>
        <div className="mt-5 flex flex-wrap justify-center gap-1.5">
          {FORMAT_CHIPS.map((chip) => (
            <span
              key={chip}
              className="rounded-md border border-line px-2 py-0.5 font-mono text-xs text-muted"
            >
              {chip}
            </span>
          ))}
        </div>
        <p className="mt-3 text-xs text-muted-2">…or drag them onto the window</p>
        {recents.length > 0 && (
          <div className="mt-8 w-full text-left">
            <h2 className="mb-2 text-xs font-semibold tracking-wide text-muted uppercase">Recent</h2>
            <ul className="flex flex-col gap-1">
              {recents.slice(0, 5).map((entry) => (
                <li key={entry.token}>
                  <button
                    type="button"
                    onClick={() => actions.onOpenRecent(entry)}
                    className="ql-press w-full truncate rounded-md px-2 py-1 text-left text-sm text-paper hover:bg-panel-2"
                  >
                    {entry.displayName}
                  </button>
                </li>
              ))}
            </ul>
          </div>
        )}
      </div>
    </div>
  );
}
