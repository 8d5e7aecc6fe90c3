// The front end's view of the document format table. The table itself is shared with the host (the
// JSON file beside this module); it is indexed once, when the module loads.

import table from "./formatTable.json";
import type { FormatKey } from "./paths";

export type FormatEntry = { extension: string; format: FormatKey; mime?: string };

const FORMAT_KEYS: ReadonlySet<string> = new Set(["md", "mdx", "txt", "pdf", "html", "docx", "image"]);

/** The table's rows in their order; a malformed row is a broken build and fails loudly at load. */
export function parseFormatRows(rows: unknown): FormatEntry[] {
  if (!Array.isArray(rows)) throw new Error("format table: rows missing");
  return rows.map((row, i) => {
    if (!Array.isArray(row) || row.length < 2 || row.length > 3 || !row.every((f) => typeof f === "string"))
      throw new Error(`format table: row ${i + 1} is malformed`);
    const [extension, format, mime] = row as string[];
    if (!FORMAT_KEYS.has(format)) throw new Error(`format table: row ${i + 1} has format ${format}`);
    return mime === undefined
      ? { extension, format: format as FormatKey }
      : { extension, format: format as FormatKey, mime };
  });
}

export const formatEntries: readonly FormatEntry[] = parseFormatRows((table as { rows: unknown }).rows);

// The first row of an extension wins, as on the host (the table lists none twice).
const byExtension = new Map<string, FormatEntry>();
for (const e of formatEntries) if (!byExtension.has(e.extension)) byExtension.set(e.extension, e);

/** The row of a lower-case extension (without its dot), if the table lists it. */
export function formatEntryFor(extension: string): FormatEntry | undefined {
  return byExtension.get(extension);
}
