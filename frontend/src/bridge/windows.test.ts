import { afterEach, describe, expect, it, vi } from "vitest";
import * as bridge from "./windows";
import { installFakeHost, rejection, type FakeHost } from "../test/fakeHost";

let host: FakeHost;
afterEach(() => host?.uninstall());

describe("the window.open override", () => {
  it("sends real addresses to the system's handler and lets blank windows open", async () => {
    host = installFakeHost({ answers: { open_external: rejection("no handler") } });
    const own = vi.fn(() => null);
    window.open = own as typeof window.open;
    bridge.installWindowOpenOverride();

    expect(window.open("example.org", "_blank")).toBeNull();
    await host.settle();
    expect(host.callsOf("open_external")).toEqual([{ url: "https://example.org" }]);
    expect(own).not.toHaveBeenCalled();

    window.open("about:blank");
    window.open("");
    expect(own).toHaveBeenCalledTimes(2);

    host.setDesktop(false);
    window.open("https://x.org");
    expect(own).toHaveBeenLastCalledWith("https://x.org", undefined, undefined);
  });
});

describe("toHexColor", () => {
  it.each([
    ["#F7F3EC", "#f7f3ec"],
    [" #abc ", "#aabbcc"],
    ["rgb(247, 243, 236)", "#f7f3ec"],
    ["rgba(1,2,3,0.5)", "#010203"],
    ["rgb(300, 0, 0)", null],
    ["red", null],
    ["", null],
  ])("%s", (text, hex) => {
    expect(bridge.toHexColor(text)).toBe(hex);
  });
});
