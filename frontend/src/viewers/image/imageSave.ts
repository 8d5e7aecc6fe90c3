// An edit rendered for a save: the file's own bytes are read first, so the copy is encoded the way the
// file was (a lossless WebP stays lossless), keeps the file's colours and carries what the file carried
// besides its pixels, and a save that cannot keep what the file is (16 bits a channel, an animation)
// asks before it happens.

import { readStreamBytes } from "../../pageBytes";
import type { ImageExportFormat } from "../../bytes";
import { loadExportImage, renderImageExport, type DecodedImage, type ImageExportResult } from "./imageExport";
import { exportPlan } from "./exportSize";
import type { ImageEdit } from "./imageEdit";
import { carryMetadata, formatLossNotice, imageTraits, withoutColourProfile } from "./imageMetadata";
import type { Size } from "./viewMath";

export type SaveExportDeps = {
  /** The file's bytes from the image's source URL. */
  readSource?(url: string): Promise<Uint8Array>;
  /** Asks a yes-or-no question before a save that cannot keep what the file is. */
  confirm(question: string): boolean;
  render?: typeof renderImageExport;
  /** Decodes image bytes that should come out at `size` (the file without its colour profile). */
  decode?(bytes: Uint8Array, size: Size): Promise<DecodedImage>;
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
  // A copy in the file's own format keeps the file's colours: its pixels are drawn from the file
  // without its colour profile (the engine would convert them to the screen's), and the profile goes
  // with them into the copy.
  const plain = file && traits?.container === format ? withoutColourProfile(file) : null;
  const own = plain ? await (deps.decode ?? decodeBytes)(plain, source.size).catch(() => null) : null;
  const out = await (deps.render ?? renderImageExport)(own ?? source, edit, format, { lossless });
  if (!file) return out;
  const { target } = exportPlan(source.size, edit.crop, edit.rotation, edit.resize);
  const encoded = new Uint8Array(out.buffer);
  const bytes = carryMetadata(file, encoded, format, { size: target, keepColour: !!own });
  return bytes === encoded ? out : { ...out, buffer: bytes.slice().buffer };
}

/** Bytes of an image decoded as the stage's image is, when they come out at the size it has. */
async function decodeBytes(bytes: Uint8Array, size: Size): Promise<DecodedImage> {
  const url = URL.createObjectURL(new Blob([bytes.slice().buffer]));
  try {
    const decoded = await loadExportImage(url);
    if (decoded.size.width !== size.width || decoded.size.height !== size.height)
      throw new Error("the file decodes at another size without its colour profile");
    return decoded;
  } finally {
    URL.revokeObjectURL(url);
  }
}
