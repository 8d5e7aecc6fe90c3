// An edit rendered for a save: the file's own bytes are read first, so the copy is encoded the way the
// file was (a lossless WebP stays lossless) and carries what the file carried besides its pixels, and
// a save that cannot keep what the file is (16 bits a channel, an animation) asks before it happens.

import { readStreamBytes } from "../../pageBytes";
import type { ImageExportFormat } from "../../workspace/bytes";
import { renderImageExport, type DecodedImage, type ImageExportResult } from "./imageExport";
import { exportPlan } from "./exportSize";
import type { ImageEdit } from "./imageEdit";
import { carryMetadata, formatLossNotice, imageTraits } from "./imageMetadata";

export type SaveExportDeps = {
  /** The file's bytes from the image's source URL. */
  readSource?(url: string): Promise<Uint8Array>;
  /** Asks a yes-or-no question before a save that cannot keep what the file is. */
  confirm(question: string): boolean;
  render?: typeof renderImageExport;
};

/**
 * The edit of an image encoded in `format` for a save, or null when the save is not to happen: the
 * user declined the question, or it is an autosave of an image a save cannot keep as it is (which
 * asks no question and so waits for a save the user asks for).
 */
export async function exportForSave(
  source: DecodedImage & { src: string },
  edit: ImageEdit,
  format: ImageExportFormat,
  options: { autosave?: boolean },
  deps: SaveExportDeps,
): Promise<ImageExportResult | null> {
  // A file that cannot be read again (removed meanwhile) is still saved, only with nothing carried.
  const file = await (deps.readSource ?? readStreamBytes)(source.src).catch(() => null);
  const traits = file ? imageTraits(file) : null;
  const loss = traits ? formatLossNotice(traits, format) : null;
  if (loss && (options.autosave || !deps.confirm(loss))) return null;
  const lossless = format === "webp" && traits?.container === "webp" && traits.lossless;
  const out = await (deps.render ?? renderImageExport)(source, edit, format, { lossless });
  if (!file) return out;
  const { target } = exportPlan(source.size, edit.crop, edit.rotation, edit.resize);
  const encoded = new Uint8Array(out.buffer);
  const bytes = carryMetadata(file, encoded, format, { size: target });
  return bytes === encoded ? out : { ...out, buffer: bytes.slice().buffer };
}
