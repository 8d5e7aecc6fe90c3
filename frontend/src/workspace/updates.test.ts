import { describe, expect, it } from "vitest";
import type { AvailableUpdate, UpdateProgress } from "../hostBridge";
import { CURRENT_CACHE_MS, INSTALL_DID_NOT_FINISH, createUpdater, type UpdateState } from "./updates";
import { failureText } from "./settings/UpdatesSection";

type Check = () => Promise<AvailableUpdate | null>;

function world(check: Check) {
  let now = 1_000_000;
  let cache: string | null = null;
  const logged: string[] = [];
  let relaunched = 0;
  let calls = 0;
  const updater = createUpdater({
    check: () => {
      calls += 1;
      return check();
    },
    relaunch: async () => void (relaunched += 1),
    now: () => now,
    readCache: () => cache,
    writeCache: (t) => void (cache = t),
    logError: (name, detail) => void logged.push(`${name}: ${detail}`),
    appVersion: "0.1.48",
  });
  const run = async () => {
    const states: UpdateState[] = [];
    const versions: string[] = [];
    const final = await updater.checkForUpdate(
      (v) => versions.push(v),
      (s) => states.push(s),
    );
    return { final, states, versions };
  };
  return {
    updater,
    run,
    later: (ms: number) => void (now += ms),
    cache: () => (cache ? JSON.parse(cache) : null),
    calls: () => calls,
    logged,
    relaunched: () => relaunched,
  };
}

const offering = (
  version: string,
  install: AvailableUpdate["downloadAndInstall"] = async () => {},
): AvailableUpdate => ({
  version,
  downloadAndInstall: install,
});

describe("checking for an update", () => {
  it("answers a second check within 30 s of a current one from the cache, and asks again after", async () => {
    const w = world(async () => null);
    expect(await w.run()).toEqual({
      final: "current",
      states: ["checking", "current"],
      versions: ["0.1.48"],
    });
    expect(w.cache()).toEqual({ checkedAt: 1_000_000, state: "current", version: "0.1.48" });
    w.later(CURRENT_CACHE_MS - 1);
    expect(await w.run()).toEqual({ final: "current", states: ["current"], versions: ["0.1.48"] });
    expect(w.calls()).toBe(1);
    w.later(1);
    await w.run();
    expect(w.calls()).toBe(2);
  });

  it("never caches an available answer: the next check asks the service", async () => {
    const w = world(async () => offering("0.2.0"));
    expect((await w.run()).states).toEqual(["checking", "available"]);
    expect(w.cache()).toMatchObject({ state: "available", version: "0.2.0" });
    await w.run();
    expect(w.calls()).toBe(2);
  });

  it.each([
    ["after a cached current answer", { checkedAt: 0, state: "current", version: "0.1.48" }],
    ["after a cached available answer", { checkedAt: 0, state: "available", version: "0.2.0" }],
    ["without a cached answer", null],
  ])("reports failed %s", async (_n, cached) => {
    let fail = false;
    const w = world(async () => {
      if (fail) throw new Error("offline");
      return cached?.state === "available" ? offering("0.2.0") : null;
    });
    if (cached) await w.run();
    w.later(CURRENT_CACHE_MS);
    fail = true;
    const r = await w.run();
    expect(r.final).toBe("failed");
    expect(r.states).toEqual(["checking", "failed"]);
  });

  it.each<[string, unknown, string[]]>([
    [
      "the host's reason",
      new Error("Updates are not set up for this build"),
      ["Updates are not set up for this build"],
    ],
    [
      "a rejection record's message",
      { code: "other", message: "release feed unreachable" },
      ["release feed unreachable"],
    ],
    ["nothing for a failure without words", { code: "other" }, []],
    ["nothing for a blank message", new Error("  "), []],
  ])("a failed check hands on %s", async (_n, failure, reasons) => {
    const w = world(async () => Promise.reject(failure));
    const heard: string[] = [];
    const final = await w.updater.checkForUpdate(
      () => {},
      () => {},
      (r) => heard.push(r),
    );
    expect(final).toBe("failed");
    expect(heard).toEqual(reasons);
  });

  it.each([
    ["Updates are not set up for this build", "Updates are not set up for this build."],
    ["No release found.", "No release found."],
  ])("the status line says %j as %j", (reason, shown) => {
    expect(failureText(reason)).toBe(shown);
  });

  it("drops the answer of a check that a newer one overtook", async () => {
    const answers: ((u: AvailableUpdate | null) => void)[] = [];
    const w = world(() => new Promise((resolve) => answers.push(resolve)));
    const first = w.run();
    const second = w.run();
    answers[1](null);
    answers[0](offering("9.9.9"));
    const [a, b] = await Promise.all([first, second]);
    expect(a.states).toEqual(["checking"]);
    expect(b.states).toEqual(["checking", "current"]);
    // The overtaken answer is not held for installing either.
    const states: UpdateState[] = [];
    await w.updater.installUpdate({ state: (s) => states.push(s), error: () => {} });
    expect(states).toEqual([]);
  });

  it("answers the start-up check without the cache, and none on failure", async () => {
    expect(await world(async () => offering("0.3.0")).updater.checkAtStartup()).toBe("0.3.0");
    expect(await world(async () => Promise.reject(new Error("x"))).updater.checkAtStartup()).toBeNull();
  });
});

describe("installing an update", () => {
  async function install(events: UpdateProgress[], outcome: "ok" | Error | "odd" = "ok") {
    const w = world(async () =>
      offering("0.2.0", async (onEvent) => {
        for (const e of events) onEvent(e);
        if (outcome === "odd") throw { unexpected: true };
        if (outcome instanceof Error) throw outcome;
      }),
    );
    await w.run();
    const states: UpdateState[] = [];
    const percents: number[] = [];
    const errors: string[] = [];
    await w.updater.installUpdate({
      state: (s) => states.push(s),
      error: (m) => errors.push(m),
      progress: (p) => percents.push(p),
    });
    return { w, states, percents, errors };
  }

  it("reports rounded progress against the content length and restarts when ready", async () => {
    const r = await install([
      { event: "Started", contentLength: 300 },
      { event: "Progress", chunkLength: 100 },
      { event: "Progress", chunkLength: 250 },
      { event: "Finished" },
    ]);
    expect(r.states).toEqual(["installing"]);
    expect(r.percents).toEqual([0, 33, 100, 100]);
    expect(r.w.relaunched()).toBe(1);
  });

  it("stays at 0% until finished when no content length came", async () => {
    const r = await install([
      { event: "Started" },
      { event: "Progress", chunkLength: 10 },
      { event: "Finished" },
    ]);
    expect(r.percents).toEqual([0, 0, 100]);
  });

  it.each([
    ["the failure's text", new Error("signature does not verify"), "signature does not verify"],
    ["a fixed text for anything else", "odd" as const, INSTALL_DID_NOT_FINISH],
  ])("reports install-failed with %s, logs it and does not restart", async (_n, outcome, message) => {
    const r = await install([{ event: "Started", contentLength: 1 }], outcome);
    expect(r.states).toEqual(["installing", "install-failed"]);
    expect(r.errors).toEqual([message]);
    expect(r.w.logged).toEqual([`update:install-failed: ${message}`]);
    expect(r.w.relaunched()).toBe(0);
  });

  it("installs a held update only once", async () => {
    const r = await install([]);
    const again: UpdateState[] = [];
    await r.w.updater.installUpdate({ state: (s) => again.push(s), error: () => {} });
    expect(again).toEqual([]);
  });
});
