// The short label and colour of a document's file-type badge.

import { graphemes } from "../graphemes";
import { isUntitledPath, type DocumentFormat } from "../paths";

export const BADGES: Readonly<Record<DocumentFormat, { label: string; color: string }>> = {
  pdf: { label: "PDF", color: "#B83A2F" },
  md: { label: "MD", color: "#2F7D45" },
  mdx: { label: "MDX", color: "#7A5CAE" },
  html: { label: "HTML", color: "#B45424" },
  docx: { label: "DOCX", color: "#1F5FAE" },
  image: { label: "IMG", color: "#8A3B8E" },
  web: { label: "WEB", color: "#0F737A" },
  txt: { label: "TXT", color: "#68707A" },
  unknown: { label: "?", color: "#68707A" },
};

const SPECIAL_NAMES: Readonly<Record<string, string>> = {
  ".env": "ENV",
  ".npmrc": "NPM",
  ".gitignore": "GIT",
  ".gitattributes": "GIT",
  ".editorconfig": "EDIT",
  dockerfile: "DOCK",
  makefile: "MAKE",
};

const EXTENSION_LABELS: Readonly<Record<string, string>> = { jpeg: "JPG", markdown: "MD", text: "TXT" };

function formatBadge(format: string) {
  return BADGES[format as DocumentFormat] ?? BADGES.txt;
}

export function badgeColor(format: string): string {
  return formatBadge(format).color;
}

export function badgeLabel(format: string, path?: string | null): string {
  if (!path || format === "web" || isUntitledPath(path)) return formatBadge(format).label;
  const name = path.slice(path.lastIndexOf("/") + 1).toLowerCase();
  const special = SPECIAL_NAMES[name];
  if (special) return special;
  const dot = name.lastIndexOf(".");
  const ext = dot < 0 ? "" : name.slice(dot + 1);
  if (!ext) return formatBadge(format).label;
  const label = EXTENSION_LABELS[ext] ?? ext.toUpperCase();
  return graphemes(label).slice(0, 4).join("");
}
