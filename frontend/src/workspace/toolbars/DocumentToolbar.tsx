// The active document's menus in the title bar (File, Edit, View; for Word: File, Format, Insert)
// and its view controls (Markdown's preview/source switch, HTML's scripts switch).

import { memo } from "react";
import { shortcutLabel } from "../../chrome/platform";
import { ToolbarDropdown, ToolbarMenuItem, pressProps } from "../../chrome/Toolbar";
import type { OpenDocument, ViewMode } from "../../hostBridge";
import { PageEvent, firePageEvent } from "../../keysAndEvents";
import { useSettings } from "../../SettingsProvider";
import type { DocxMenu } from "../../viewers/docx/DocxPane";
import { documentMenus, type MenuAction } from "./documentMenus";

export type DocumentToolbarProps = {
  doc: OpenDocument;
  view: ViewMode;
  onSave(doc: OpenDocument): void;
  onSaveAs(doc: OpenDocument): void;
  onPrint(doc: OpenDocument): void;
  onChangeView(view: ViewMode): void;
  docxMenu: DocxMenu | null;
};

function editCommand(name: "cut" | "copy" | "paste" | "selectAll") {
  try {
    document.execCommand(name);
  } catch {
    // The page refused the command; there is nothing to undo.
  }
}

export const DocumentToolbar = memo(function DocumentToolbar(props: DocumentToolbarProps) {
  const { doc, view, docxMenu } = props;
  const { settings, update } = useSettings();
  const menus = documentMenus(doc, view, settings, docxMenu !== null);
  const word = doc.format === "docx" ? docxMenu : null;

  const run = (action: MenuAction) => {
    if (typeof action === "object") {
      if ("view" in action) props.onChangeView(action.view);
      else if ("format" in action) word?.format(action.format);
      else if (action.insert === "table") word?.insertTable(3, 3);
      else if (action.insert === "image") word?.insertImage();
      else if (action.insert === "pageBreak") word?.insertPageBreak();
      else word?.insertTOC();
      return;
    }
    switch (action) {
      case "save":
        return word ? word.save() : props.onSave(doc);
      case "saveAs":
        return props.onSaveAs(doc);
      case "print":
        return word ? word.print() : props.onPrint(doc);
      case "pageSetup":
        return word?.pageSetup();
      case "undo":
        return void firePageEvent(PageEvent.undo);
      case "redo":
        return void firePageEvent(PageEvent.redo);
      case "cut":
      case "copy":
      case "paste":
        return editCommand(action);
      case "selectAll":
        // An HTML document selects inside its own frame when its viewer takes the request.
        if (doc.format === "html" && firePageEvent(PageEvent.htmlSelectAll)) return;
        return editCommand("selectAll");
      case "toggleSpellcheck":
        return update({ spellcheck: !settings.spellcheck });
      case "toggleWordWrap":
        return update({ wordWrap: !settings.wordWrap });
    }
  };

  if (menus.length === 0) return null;
  return (
    <div className="flex items-center gap-0.5" data-ql-document-menus="">
      {menus.map((menu) => (
        <ToolbarDropdown
          key={menu.label}
          label={menu.label}
          title={menu.title}
          variant="menu"
          panelWidth={menu.panelWidth}
          accelerator={menu.accelerator}
        >
          {(close) =>
            menu.items.map((it) => (
              <ToolbarMenuItem
                key={it.label}
                active={it.active}
                hint={it.hint ? shortcutLabel(it.hint) : undefined}
                onRun={() => {
                  run(it.action);
                  close();
                }}
              >
                {it.label}
              </ToolbarMenuItem>
            ))
          }
        </ToolbarDropdown>
      ))}
    </div>
  );
});

function Switch({
  checked,
  label,
  title,
  onToggle,
  tone,
}: {
  checked: boolean;
  label: string;
  title: string;
  onToggle(): void;
  tone: "primary" | "danger" | "secondary";
}) {
  const colour =
    tone === "danger" ? "var(--danger)" : tone === "secondary" ? "var(--accent-2)" : "var(--copper)";
  const knob = tone === "danger" ? "var(--danger-hi)" : colour;
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-label={label}
      title={title}
      {...pressProps(onToggle)}
      className="relative inline-flex h-4 w-7 shrink-0 items-center rounded-full border"
      style={{
        borderColor: `color-mix(in srgb, ${colour} 60%, transparent)`,
        background: `color-mix(in srgb, ${colour} 20%, transparent)`,
      }}
    >
      <span
        className="absolute h-2.5 w-2.5 rounded-full"
        style={{ left: checked ? 14 : 2, background: knob, transition: "left 150ms" }}
      />
    </button>
  );
}

export { Switch as ToolbarSwitch };

const VIEW_LABEL: Record<"preview" | "source", string> = { preview: "preview", source: "source" };

export const ViewModeControls = memo(function ViewModeControls({
  doc,
  view,
  onChangeView,
}: {
  doc: OpenDocument;
  view: ViewMode;
  onChangeView(view: ViewMode): void;
}) {
  if (doc.format === "md" || doc.format === "mdx") {
    const current = view === "source" ? "source" : "preview";
    const other = current === "source" ? "preview" : "source";
    const word = (v: "preview" | "source") => (
      <button
        type="button"
        {...pressProps(() => onChangeView(v))}
        className={`text-[11px] ${current === v ? "text-copper-hi" : "text-muted hover:text-paper"}`}
      >
        {VIEW_LABEL[v]}
      </button>
    );
    return (
      <div className="flex items-center gap-1.5" data-ql-view-switch="">
        {word("preview")}
        <Switch
          checked={current === "source"}
          label={`View — currently ${VIEW_LABEL[current]}. Switch to ${VIEW_LABEL[other]}.`}
          title={`Switch to ${VIEW_LABEL[other]}`}
          onToggle={() => onChangeView(other)}
          tone="primary"
        />
        {word("source")}
      </div>
    );
  }
  if (doc.format === "html") {
    const on = view !== "preview";
    return (
      <div className="flex items-center gap-1.5" data-ql-scripts-switch="">
        <span className="text-[11px] text-muted">scripts</span>
        <Switch
          checked={on}
          label={
            on ? "Scripts on (Interactive). Switch to Safe." : "Scripts off (Safe). Switch to Interactive."
          }
          title={
            on
              ? "Scripts ON — the page runs like a browser tab (remote scripts, fonts, network), but in an origin-isolated sandbox that can't touch Quillet or your files. Click for Safe (scriptless render)."
              : "Scripts OFF — Safe scriptless render. Click to run the page (Interactive)."
          }
          onToggle={() => onChangeView(on ? "preview" : "interactive")}
          tone={on ? "danger" : "secondary"}
        />
      </div>
    );
  }
  return null;
});
