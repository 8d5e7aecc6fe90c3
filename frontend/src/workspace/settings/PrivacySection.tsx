// Privacy: session restore, the diagnostic log's switch, and the stored log.

import { useState } from "react";
import { clearAllDiagnostics } from "../../diagnostics";
import type { Settings } from "../../settings";
import { Choice, OnOff, Row, type Update } from "./controls";
import { copyReport } from "./DiagnosticsSection";

export function PrivacySection({ settings, update }: { settings: Settings; update: Update }) {
  const [copied, setCopied] = useState(false);
  const [cleared, setCleared] = useState(false);
  return (
    <>
      <Row
        title="Session restore"
        hint="Reopen file-backed tabs from the previous desktop session. Untitled scratch notes are still saved locally as drafts."
      >
        <OnOff
          name="Session restore"
          value={settings.restoreSession}
          onChange={(v) => update({ restoreSession: v })}
        />
      </Row>
      <Row
        title="Diagnostic log"
        hint="Quillet keeps a small local log of loads, document timings, and errors to help diagnose a crash or stuck launch. It is stored only on this device and is never sent anywhere. You can turn it off, copy it, or clear what’s stored now."
      >
        <Choice
          options={[
            { value: true, text: "On", label: "Diagnostics on" },
            { value: false, text: "Off", label: "Diagnostics off" },
          ]}
          value={settings.diagnostics}
          onChange={(v) => update({ diagnostics: v })}
        />
      </Row>
      <Row title="Stored data">
        <div className="flex flex-wrap items-center gap-2">
          <button
            type="button"
            className="ql-button rounded px-3 py-1 text-sm"
            onClick={() => void copyReport().then((ok) => ok && setCopied(true))}
          >
            Copy diagnostic log
          </button>
          {copied && <span className="text-xs text-muted">copied</span>}
          <button
            type="button"
            className="ql-button rounded px-3 py-1 text-sm"
            onClick={() =>
              void clearAllDiagnostics().then(
                () => setCleared(true),
                () => {},
              )
            }
          >
            Clear diagnostic log
          </button>
          {cleared && <span className="text-xs text-muted">cleared</span>}
        </div>
      </Row>
    </>
  );
}
