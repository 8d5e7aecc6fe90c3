import { beforeEach, describe, expect, it, vi } from "vitest";
import { defaultSettings, type Settings } from "./settings";
import * as t from "./themes";

const settings = (over: Partial<Settings> = {}): Settings => ({ ...defaultSettings, ...over });
const vars = (s: Settings, dark = false) => new Map(t.themeVariables(s, dark));

describe("colour helpers", () => {
  it.each([
    ["#5EC8C8", 0.1, "#78e2e2"],
    ["217a7a", -0.1, "#086161"],
    ["  #FFFFFF ", 0.1, "#ffffff"],
    ["#000000", -0.5, "#000000"],
    ["rgba(1, 2, 3, 0.5)", 0.1, "rgba(1, 2, 3, 0.5)"],
    ["#abc", 0.1, "#abc"],
  ])("shadeColor(%s, %s)", (colour, fraction, out) => {
    expect(t.shadeColor(colour, fraction)).toBe(out);
  });

  it.each([
    ["#F7F3EC", "247 243 236"],
    ["0c6aa5", "12 106 165"],
    ["rgba(247, 243, 236, 0.16)", "247 243 236"],
    ["rgb(1,2,3)", "1 2 3"],
    ["color-mix(in srgb, red 90%, transparent)", "0 0 0"],
    ["", "0 0 0"],
  ])("toRgbTriplet(%s)", (colour, triplet) => {
    expect(t.toRgbTriplet(colour)).toBe(triplet);
  });

  it.each([
    ["inter", "'Inter', system-ui, sans-serif"],
    ["spline-sans-mono", "'Spline Sans Mono', ui-monospace, monospace"],
    ["Consolas", '"Consolas", system-ui, sans-serif'],
  ])("fontStack(%s)", (family, stack) => {
    expect(t.fontStack(family)).toBe(stack);
  });
});

describe("resolving themes and accents", () => {
  it("falls back to the first theme for an unknown id", () => {
    expect(t.getTheme("nope").id).toBe("quillet-night");
  });

  it("auto follows the system's preference; per-area ids win", () => {
    const auto = settings({ themeId: "auto" });
    expect(t.resolveBodyTheme(auto, true).id).toBe("quillet-night");
    expect(t.resolveBodyTheme(auto, false).id).toBe("quillet-paper");
    const mixed = settings({ themeId: "auto", shellThemeId: "black-grey", bodyThemeId: "parchment-sienna" });
    expect(t.resolveShellTheme(mixed, true).id).toBe("black-grey");
    expect(t.resolveBodyTheme(mixed, true).id).toBe("parchment-sienna");
  });

  it("an accent id wins over a custom colour, which wins over the theme", () => {
    expect(
      t.resolveAccents(settings({ primaryAccentId: "teal", customPrimary: "#123456" }), false).primary,
    ).toBe("#217A7A");
    expect(t.resolveAccents(settings({ customSecondary: "#123456" }), false).secondary).toBe("#123456");
    expect(t.resolveAccents(settings({ primaryAccentId: "unknown" }), false).primary).toBe("#0C6AA5");
  });
});

describe("themeVariables", () => {
  it("teal under a dark body lightens the strong primary, under a light one darkens it", () => {
    const dark = vars(settings({ themeId: "quillet-night", primaryAccentId: "teal" }));
    expect(dark.get("--copper")).toBe("#5EC8C8");
    expect(dark.get("--copper-hi")).toBe(t.shadeColor("#5EC8C8", 0.1));
    const light = vars(settings({ primaryAccentId: "teal" }));
    expect(light.get("--copper")).toBe("#217A7A");
    expect(light.get("--copper-hi")).toBe(t.shadeColor("#217A7A", -0.1));
  });

  it("without an accent the strong primary is the theme's own", () => {
    expect(vars(settings()).get("--copper-hi")).toBe("#095785");
  });

  it("gives every colour but the three rules an -rgb companion right after it", () => {
    const list = t.themeVariables(settings(), false);
    const names = list.map(([n]) => n);
    expect(names.slice(0, 4)).toEqual(["--ink", "--ink-rgb", "--reader-surface", "--reader-surface-rgb"]);
    expect(names).not.toContain("--line-rgb");
    expect(names).not.toContain("--reader-line-rgb");
    expect(names).not.toContain("--chrome-line-rgb");
    expect(names[names.indexOf("--chrome-hover") + 1]).toBe("--chrome-hover-rgb");
    expect(new Map(list).get("--copper-hi-rgb")).toBe("9 87 133");
  });

  it("carries the typography and contrast", () => {
    const v = vars(
      settings({ fontFamily: "Consolas", fontSizePx: 18, sourceFontSizePx: 13, lineHeight: 1.5 }),
    );
    expect(v.get("--app-font")).toBe('"Consolas", system-ui, sans-serif');
    expect(v.get("--doc-font")).toBe('"Sentient", Georgia, serif');
    expect(v.get("--doc-size")).toBe("18px");
    expect(v.get("--source-size")).toBe("13px");
    expect(v.get("--doc-leading")).toBe("1.5");
    expect(v.get("--doc-fg")).toBe("color-mix(in srgb, #211C18 90%, transparent)");
    expect(vars(settings({ contrast: "high" })).get("--doc-fg")).toBe("#211C18");
  });
});

describe("applyTheme", () => {
  beforeEach(() => localStorage.clear());

  it("sets every property once, then only those that change", () => {
    const root = document.createElement("div");
    const set = vi.spyOn(root.style, "setProperty");
    t.applyTheme(settings(), root, false);
    const first = set.mock.calls.length;
    expect(first).toBe(t.themeVariables(settings(), false).length);
    expect(root.getAttribute("data-theme")).toBe("light");
    expect(root.style.getPropertyValue("--ink")).toBe("#F7F3EC");
    expect(localStorage.getItem("ql.lastInk")).toBe("#F7F3EC");

    set.mockClear();
    t.applyTheme(settings({ fontSizePx: 20 }), root, false);
    expect(set.mock.calls).toEqual([["--doc-size", "20px"]]);

    t.applyTheme(settings({ themeId: "quillet-night" }), root, false);
    expect(root.getAttribute("data-theme")).toBe("dark");
    expect(localStorage.getItem("ql.lastInk")).toBe("#111722");
  });
});
