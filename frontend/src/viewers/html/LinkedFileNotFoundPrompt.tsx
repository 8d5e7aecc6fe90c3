// Shown when a page links to a local file that cannot be granted inside the site folder.

export function LinkedFileNotFoundPrompt(props: {
  href: string;
  reason: string;
  onLocate(): void;
  onDismiss(): void;
}) {
  const copy = () => void navigator.clipboard?.writeText(props.href).catch(() => {});
  return (
    <div
      role="alert"
      data-ql-linked-file-prompt=""
      className="absolute right-4 bottom-4 z-30 w-96 max-w-[calc(100%-2rem)] rounded-lg border border-line bg-panel p-4 text-paper shadow-lg"
    >
      <h3 className="text-sm font-semibold">Linked file not found</h3>
      <p className="mt-1 text-xs text-muted">
        {props.reason} Locate it manually, copy the link, or dismiss this prompt.
      </p>
      <p className="mt-2 truncate font-mono text-xs" title={props.href}>
        {props.href}
      </p>
      <div className="mt-3 flex justify-end gap-2 text-xs">
        <button
          type="button"
          className="ql-press rounded-md px-2 py-1 hover:bg-panel-2"
          onClick={props.onDismiss}
        >
          Dismiss
        </button>
        <button type="button" className="ql-press rounded-md px-2 py-1 hover:bg-panel-2" onClick={copy}>
          Copy link
        </button>
        <button
          type="button"
          className="ql-press rounded-md bg-copper px-2 py-1 text-ink hover:bg-copper-hi"
          onClick={props.onLocate}
        >
          Locate file…
        </button>
      </div>
    </div>
  );
}
