// Typography: the interface font (a choice or any installed family), reading size, line height, contrast.

import { useState } from "react";
import type { Settings } from "../../settings";
import { fontChoices, fontSizes } from "../../themes";
import { Choice, ResetButton, Row, type Update } from "./controls";

export function TypographySection({
  settings,
  update,
  reset,
}: {
  settings: Settings;
  update: Update;
  reset(): void;
}) {
  const isChoice = fontChoices.some((f) => f.id === settings.fontFamily);
  const [systemFont, setSystemFont] = useState(isChoice ? "" : settings.fontFamily);
  const applySystem = () => {
    const name = systemFont.trim();
    if (name) update({ fontFamily: name });
  };
  return (
    <>
      <Row title="App font">
        <p className="mb-2 text-xs text-muted">
          Applies to Quillet&apos;s interface. Rendered documents keep their own typography.
        </p>
        <div className="mb-2 flex flex-wrap gap-1.5">
          {fontChoices.map((f) => (
            <button
              key={f.id}
              type="button"
              aria-pressed={f.id === settings.fontFamily}
              onClick={() => update({ fontFamily: f.id })}
              style={{ fontFamily: f.stack }}
              className={`ql-press rounded-md border px-2 py-1 text-sm ${f.id === settings.fontFamily ? "border-copper text-copper-hi" : "border-line"}`}
            >
              {f.name}
            </button>
          ))}
          <button
            type="button"
            aria-pressed={!isChoice}
            onClick={applySystem}
            className={`ql-press rounded-md border px-2 py-1 text-sm ${!isChoice ? "border-copper text-copper-hi" : "border-line"}`}
          >
            System…
          </button>
        </div>
        <div className="flex gap-2">
          <input
            type="text"
            aria-label="System font family"
            placeholder="Type any installed font (e.g. Cascadia Code, Georgia)…"
            value={systemFont}
            onChange={(e) => setSystemFont(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") {
                e.preventDefault();
                applySystem();
              }
            }}
            className="flex-1 rounded border border-line bg-ink px-2 py-1 text-sm text-paper"
          />
          <button type="button" className="ql-button rounded px-3 py-1 text-sm" onClick={applySystem}>
            Apply
          </button>
        </div>
      </Row>
      <Row title="Size">
        <Choice
          options={fontSizes.map((f) => ({
            value: f.px,
            text: f.label,
            label: `${f.label} reading size (${f.px}px)`,
          }))}
          value={settings.fontSizePx}
          onChange={(px) => update({ fontSizePx: px })}
        />
      </Row>
      <Row title="Line height">
        <div className="flex items-center gap-3">
          <input
            type="range"
            aria-label="Reading line height"
            min={1.3}
            max={2.1}
            step={0.05}
            value={settings.lineHeight}
            onChange={(e) => update({ lineHeight: Number(e.target.value) })}
          />
          <span className="font-mono text-xs">{Number(settings.lineHeight).toFixed(2)}</span>
        </div>
      </Row>
      <Row title="Contrast">
        <Choice
          options={[
            { value: "normal", text: "normal", label: "Normal reading contrast" },
            { value: "high", text: "high", label: "High reading contrast" },
          ]}
          value={settings.contrast}
          onChange={(contrast) => update({ contrast })}
        />
      </Row>
      <ResetButton onReset={reset} />
    </>
  );
}
