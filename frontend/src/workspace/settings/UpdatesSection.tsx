// Updates: the version, a check and download of a signed release, and the automatic check.

import { useEffect, useRef, useState } from "react";
import type { Settings } from "../../settings";
import { APP_VERSION, updater, type UpdateState } from "../updates";
import { OnOff, Row, type Update } from "./controls";

const UPDATE_TEXT: Readonly<Record<UpdateState, string>> = {
  checking: "Checking for updates…",
  current: "Quillet is up to date.",
  available: "An update is available.",
  installing: "Downloading and verifying…",
  failed: "The update check failed.",
  "install-failed": "The update could not be installed.",
};

/** A failed check's reason as a sentence of the status line. */
export function failureText(reason: string): string {
  return /[.!?…]$/.test(reason) ? reason : `${reason}.`;
}

export function UpdatesSection({ settings, update }: { settings: Settings; update: Update }) {
  const [state, setState] = useState<UpdateState | null>(null);
  const [version, setVersion] = useState<string | null>(null);
  const [percent, setPercent] = useState<number | null>(null);
  const [error, setError] = useState<string | null>(null);
  const mounted = useRef(true);
  useEffect(
    () => () => {
      mounted.current = false;
    },
    [],
  );
  const live =
    <T,>(set: (v: T) => void) =>
    (v: T) => {
      if (mounted.current) set(v);
    };
  // Why the last check failed, as the host put it ("Updates are not set up for this build").
  const [reason, setReason] = useState<string | null>(null);
  const check = () => {
    setError(null);
    setReason(null);
    void updater.checkForUpdate(live(setVersion), live(setState), live(setReason));
  };
  const install = () => {
    setError(null);
    setPercent(0);
    void updater.installUpdate({ state: live(setState), error: live(setError), progress: live(setPercent) });
  };
  return (
    <>
      <Row title="Version">
        <p className="text-sm">Quillet {APP_VERSION}</p>
      </Row>
      <Row title="Check for updates">
        <div className="flex flex-wrap items-center gap-2">
          <button
            type="button"
            className="ql-button rounded px-3 py-1 text-sm"
            disabled={state === "checking" || state === "installing"}
            onClick={check}
          >
            Check now
          </button>
          {state === "available" && (
            <button
              type="button"
              className="ql-button ql-button-primary rounded px-3 py-1 text-sm"
              onClick={install}
            >
              Download {version}
            </button>
          )}
        </div>
        {state && (
          <p className="mt-2 text-sm" role="status" data-ql-update-state={state}>
            {state === "installing" && percent === 100 ? (
              "Verified. The package was handed to the system installer."
            ) : (
              <>
                {state === "failed" && reason ? failureText(reason) : UPDATE_TEXT[state]}
                {state === "available" && version ? ` Version ${version}.` : ""}
                {state === "installing" && percent !== null ? ` ${percent}%` : ""}
              </>
            )}
          </p>
        )}
        {error && (
          <p className="mt-1 text-xs text-red-400" role="alert" data-ql-update-error="">
            {error}
          </p>
        )}
      </Row>
      <Row title="Automatic check" hint="Ask for a newer release each time Quillet starts.">
        <OnOff
          name="Automatic update check"
          value={settings.autoCheckUpdates}
          onChange={(v) => update({ autoCheckUpdates: v })}
        />
      </Row>
    </>
  );
}
