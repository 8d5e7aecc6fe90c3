// Short notices at the edge of the window. A toast goes to whoever listens at the moment it is shown;
// nothing is kept for listeners that come later.

export type ToastKind = "info" | "success" | "error";
export type Toast = { id: number; message: string; kind: ToastKind };

let nextId = 1;
const listeners = new Set<(toast: Toast) => void>();

export function showToast(message: string, kind: ToastKind = "info"): number {
  const toast: Toast = { id: nextId++, message, kind };
  for (const listener of [...listeners]) listener(toast);
  return toast.id;
}

export function subscribeToasts(listener: (toast: Toast) => void): () => void {
  listeners.add(listener);
  return () => void listeners.delete(listener);
}
