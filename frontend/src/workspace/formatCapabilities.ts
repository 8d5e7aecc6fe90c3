// What each document format can do, in one table that menus, keys and the status bar all read.

import type { DocumentFormat } from "../paths";

export type FormatCapabilities = {
  canEdit: boolean;
  canSaveAs: boolean;
  canPrintInApp: boolean;
  canSwitchView: boolean;
  canReplace: boolean;
};

const caps = (
  canEdit: boolean,
  canSaveAs: boolean,
  canPrintInApp: boolean,
  canSwitchView: boolean,
  canReplace: boolean,
) => ({ canEdit, canSaveAs, canPrintInApp, canSwitchView, canReplace }) as const;

const TABLE: Readonly<Record<DocumentFormat, FormatCapabilities>> = {
  txt: caps(true, true, true, false, true),
  md: caps(true, true, true, true, true),
  mdx: caps(true, true, true, true, true),
  html: caps(true, true, true, true, true),
  docx: caps(true, true, false, false, false),
  image: caps(true, true, true, false, false),
  pdf: caps(false, false, true, false, false),
  web: caps(false, false, false, false, false),
  unknown: caps(false, false, false, false, false),
};

export function capabilitiesFor(format: string): FormatCapabilities {
  return TABLE[format as DocumentFormat] ?? TABLE.unknown;
}

/** The formats whose content is text: txt, md, mdx and html. */
export function isTextFormat(format: string): boolean {
  return capabilitiesFor(format).canReplace;
}
