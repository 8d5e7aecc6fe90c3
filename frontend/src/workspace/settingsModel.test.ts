import { describe, expect, it } from "vitest";
import { defaultSettings, type Settings } from "../settings";
import {
  BLACK_PARCHMENT,
  presetPatch,
  presetValueOf,
  startingPointOf,
  supportMailLink,
  timeOfDay,
} from "./settingsModel";

const settings = (patch: Partial<Settings>): Settings => ({ ...defaultSettings, ...patch });

describe("the settings dialog's theme preset", () => {
  it.each([
    ["the black-and-parchment five", { ...BLACK_PARCHMENT }, "black-parchment"],
    ['then Body "Paper"', { ...BLACK_PARCHMENT, bodyThemeId: "quillet-paper" }, "custom"],
    ["a preset theme alone", { themeId: "ink-copper" }, "ink-copper"],
    ["a preset theme with an accent", { themeId: "ink-copper", primaryAccentId: "teal" }, "custom"],
    ["a preset theme with a custom colour", { themeId: "ink-copper", customSecondary: "#123456" }, "custom"],
    ["a theme that is no preset", { themeId: "quillet-paper" }, "custom"],
  ])("%s shows as %s", (_n, patch, value) => {
    expect(presetValueOf(settings(patch))).toBe(value);
  });

  it("writes the five at once for black-parchment, the theme alone for a preset, nothing for custom", () => {
    expect(presetPatch("black-parchment")).toEqual(BLACK_PARCHMENT);
    expect(presetPatch("obsidian-iris")).toEqual({ themeId: "obsidian-iris" });
    expect(presetPatch("custom")).toBeNull();
  });

  it.each([
    ["auto", true, "dark"],
    ["auto", false, "light"],
    ["quillet-night", false, "dark"],
    ["parchment-sienna", true, "light"],
  ])("theme %s with a dark system %s starts from %s", (themeId, prefersDark, mode) => {
    expect(startingPointOf(settings({ themeId }), prefersDark)).toBe(mode);
  });
});

describe("the diagnostics section", () => {
  it("shows the time of day of an entry", () => {
    expect(timeOfDay("2026-01-02T03:04:05.678Z")).toBe("03:04:05");
  });

  it("encodes the subject and body of the support mail", () => {
    const link = new URL(supportMailLink("help@example.org", "0.1.48"));
    expect(link.protocol).toBe("mailto:");
    expect(link.searchParams.get("subject")).toBe("Quillet 0.1.48 diagnostics");
    expect(link.searchParams.get("body")).toBe(
      "The diagnostics log has been copied to your clipboard — please paste it below this line, then send.\n\n----\n",
    );
  });
});
