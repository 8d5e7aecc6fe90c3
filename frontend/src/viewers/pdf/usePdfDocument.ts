// Loading the document of a stream URL: reads start over for every new URL (the old document is
// destroyed and its reads stopped), a password is asked for through the prompt, and failures become
// the message the viewer shows after "PDF error: ".

import { useEffect, useState } from "react";
import { FileChangedError } from "./rangeSource";
import { openPdf, type PDFDocumentProxy } from "./pdfEngine";
import type { Size } from "./pdfLogic";

export type OutlineNode = {
  title: string;
  bold: boolean;
  italic: boolean;
  dest: unknown;
  items: OutlineNode[];
};

export type LoadedPdf = {
  /** Identifies this load; a reload of the same URL gets a new key. */
  key: string;
  doc: PDFDocumentProxy;
  pageCount: number;
  /** Page 1 at scale 1. */
  base: Size;
  outline: OutlineNode[] | null;
  /** It took a password to open: its file and bytes are encrypted, only what is shown is not. */
  locked: boolean;
};

export type PasswordPrompt = {
  incorrect: boolean;
  submit(password: string): void;
  cancel(): void;
};

type Outcome = { key: string; loaded?: LoadedPdf; error?: string; prompt?: PasswordPrompt | null };

type RawOutline = { title?: string; bold?: boolean; italic?: boolean; dest?: unknown; items?: RawOutline[] };

function outlineNodes(items: RawOutline[] | null | undefined): OutlineNode[] {
  return (items ?? []).map((i) => ({
    title: i.title ?? "",
    bold: !!i.bold,
    italic: !!i.italic,
    dest: i.dest ?? null,
    items: outlineNodes(i.items),
  }));
}

function isAbort(err: unknown): boolean {
  return err instanceof DOMException && err.name === "AbortError";
}

export function errorText(err: unknown): string {
  if (err instanceof Error) return err.message || err.name;
  return String(err);
}

export function usePdfDocument(url: string | undefined): {
  loaded: LoadedPdf | null;
  error: string | null;
  prompt: PasswordPrompt | null;
} {
  const [outcome, setOutcome] = useState<Outcome | null>(null);
  // A changed file is read again from the start, in place.
  const [reloads, setReloads] = useState(0);
  const key = url ? `${url}#${reloads}` : "";

  useEffect(() => {
    if (!url) return;
    const controller = new AbortController();
    const signal = controller.signal;
    let destroy: (() => void) | null = null;
    let locked = false;
    const settle = (o: Omit<Outcome, "key">) => {
      if (!signal.aborted) setOutcome((prev) => ({ ...(prev?.key === key ? prev : {}), key, ...o }));
    };
    const fail = (err: unknown) => {
      if (signal.aborted || isAbort(err)) return;
      destroy?.();
      settle({ error: errorText(err), loaded: undefined, prompt: null });
    };
    openPdf(url, {
      signal,
      onPassword: (reason) =>
        new Promise<string | null>((resolve) => {
          locked = true;
          const answer = (password: string | null) => {
            settle({ prompt: null });
            resolve(password);
          };
          settle({
            prompt: {
              incorrect: reason === "incorrect",
              submit: (p) => answer(p),
              cancel: () => answer(null),
            },
          });
        }),
      onBroken: (err) => {
        if (err instanceof FileChangedError) {
          if (!signal.aborted) setReloads((n) => n + 1);
        } else fail(err);
      },
    })
      .then(async (opened) => {
        destroy = opened.destroy;
        if (signal.aborted) {
          opened.destroy();
          return;
        }
        const { doc } = opened;
        // Asked side by side: the outline's answer does not wait behind page 1's, nor page 1's behind it.
        const [first, outline] = await Promise.all([
          doc.getPage(1),
          doc.getOutline().then(
            (o) => (o && o.length ? outlineNodes(o as RawOutline[]) : null),
            () => null,
          ),
        ]);
        const view = first.getViewport({ scale: 1 });
        settle({
          loaded: {
            key,
            doc,
            pageCount: doc.numPages,
            base: { width: view.width, height: view.height },
            outline,
            locked,
          },
          prompt: null,
        });
      })
      .catch(fail);
    return () => {
      controller.abort();
      destroy?.();
    };
  }, [url, key]);

  const current = outcome && outcome.key === key ? outcome : null;
  return { loaded: current?.loaded ?? null, error: current?.error ?? null, prompt: current?.prompt ?? null };
}
