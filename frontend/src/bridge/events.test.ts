import { afterEach, describe, expect, it, vi } from "vitest";
import * as bridge from "./events";
import { installFakeHost, type FakeHost } from "../test/fakeHost";

let host: FakeHost;
afterEach(() => host?.uninstall());

describe("host events", () => {
  it("delivers payloads until unsubscribed", () => {
    host = installFakeHost();
    const seen: string[] = [];
    const stop = bridge.listenHostEvent("file-changed", (p) => seen.push(p));
    host.emit("file-changed", "/home/u/a.md");
    host.emit("file-changed", 7); // not a path: dropped
    stop();
    host.emit("file-changed", "/home/u/b.md");
    expect(seen).toEqual(["/home/u/a.md"]);
    expect(host.listenerCount("file-changed")).toBe(0);
  });

  it.each([
    ["onContextViewSource", bridge.onContextViewSource, "quillet:context-view-source"],
    ["onContextOpenLinkTab", bridge.onContextOpenLinkTab, "quillet:context-open-link-tab"],
    ["onContextOpenLinkExternal", bridge.onContextOpenLinkExternal, "quillet:context-open-link-external"],
    ["onCloseRequested", bridge.onCloseRequested, "quillet:close-requested"],
    ["onQuitNow", bridge.onQuitNow, "quillet:quit-now"],
  ] as const)("%s calls its handler without arguments", (_, subscribe, event) => {
    host = installFakeHost();
    const handler = vi.fn();
    const stop = subscribe(handler);
    host.emit(event, "ignored");
    stop();
    host.emit(event);
    expect(handler).toHaveBeenCalledTimes(1);
    expect(handler).toHaveBeenCalledWith();
  });
});
