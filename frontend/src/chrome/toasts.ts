// Short notices at the edge of the window. A toast goes to whoever listens at the moment it is shown;
// nothing is kept for listeners that come later.

export type ToastKind = "info" | "success" | "error";
/** `sticky`: stays until the user dismisses it, for a notice said only once. `action`: one button. */
export type ToastAction = { label: string; run: () => void };
export type Toast = { id: number; message: string; kind: ToastKind; sticky?: boolean; action?: ToastAction };

let nextId = 1;
const listeners = new Set<(toast: Toast) => void>();

export function showToast(
  message: string,
  kind: ToastKind = "info",
  options: { sticky?: boolean; action?: ToastAction } = {},
): number {
  const toast: Toast = {
    id: nextId++,
    message,
    kind,
    ...(options.sticky ? { sticky: true } : {}),
    ...(options.action ? { action: options.action } : {}),
  };
  for (const listener of [...listeners]) listener(toast);
  return toast.id;
}

export function subscribeToasts(listener: (toast: Toast) => void): () => void {
  listeners.add(listener);
  return () => void listeners.delete(listener);
}
