// The settings dialog: about, diagnostics, theme, typography, editor, privacy and updates. Every
// control writes through the settings provider; the dialog keeps only its section and short feedback.

import { useEffect, useRef, useState, type ReactNode } from "react";
import { clearAllDiagnostics, collectDiagnosticsText, getDiagnostics } from "../diagnostics";
import { openExternal } from "../hostBridge";
import type { Settings } from "../settings";
import { useSettings } from "../SettingsProvider";
import {
  DARK_DEFAULT_THEME_ID,
  accents,
  fontChoices,
  fontSizes,
  getTheme,
  pickerThemeIds,
  presetThemeIds,
  resolveAccents,
  resolveBodyTheme,
  resolveShellTheme,
  systemPrefersDark,
} from "../themes";
import { Modal } from "./SessionDialogs";
import {
  presetPatch,
  presetValueOf,
  startingPointOf,
  supportMailLink,
  surfaceName,
  timeOfDay,
} from "./settingsModel";
import { APP_VERSION, updater, type UpdateState } from "./updates";

const SUPPORT_ADDRESS = "support@quillet.app";

type SectionId = "about" | "diagnostics" | "theme" | "typography" | "editor" | "privacy" | "updates";

const SECTIONS: readonly { group: string; id: SectionId; label: string; heading?: string; text?: string }[] =
  [
    { group: "App", id: "about", label: "About" },
    {
      group: "App",
      id: "diagnostics",
      label: "Diagnostics",
      heading: "Diagnostics",
      text: "Local troubleshooting information and support tools.",
    },
    {
      group: "App",
      id: "updates",
      label: "Updates",
      heading: "Updates",
      text: "Check for a signed release of Quillet and download it.",
    },
    {
      group: "Preferences",
      id: "theme",
      label: "Theme",
      heading: "Theme",
      text: "Choose the surfaces and accents used across Quillet.",
    },
    {
      group: "Preferences",
      id: "typography",
      label: "Typography",
      heading: "Typography",
      text: "Set interface and document reading type.",
    },
    {
      group: "Preferences",
      id: "editor",
      label: "Editor",
      heading: "Editor",
      text: "Control writing and source-editing behavior.",
    },
    {
      group: "Preferences",
      id: "privacy",
      label: "Privacy",
      heading: "Privacy",
      text: "Choose what Quillet remembers on this device.",
    },
  ];

type Update = (patch: Partial<Settings>) => void;

function Row({ title, hint, children }: { title: string; hint?: string; children: ReactNode }) {
  return (
    <div className="mb-5">
      <div className="mb-1.5 text-sm font-semibold">{title}</div>
      {hint && <p className="mb-2 text-xs text-muted">{hint}</p>}
      {children}
    </div>
  );
}

function Choice<T extends string | number | boolean>({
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

function OnOff({ name, value, onChange }: { name: string; value: boolean; onChange(v: boolean): void }) {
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

function ResetButton({ onReset, text = "Reset to defaults" }: { onReset(): void; text?: string }) {
  return (
    <button type="button" className="ql-button rounded px-3 py-1 text-sm" onClick={onReset}>
      {text}
    </button>
  );
}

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

function ThemeSection({ settings, update, reset }: { settings: Settings; update: Update; reset(): void }) {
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

function TypographySection({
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

const SOURCE_SIZES = [
  { value: 11, text: "small", label: "Small source editor size (11px)" },
  { value: 12, text: "normal", label: "Normal source editor size (12px)" },
  { value: 14, text: "large", label: "Large source editor size (14px)" },
  { value: 16, text: "x-large", label: "Extra large source editor size (16px)" },
] as const;

function EditorSection({ settings, update, reset }: { settings: Settings; update: Update; reset(): void }) {
  return (
    <>
      <Row title="Source size">
        <Choice
          options={SOURCE_SIZES}
          value={settings.sourceFontSizePx as 11 | 12 | 14 | 16}
          onChange={(px) => update({ sourceFontSizePx: px })}
        />
      </Row>
      <Row title="Spell check">
        <OnOff name="Spell check" value={settings.spellcheck} onChange={(v) => update({ spellcheck: v })} />
      </Row>
      <Row title="Word wrap">
        <OnOff name="Word wrap" value={settings.wordWrap} onChange={(v) => update({ wordWrap: v })} />
      </Row>
      <Row title="Format on save" hint="Reindent Markdown & HTML source when you save.">
        <OnOff
          name="Format on save"
          value={settings.formatOnSave}
          onChange={(v) => update({ formatOnSave: v })}
        />
      </Row>
      <Row
        title="Auto save"
        hint="Save file-backed edits after you pause. Untitled drafts wait for their first Save."
      >
        <OnOff name="Auto save" value={settings.autoSave} onChange={(v) => update({ autoSave: v })} />
      </Row>
      <ResetButton onReset={reset} />
    </>
  );
}

async function copyReport(): Promise<boolean> {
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

function PrivacySection({ settings, update }: { settings: Settings; update: Update }) {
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

function DiagnosticsSection({ settings }: { settings: Settings }) {
  const [entries, setEntries] = useState(() => getDiagnostics());
  const [copyText, showCopy] = useFeedback(1800);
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
          onClick={() =>
            void copyReport().then(() =>
              openExternal(supportMailLink(SUPPORT_ADDRESS, APP_VERSION)).catch(() => {}),
            )
          }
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

const UPDATE_TEXT: Readonly<Record<UpdateState, string>> = {
  checking: "Checking for updates…",
  current: "Quillet is up to date.",
  available: "An update is available.",
  installing: "Downloading and verifying…",
  failed: "The update check failed.",
  "install-failed": "The update could not be installed.",
};

function UpdatesSection({ settings, update }: { settings: Settings; update: Update }) {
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
  const check = () => {
    setError(null);
    void updater.checkForUpdate(live(setVersion), live(setState));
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
                {UPDATE_TEXT[state]}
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

function About() {
  return (
    <div className="flex flex-col items-start gap-3 py-4">
      <div className="text-3xl font-semibold tracking-tight">Quillet</div>
      <span className="rounded-full border border-copper px-2 py-0.5 text-xs text-copper-hi">
        Local-first
      </span>
      <p className="text-sm">Your documents, opened locally and kept on your device.</p>
      <p className="text-xs text-muted">Version {APP_VERSION}</p>
    </div>
  );
}

export function SettingsDialog({ onClose }: { onClose(): void }) {
  const { settings, update, reset } = useSettings();
  const [section, setSection] = useState<SectionId>("about");
  const current = SECTIONS.find((s) => s.id === section)!;
  const groups = [...new Set(SECTIONS.map((s) => s.group))];
  const onReset = reset;
  return (
    <Modal
      label="Settings"
      onClose={onClose}
      width={800}
      panelClassName="flex overflow-hidden p-0"
      panelStyle={{ height: "76vh", maxHeight: 620 }}
    >
      <nav className="w-48 shrink-0 overflow-y-auto border-r border-line p-3" aria-label="Settings sections">
        {groups.map((group) => (
          <div key={group} className="mb-3">
            <div className="mb-1 px-2 text-xs font-semibold tracking-wide text-muted uppercase">{group}</div>
            {SECTIONS.filter((s) => s.group === group).map((s) => (
              <button
                key={s.id}
                type="button"
                aria-current={s.id === section ? "page" : undefined}
                onClick={() => setSection(s.id)}
                className={`ql-press block w-full rounded px-2 py-1 text-left text-sm ${s.id === section ? "bg-panel-2" : "hover:bg-panel-2"}`}
              >
                {s.label}
              </button>
            ))}
          </div>
        ))}
      </nav>
      <div className="flex min-w-0 flex-1 flex-col">
        <div className="flex items-start justify-between gap-3 border-b border-line px-5 py-3">
          <div>
            <h2 className="text-base font-semibold">{current.heading ?? "Settings"}</h2>
            {current.text && <p className="text-xs text-muted">{current.text}</p>}
          </div>
          <button type="button" aria-label="Close settings" onClick={onClose} className="ql-press px-1">
            ✕
          </button>
        </div>
        <div className="min-h-0 flex-1 overflow-y-auto px-5 py-4" data-ql-settings-section={section}>
          {section === "about" && <About />}
          {section === "diagnostics" && <DiagnosticsSection settings={settings} />}
          {section === "updates" && <UpdatesSection settings={settings} update={update} />}
          {section === "theme" && <ThemeSection settings={settings} update={update} reset={onReset} />}
          {section === "typography" && (
            <TypographySection settings={settings} update={update} reset={onReset} />
          )}
          {section === "editor" && <EditorSection settings={settings} update={update} reset={onReset} />}
          {section === "privacy" && <PrivacySection settings={settings} update={update} />}
        </div>
      </div>
    </Modal>
  );
}
