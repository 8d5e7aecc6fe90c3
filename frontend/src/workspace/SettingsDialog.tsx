// The settings dialog: about, diagnostics, theme, typography, editor, privacy and updates. Every
// control writes through the settings provider; the dialog keeps only its section and short feedback.
// Each section is a file of its own under settings/.

import { useState } from "react";
import { useSettings } from "../SettingsProvider";
import { Modal } from "../chrome/Modal";
import { About } from "./settings/AboutSection";
import { DiagnosticsSection } from "./settings/DiagnosticsSection";
import { EditorSection } from "./settings/EditorSection";
import { PrivacySection } from "./settings/PrivacySection";
import { ThemeSection } from "./settings/ThemeSection";
import { TypographySection } from "./settings/TypographySection";
import { UpdatesSection } from "./settings/UpdatesSection";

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
