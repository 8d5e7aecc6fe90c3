import { readFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { bootScriptSource } from "../bootScript";
import { findRoot, pageKindFor, suppressBrowserContextMenu } from "./boot";
import { StorageKey } from "./keysAndEvents";
import { defaultSettings } from "./settings";
import { themeVariables } from "./themes";

afterEach(() => {
  localStorage.clear();
  document.documentElement.style.removeProperty("--ql-boot-bg");
});

describe("the page's entry", () => {
  it.each([
    ["", "workspace"],
    ["?quillet-print-preview", "print-preview"],
    ["?a=1&quillet-print-preview=1", "print-preview"],
    ["?print", "workspace"],
  ])("the query %j renders the %s page", (search, kind) => {
    expect(pageKindFor(search)).toBe(kind);
  });

  it("cannot start without its root element", () => {
    const doc = document.implementation.createHTMLDocument("x");
    expect(() => findRoot(doc)).toThrow("Missing #root");
    doc.body.innerHTML = '<div id="root"></div>';
    expect(findRoot(doc).id).toBe("root");
  });

  it("keeps the browser view's own context menu off the page", () => {
    suppressBrowserContextMenu();
    suppressBrowserContextMenu();
    const e = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
    document.body.dispatchEvent(e);
    expect(e.defaultPrevented).toBe(true);
  });

  it("the boot script paints the page in the last theme colour, and only in a colour", () => {
    const run = () => new Function(bootScriptSource())();
    run();
    expect(document.documentElement.style.getPropertyValue("--ql-boot-bg")).toBe("");
    localStorage.setItem(StorageKey.lastInk, "#111722");
    run();
    expect(document.documentElement.style.getPropertyValue("--ql-boot-bg")).toBe("#111722");
    localStorage.setItem(StorageKey.lastInk, "red; background: url(x)");
    document.documentElement.style.removeProperty("--ql-boot-bg");
    run();
    expect(document.documentElement.style.getPropertyValue("--ql-boot-bg")).toBe("");
  });
});

describe("the stylesheet", () => {
  const css = readFileSync(join(__dirname, "styles", "base.css"), "utf8");

  it("starts with the default theme's colours before the settings apply", () => {
    const root = /:root \{([^}]*)\}/.exec(css)![1];
    const declared = new Map(
      [...root.matchAll(/(--[a-z0-9-]+):\s*([^;]+);/g)].map((m) => [m[1], m[2].trim()]),
    );
    const colours = themeVariables(defaultSettings, false).filter(
      ([name, value]) =>
        !value.includes("font") && name.startsWith("--") && !/^--(doc|app|source)/.test(name),
    );
    expect(colours.length).toBeGreaterThan(30);
    for (const [name, value] of colours)
      expect(declared.get(name)?.toLowerCase(), name).toBe(value.toLowerCase());
  });

  it("binds every colour utility to a theme variable and offers no other palette", () => {
    const theme = /@theme inline \{([^}]*)\}/.exec(css)![1];
    expect(theme).toContain("--color-*: initial;");
    const colours = [...theme.matchAll(/--color-([a-z0-9-]+):\s*([^;]+);/g)].map((m) => [m[1], m[2]]);
    for (const [name, value] of colours)
      expect(
        /^var\(--[a-z0-9-]+\)$|^(transparent|currentColor|inherit)$/.test(value),
        `${name}: ${value}`,
      ).toBe(true);
    expect(colours.map(([n]) => n)).toEqual(
      expect.arrayContaining([
        "ink",
        "panel",
        "panel-2",
        "paper",
        "muted",
        "muted-2",
        "line",
        "copper",
        "copper-hi",
        "accent2",
        "danger",
        "danger-hi",
      ]),
    );
  });
});
