// The question a password-protected PDF asks before it opens.

import { useState } from "react";
import { Modal } from "../../chrome/Modal";

export type PdfPasswordPromptProps = {
  incorrect: boolean;
  onSubmit(password: string): void;
  onCancel(): void;
};

export function PdfPasswordPrompt({ incorrect, onSubmit, onCancel }: PdfPasswordPromptProps) {
  const [password, setPassword] = useState("");
  const submit = () => {
    if (password) onSubmit(password);
  };
  return (
    <Modal label="Password required" onClose={onCancel} width={400}>
      <h2 className="text-base font-semibold">Password required</h2>
      <p className="mt-2 text-sm text-muted">
        {incorrect ? "Incorrect password. Try again." : "This PDF is password-protected."}
      </p>
      <input
        type="password"
        aria-label="PDF password"
        placeholder="Password"
        autoComplete="off"
        className="mt-3 w-full rounded border border-line bg-ink px-2 py-1 text-sm text-paper"
        value={password}
        onChange={(e) => setPassword(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter") {
            e.preventDefault();
            submit();
          }
        }}
      />
      <div className="mt-4 flex justify-end gap-2">
        <button type="button" className="ql-button rounded px-3 py-1 text-sm" onClick={onCancel}>
          Cancel
        </button>
        <button
          type="button"
          className="ql-button ql-button-primary rounded px-3 py-1 text-sm font-semibold"
          disabled={!password}
          onClick={submit}
        >
          Unlock
        </button>
      </div>
    </Modal>
  );
}
