export type { ClipboardContent } from "../hostBridge";

/** The text of a failure: a thrown error's message, a text as it is, else the record's message, error or code, else its JSON. */
export function errorMessage(err: unknown): string {
  if (err instanceof Error) return err.message;
  if (typeof err === "string") return err;
  if (typeof err === "object" && err !== null) {
    const r = err as Record<string, unknown>;
    for (const k of ["message", "error", "code"]) if (typeof r[k] === "string" && r[k]) return r[k] as string;
    try {
      return JSON.stringify(err);
    } catch {
      return String(err);
    }
  }
  return String(err);
}
