// Theme: the starting point, presets, the shell's and the body's surfaces, and the two accents.

import type { Settings } from "../../settings";
import {
  DARK_DEFAULT_THEME_ID,
  accents,
  getTheme,
  pickerThemeIds,
  presetThemeIds,
  resolveAccents,
  resolveBodyTheme,
  resolveShellTheme,
  systemPrefersDark,
} from "../../themes";
import { presetPatch, presetValueOf, startingPointOf, surfaceName } from "../settingsModel";
import { Choice, ResetButton, Row, type Update } from "./controls";

function SurfaceRow({
  row,
  selected,
  stripes,
  onPick,
}: {
  row: string;
  selected: string;
  stripes: (id: string) => string[];
  onPick(id: string): void;
}) {
  return (
    <div className="flex flex-wrap gap-2">
      {pickerThemeIds.map((id) => (
        <button
          key={id}
          type="button"
          aria-label={`${row}: ${getTheme(id).name}`}
          aria-pressed={id === selected}
          onClick={() => onPick(id)}
          className={`ql-press flex flex-col items-center gap-1 rounded-md border p-1.5 text-xs ${id === selected ? "border-copper" : "border-line"}`}
        >
          <span className="flex h-6 w-12 overflow-hidden rounded">
            {stripes(id).map((c, i) => (
              <span key={i} className="flex-1" style={{ background: c }} />
            ))}
          </span>
          {surfaceName(id)}
        </button>
      ))}
    </div>
  );
}

function AccentRow({
  row,
  mode,
  marked,
  onPick,
}: {
  row: string;
  mode: "light" | "dark";
  marked: string | null;
  onPick(id: string): void;
}) {
  return (
    <div className="flex flex-wrap gap-2">
      {accents.map((a) => (
        <button
          key={a.id}
          type="button"
          aria-label={`${row}: ${a.name}`}
          aria-pressed={a.id === marked}
          title={a.name}
          onClick={() => onPick(a.id)}
          className={`ql-press h-7 w-7 rounded-full border-2 ${a.id === marked ? "border-paper" : "border-transparent"}`}
          style={{ background: a[mode] }}
        />
      ))}
    </div>
  );
}

export function ThemeSection({
  settings,
  update,
  reset,
}: {
  settings: Settings;
  update: Update;
  reset(): void;
}) {
  const prefersDark = systemPrefersDark();
  const body = resolveBodyTheme(settings, prefersDark);
  const shell = resolveShellTheme(settings, prefersDark);
  const resolved = resolveAccents(settings, prefersDark);
  const markedAccent = (id: string | null, colour: string) =>
    id ?? accents.find((a) => a[body.mode].toLowerCase() === colour.toLowerCase())?.id ?? null;
  const preset = presetValueOf(settings);
  return (
    <>
      <Row title="Starting point">
        <Choice
          options={[
            { value: "dark", text: "Dark", label: "Dark starting point" },
            { value: "light", text: "Light", label: "Light starting point" },
          ]}
          value={startingPointOf(settings, prefersDark)}
          onChange={(mode) =>
            update({ themeId: mode === "dark" ? DARK_DEFAULT_THEME_ID : "parchment-sienna" })
          }
        />
      </Row>
      <Row title="Preset">
        <div className="flex items-center gap-2">
          <select
            aria-label="Theme preset"
            value={preset}
            onChange={(e) => {
              const patch = presetPatch(e.target.value);
              if (patch) update(patch);
            }}
            className="rounded border border-line bg-ink px-2 py-1 text-sm text-paper"
          >
            <option value="custom">Custom combination</option>
            {presetThemeIds.map((id) => (
              <option key={id} value={id}>
                {getTheme(id).name}
              </option>
            ))}
            <option value="black-parchment">Black shell + Parchment body</option>
          </select>
          <ResetButton onReset={reset} text="Reset" />
        </div>
      </Row>
      <Row title="Shell" hint="Sidebar and app chrome">
        <SurfaceRow
          row="Shell"
          selected={shell.id}
          stripes={(id) => {
            const t = getTheme(id).tokens;
            return [t.chrome, t.chrome2, t.chromePaper];
          }}
          onPick={(id) => update({ shellThemeId: id })}
        />
      </Row>
      <Row title="Body" hint="Workspace and documents">
        <SurfaceRow
          row="Body"
          selected={body.id}
          stripes={(id) => {
            const t = getTheme(id).tokens;
            return [t.ink, t.panel2, t.paper];
          }}
          onPick={(id) => update({ bodyThemeId: id })}
        />
      </Row>
      <Row title="Interface accent" hint="Tools, links, focus, and selection">
        <AccentRow
          row="Interface accent"
          mode={body.mode}
          marked={markedAccent(settings.primaryAccentId, resolved.primary)}
          onPick={(id) => update({ primaryAccentId: id, customPrimary: null })}
        />
      </Row>
      <Row title="Code accent" hint="Syntax and secondary status">
        <AccentRow
          row="Code accent"
          mode={body.mode}
          marked={markedAccent(settings.secondaryAccentId, resolved.secondary)}
          onPick={(id) => update({ secondaryAccentId: id, customSecondary: null })}
        />
      </Row>
    </>
  );
}
