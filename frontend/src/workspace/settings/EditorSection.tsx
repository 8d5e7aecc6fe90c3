// Editor: source size, spell check, wrapping, formatting on save and auto save.

import type { Settings } from "../../settings";
import { Choice, OnOff, ResetButton, Row, type Update } from "./controls";

const SOURCE_SIZES = [
  { value: 11, text: "small", label: "Small source editor size (11px)" },
  { value: 12, text: "normal", label: "Normal source editor size (12px)" },
  { value: 14, text: "large", label: "Large source editor size (14px)" },
  { value: 16, text: "x-large", label: "Extra large source editor size (16px)" },
] as const;

export function EditorSection({
  settings,
  update,
  reset,
}: {
  settings: Settings;
  update: Update;
  reset(): void;
}) {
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
