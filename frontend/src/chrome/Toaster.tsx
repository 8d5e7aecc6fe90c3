import { useCallback, useEffect, useRef, useState } from "react";
import { subscribeToasts, type Toast } from "./toasts";

export const MAX_TOASTS = 4;
export const TOAST_EXIT_MS = 150;
export function toastLifetimeMs(kind: Toast["kind"]): number {
  return kind === "error" ? 6000 : 3000;
}

type Shown = Toast & { leaving: boolean };

/** The stack of toasts at the bottom right: at most four, newest last. */
export function Toaster() {
  const [toasts, setToasts] = useState<Shown[]>([]);
  const timers = useRef(new Map<number, ReturnType<typeof setTimeout>>());

  const remove = useCallback((id: number) => {
    timers.current.delete(id);
    setToasts((list) => list.filter((t) => t.id !== id));
  }, []);

  const dismiss = useCallback(
    (id: number) => {
      const pending = timers.current.get(id);
      if (pending !== undefined) clearTimeout(pending);
      setToasts((list) => list.map((t) => (t.id === id ? { ...t, leaving: true } : t)));
      timers.current.set(
        id,
        setTimeout(() => remove(id), TOAST_EXIT_MS),
      );
    },
    [remove],
  );

  useEffect(() => {
    const all = timers.current;
    const stop = subscribeToasts((toast) => {
      setToasts((list) => {
        const next = [...list, { ...toast, leaving: false }];
        for (const dropped of next.slice(0, Math.max(0, next.length - MAX_TOASTS))) {
          const pending = all.get(dropped.id);
          if (pending !== undefined) clearTimeout(pending);
          all.delete(dropped.id);
        }
        return next.slice(-MAX_TOASTS);
      });
      if (!toast.sticky)
        all.set(
          toast.id,
          setTimeout(() => dismiss(toast.id), toastLifetimeMs(toast.kind)),
        );
    });
    return () => {
      stop();
      for (const t of all.values()) clearTimeout(t);
      all.clear();
    };
  }, [dismiss]);

  return (
    <div
      className="pointer-events-none fixed right-4 bottom-4 z-[70] flex w-80 max-w-[calc(100vw-2rem)] flex-col items-end gap-2"
      data-ql-toaster=""
    >
      {toasts.map((t) => (
        <div
          key={t.id}
          role={t.kind === "error" ? "alert" : "status"}
          data-ql-toast={t.kind}
          className={`ql-toast-row pointer-events-auto flex w-full items-start gap-2 rounded-lg border px-3 py-2 text-sm shadow-lg ${
            t.kind === "error"
              ? "border-danger/60 bg-panel text-paper"
              : t.kind === "success"
                ? "border-copper/50 bg-panel text-paper"
                : "border-line bg-panel text-paper"
          } ${t.leaving ? "ql-toast-exit" : ""}`}
        >
          <span
            aria-hidden="true"
            className={`mt-1.5 h-2 w-2 shrink-0 rounded-full ${
              t.kind === "error" ? "bg-danger" : t.kind === "success" ? "bg-copper" : "bg-muted"
            }`}
          />
          <span className="min-w-0 flex-1 break-words">{t.message}</span>
          {t.action && (
            <button
              type="button"
              data-ql-toast-action=""
              className="ql-press shrink-0 rounded border border-line px-2 text-paper hover:border-copper"
              onClick={() => {
                t.action?.run();
                dismiss(t.id);
              }}
            >
              {t.action.label}
            </button>
          )}
          <button
            type="button"
            aria-label="Dismiss notification"
            className="ql-press -mr-1 shrink-0 rounded px-1 text-muted hover:text-paper"
            onClick={() => dismiss(t.id)}
          >
            ✕
          </button>
        </div>
      ))}
    </div>
  );
}
