// Diagnostics: the local log, newest first, with copying, clearing and a message to support.

import { useEffect, useRef, useState } from "react";
import { clearAllDiagnostics, collectDiagnosticsText, getDiagnostics } from "../../diagnostics";
import { openExternal } from "../../hostBridge";
import type { Settings } from "../../settings";
import { errorMessage } from "../sessionCore";
import { noMailProgramText, supportMailLink, timeOfDay } from "../settingsModel";
import { APP_VERSION } from "../updates";

const SUPPORT_ADDRESS = "support@quillet.app";

export async function copyReport(): Promise<boolean> {
  try {
    const text = await collectDiagnosticsText();
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}

/** A short text shown in place of a button's own, for a moment. */
function useFeedback(ms: number): [string | null, (text: string) => void] {
  const [text, setText] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);
  return [
    text,
    (t) => {
      setText(t);
      if (timer.current) clearTimeout(timer.current);
      timer.current = setTimeout(() => setText(null), ms);
    },
  ];
}

export function DiagnosticsSection({ settings }: { settings: Settings }) {
  const [entries, setEntries] = useState(() => getDiagnostics());
  const [copyText, showCopy] = useFeedback(1800);
  const [mailProblem, setMailProblem] = useState<string | null>(null);
  const emailSupport = async () => {
    setMailProblem(null);
    const copied = await copyReport();
    try {
      await openExternal(supportMailLink(SUPPORT_ADDRESS, APP_VERSION));
    } catch (err) {
      setMailProblem(noMailProgramText(SUPPORT_ADDRESS, copied, errorMessage(err)));
    }
  };
  if (!settings.diagnostics)
    return (
      <p className="text-sm">
        Diagnostics logging is currently off (Privacy → diagnostics). Turn it on to capture loads, document
        timings, and errors here.
      </p>
    );
  const refresh = () => setEntries(getDiagnostics());
  const copy = async () => showCopy((await copyReport()) ? "Copied ✓" : "Copy failed");
  const newestFirst = [...entries].reverse();
  return (
    <>
      <p className="mb-3 text-sm">
        A local log of loads, document timings, and errors — stays on your machine. Use it to report a
        problem: it never sends on its own; “Email to support” copies the log and opens a prefilled message
        you send yourself.
      </p>
      <div className="mb-3 flex flex-wrap gap-2">
        <button
          type="button"
          className="ql-button rounded px-3 py-1 text-sm"
          onClick={() => void emailSupport()}
        >
          Email to support
        </button>
        <button type="button" className="ql-button rounded px-3 py-1 text-sm" onClick={() => void copy()}>
          {copyText ?? "Copy log"}
        </button>
        <button type="button" className="ql-button rounded px-3 py-1 text-sm" onClick={refresh}>
          Refresh
        </button>
        <button
          type="button"
          className="ql-button rounded px-3 py-1 text-sm"
          onClick={() => void clearAllDiagnostics().then(refresh, refresh)}
        >
          Clear log
        </button>
      </div>
      {mailProblem && (
        <p className="mb-3 text-sm text-danger" role="alert" data-ql-mail-problem="">
          {mailProblem}
        </p>
      )}
      {newestFirst.length === 0 ? (
        <p className="text-sm text-muted">No diagnostics recorded yet.</p>
      ) : (
        <ul className="flex flex-col gap-0.5 font-mono text-xs" data-ql-diagnostics-entries="">
          {newestFirst.map((e, i) => (
            <li key={i}>
              {timeOfDay(e.t)} {e.kind} {e.msg}
              {e.detail ? ` — ${e.detail}` : ""}
            </li>
          ))}
        </ul>
      )}
    </>
  );
}
