// A line of the preview's chrome under its toolbar: why part of the page is not as its site means it,
// with what the user can do about it, and a way to put it away.

export function PreviewNotice(props: {
  text: string;
  action?: { label: string; onClick(): void };
  onDismiss(): void;
}) {
  return (
    <div
      role="status"
      data-ql-preview-notice=""
      className="flex items-start gap-3 border-b border-line bg-panel-2 px-3 py-2 text-xs text-paper"
    >
      <p className="min-w-0 flex-1">{props.text}</p>
      {props.action && (
        <button
          type="button"
          className="ql-press shrink-0 rounded-md bg-copper px-2 py-1 text-ink hover:bg-copper-hi"
          onClick={props.action.onClick}
        >
          {props.action.label}
        </button>
      )}
      <button
        type="button"
        aria-label="Dismiss notice"
        className="ql-press shrink-0 rounded-md px-2 py-1 text-muted hover:bg-panel"
        onClick={props.onDismiss}
      >
        ✕
      </button>
    </div>
  );
}
