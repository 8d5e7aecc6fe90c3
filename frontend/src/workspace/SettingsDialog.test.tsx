import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { createSettingsStore } from "../settings";
import { SettingsProvider } from "../SettingsProvider";
import { SettingsDialog } from "./SettingsDialog";

const desktop = vi.hoisted(() => ({ openExternal: vi.fn(async (_url: string) => {}) }));
vi.mock("../hostBridge", async (actual) => ({
  ...(await actual<typeof import("../hostBridge")>()),
  openExternal: desktop.openExternal,
}));

afterEach(() => {
  cleanup();
  localStorage.clear();
});

function mount() {
  const store = createSettingsStore({ fetchHost: async () => ({ kind: "absent" }), writeHost: () => {} });
  render(
    <SettingsProvider store={store}>
      <SettingsDialog onClose={() => {}} />
    </SettingsProvider>,
  );
  return store;
}

// Plain selectors: role queries walk the whole tree for accessible names, which is slow under load.
const button = (label: string) =>
  [...document.querySelectorAll<HTMLButtonElement>("button")].find(
    (b) => b.getAttribute("aria-label") === label || b.textContent === label,
  )!;
const section = (label: string) => fireEvent.click(button(label));

describe("the settings dialog", () => {
  it("opens on About and marks the section it shows", () => {
    mount();
    expect(screen.getByText("Your documents, opened locally and kept on your device.")).toBeTruthy();
    section("Theme");
    expect(button("Theme").getAttribute("aria-current")).toBe("page");
    expect(screen.getByText("Choose the surfaces and accents used across Quillet.")).toBeTruthy();
  });

  it("shows black-parchment as custom once the body becomes Paper", () => {
    const store = mount();
    section("Theme");
    const preset = document.querySelector<HTMLSelectElement>('select[aria-label="Theme preset"]')!;
    fireEvent.change(preset, { target: { value: "black-parchment" } });
    expect(store.get()).toMatchObject({ shellThemeId: "black-grey", secondaryAccentId: "sage" });
    expect(preset.value).toBe("black-parchment");
    fireEvent.click(button("Body: Quillet Paper"));
    expect(preset.value).toBe("custom");
  });

  it("takes a typed system font with Enter and marks System…", () => {
    const store = mount();
    section("Typography");
    const field = document.querySelector<HTMLInputElement>('input[aria-label="System font family"]')!;
    fireEvent.change(field, { target: { value: "Cascadia Code" } });
    fireEvent.keyDown(field, { key: "Enter" });
    expect(store.get().fontFamily).toBe("Cascadia Code");
    expect(button("System…").getAttribute("aria-pressed")).toBe("true");
  });

  it("turns the diagnostics section into its one notice when diagnostics are off", () => {
    mount();
    section("Privacy");
    fireEvent.click(button("Diagnostics off"));
    section("Diagnostics");
    expect(screen.getByText(/Diagnostics logging is currently off/)).toBeTruthy();
    expect(button("Copy log")).toBeUndefined();
  });

  it.each<[string, boolean, string]>([
    [
      "with the log copied",
      true,
      "No email program opened on this desktop (No application is registered as handling this file). The log is on the clipboard: paste it into a message to support@quillet.app.",
    ],
    [
      "without the log copied",
      false,
      "No email program opened on this desktop (No application is registered as handling this file). Copy the log and send it to support@quillet.app.",
    ],
  ])("says so %s when the desktop has no program for “Email to support”", async (_n, copies, said) => {
    const writeText = vi.fn(async () => {
      if (!copies) throw new Error("clipboard refused");
    });
    Object.assign(navigator, { clipboard: { writeText } });
    desktop.openExternal.mockRejectedValueOnce({
      code: "other",
      message: "No application is registered as handling this file",
    });
    mount();
    section("Diagnostics");
    await act(async () => void fireEvent.click(button("Email to support")));
    expect(desktop.openExternal).toHaveBeenCalledWith(
      expect.stringMatching(/^mailto:support@quillet\.app\?/),
    );
    expect(document.querySelector("[data-ql-mail-problem]")?.textContent).toBe(said);
  });
});
