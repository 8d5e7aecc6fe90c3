import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { createSettingsStore } from "../settings";
import { SettingsProvider } from "../SettingsProvider";
import { SettingsDialog } from "./SettingsDialog";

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

const section = (label: string) => fireEvent.click(screen.getByRole("button", { name: label }));

describe("the settings dialog", () => {
  it("opens on About and marks the section it shows", () => {
    mount();
    expect(screen.getByText("Your documents, opened locally and kept on your device.")).toBeTruthy();
    section("Theme");
    expect(screen.getByRole("button", { name: "Theme" }).getAttribute("aria-current")).toBe("page");
    expect(screen.getByText("Choose the surfaces and accents used across Quillet.")).toBeTruthy();
  });

  it("shows black-parchment as custom once the body becomes Paper", () => {
    const store = mount();
    section("Theme");
    const preset = screen.getByRole("combobox", { name: "Theme preset" }) as HTMLSelectElement;
    fireEvent.change(preset, { target: { value: "black-parchment" } });
    expect(store.get()).toMatchObject({ shellThemeId: "black-grey", secondaryAccentId: "sage" });
    expect(preset.value).toBe("black-parchment");
    fireEvent.click(screen.getByRole("button", { name: "Body: Quillet Paper" }));
    expect(preset.value).toBe("custom");
  });

  it("takes a typed system font with Enter and marks System…", () => {
    const store = mount();
    section("Typography");
    const field = screen.getByRole("textbox", { name: "System font family" });
    fireEvent.change(field, { target: { value: "Cascadia Code" } });
    fireEvent.keyDown(field, { key: "Enter" });
    expect(store.get().fontFamily).toBe("Cascadia Code");
    expect(screen.getByRole("button", { name: "System…" }).getAttribute("aria-pressed")).toBe("true");
  });

  it("turns the diagnostics section into its one notice when diagnostics are off", () => {
    mount();
    section("Privacy");
    fireEvent.click(screen.getByRole("button", { name: "Diagnostics off" }));
    section("Diagnostics");
    expect(screen.getByText(/Diagnostics logging is currently off/)).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Copy log" })).toBeNull();
  });
});
