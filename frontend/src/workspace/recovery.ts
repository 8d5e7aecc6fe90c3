// Reading back the snapshot of unsaved work that crosses an installer update.

import { loadSetupRecovery } from "../hostBridge";

export type RecoveryEntry = {
  document: Record<string, unknown>;
  view?: string;
  binary?: { base64: string; mime: string };
  editedText?: string;
  htmlPages?: Record<string, unknown>;
};

export type RecoverySnapshot = { version: 1; activePath: string | null; documents: RecoveryEntry[] };

/** The snapshot in a stored text: a JSON object of version 1 with a list of documents; else null. */
export function parseRecoverySnapshot(text: unknown): RecoverySnapshot | null {
  if (typeof text !== "string" || !text) return null;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (typeof value !== "object" || value === null || Array.isArray(value)) return null;
  const v = value as Record<string, unknown>;
  if (v.version !== 1 || !Array.isArray(v.documents)) return null;
  return {
    version: 1,
    activePath: typeof v.activePath === "string" ? v.activePath : null,
    documents: v.documents as RecoveryEntry[],
  };
}

/** The stored snapshot, or null when there is none, it cannot be read, or it is not valid. */
export async function findRecoverySnapshot(): Promise<RecoverySnapshot | null> {
  try {
    return parseRecoverySnapshot(await loadSetupRecovery());
  } catch {
    return null;
  }
}
