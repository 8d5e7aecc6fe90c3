// The settings sections' shared controls: a titled row, a choice of buttons, on/off, reset.

import type { ReactNode } from "react";
import type { Settings } from "../../settings";

export type Update = (patch: Partial<Settings>) => void;

export function Row({ title, hint, children }: { title: string; hint?: string; children: ReactNode }) {
  return (
    <div className="mb-5">
      <div className="mb-1.5 text-sm font-semibold">{title}</div>
      {hint && <p className="mb-2 text-xs text-muted">{hint}</p>}
      {children}
    </div>
  );
}

export function Choice<T extends string | number | boolean>({
  options,
  value,
  onChange,
}: {
  options: readonly { value: T; text: string; label: string }[];
  value: T;
  onChange(v: T): void;
}) {
  return (
    <div className="inline-flex overflow-hidden rounded-md border border-line" role="group">
      {options.map((o) => (
        <button
          key={String(o.value)}
          type="button"
          aria-label={o.label}
          aria-pressed={o.value === value}
          onClick={() => onChange(o.value)}
          className={`ql-press px-3 py-1 text-sm ${o.value === value ? "bg-copper/20 text-copper-hi" : "text-paper hover:bg-panel-2"}`}
        >
          {o.text}
        </button>
      ))}
    </div>
  );
}

export function OnOff({
  name,
  value,
  onChange,
}: {
  name: string;
  value: boolean;
  onChange(v: boolean): void;
}) {
  return (
    <Choice
      options={[
        { value: true, text: "On", label: `${name} on` },
        { value: false, text: "Off", label: `${name} off` },
      ]}
      value={value}
      onChange={onChange}
    />
  );
}

export function ResetButton({ onReset, text = "Reset to defaults" }: { onReset(): void; text?: string }) {
  return (
    <button type="button" className="ql-button rounded px-3 py-1 text-sm" onClick={onReset}>
      {text}
    </button>
  );
}
