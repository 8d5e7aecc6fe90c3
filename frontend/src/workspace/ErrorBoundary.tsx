// Contains a view that fails while rendering, so one malformed document never takes the workspace
// down. The outermost one guards the whole application.

import { Component, Suspense, type ErrorInfo, type ReactNode } from "react";
import type { OpenDocument } from "../hostBridge";

type Props = { label?: string; resetKey?: string; children: ReactNode };
type State = { error: unknown; resetKey: string | undefined };

export class ErrorBoundary extends Component<Props, State> {
  state: State = { error: null, resetKey: this.props.resetKey };

  static getDerivedStateFromError(error: unknown): Partial<State> {
    return { error: error ?? new Error("render error") };
  }

  static getDerivedStateFromProps(props: Props, state: State): Partial<State> | null {
    return props.resetKey !== state.resetKey ? { error: null, resetKey: props.resetKey } : null;
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    console.error("Quillet render error", { label: this.props.label, error, info });
  }

  render() {
    if (!this.state.error) return this.props.children;
    const label = this.props.label || "Quillet";
    return (
      <div className="flex h-full w-full items-center justify-center p-6">
        <div role="alert" className="ql-crash max-w-md text-center">
          <h2 className="mb-2 text-base font-semibold">{label} crashed</h2>
          <p className="mb-4 text-sm opacity-80">
            This view hit a rendering error. Reload this view, or close and reopen the document if the file is
            malformed.
          </p>
          <button
            type="button"
            className="ql-button rounded px-3 py-1 text-sm"
            aria-label={`Reload ${label}`}
            onClick={() => this.setState({ error: null })}
          >
            Reload
          </button>
        </div>
      </div>
    );
  }
}

/** A pulsing outline of a title bar and three lines of text, while a viewer's module loads. */
export function ViewerSkeleton() {
  return (
    <div className="ql-viewer-skeleton animate-pulse space-y-3 p-6" aria-hidden="true">
      <div className="h-5 w-1/3 rounded bg-current opacity-10" />
      <div className="h-3 w-5/6 rounded bg-current opacity-10" />
      <div className="h-3 w-4/6 rounded bg-current opacity-10" />
      <div className="h-3 w-3/6 rounded bg-current opacity-10" />
    </div>
  );
}

/** The boundary around one tab's viewer: contained failures, and a skeleton while the module loads. */
export function ViewerBoundary({ doc, children }: { doc: OpenDocument; children: ReactNode }) {
  return (
    <ErrorBoundary label={`${doc.displayName || doc.format} viewer`} resetKey={`${doc.path}:${doc.format}`}>
      <Suspense fallback={<ViewerSkeleton />}>{children}</Suspense>
    </ErrorBoundary>
  );
}
