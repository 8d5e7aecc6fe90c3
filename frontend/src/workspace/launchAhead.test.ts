import { describe, expect, it, vi } from "vitest";
import type { OpenDocument } from "../hostBridge";
import { deferred } from "../test/fakeHost";
import { READ_AHEAD_FRESH_MS, createLaunchAhead, type LaunchAheadDeps } from "./launchAhead";

const docOf = (path: string) => ({ path }) as OpenDocument;

function setup(answer: Promise<unknown>, read?: (path: string) => Promise<OpenDocument>) {
  let now = 1000;
  const deps: LaunchAheadDeps = {
    initialPaths: vi.fn(() => answer),
    preload: vi.fn(),
    read: vi.fn(read ?? ((path: string) => Promise.resolve(docOf(path)))),
    now: () => now,
    listenNotices: vi.fn((handler: (text: string) => void) => {
      notice = handler;
      return () => (notice = null);
    }),
  };
  let notice: ((text: string) => void) | null = null;
  return {
    ahead: createLaunchAhead(deps),
    deps,
    advance: (ms: number) => (now += ms),
    say: (text: string) => notice?.(text),
  };
}

describe("launchAhead", () => {
  it("asks for the launch paths once, and starts each one's viewer and read", async () => {
    const { ahead, deps } = setup(Promise.resolve(["/w/a.pdf", "", 7, "/w/b.txt"]));
    ahead.start();
    ahead.start();
    expect(await ahead.paths()).toEqual(["/w/a.pdf", "/w/b.txt"]);
    expect(deps.initialPaths).toHaveBeenCalledTimes(1);
    expect(vi.mocked(deps.preload).mock.calls.map(([p]) => p)).toEqual(["/w/a.pdf", "/w/b.txt"]);
    expect(vi.mocked(deps.read).mock.calls.map(([p]) => p)).toEqual(["/w/a.pdf", "/w/b.txt"]);
  });

  it("hands each read over once, and none for a path it did not read", async () => {
    const { ahead } = setup(Promise.resolve(["/w/a.txt"]));
    await ahead.paths();
    expect(await ahead.takeRead("/w/a.txt")).toEqual({ path: "/w/a.txt" });
    expect(ahead.takeRead("/w/a.txt")).toBeNull();
    expect(ahead.takeRead("/w/other.txt")).toBeNull();
  });

  // What the head start waits for: a photo's read, another file's viewer module.
  it.each([
    { case: "a photo's read is answered", paths: ["/w/a.jpg", "/w/b.txt"], on: "read", fails: false },
    { case: "a photo's read fails", paths: ["/w/a.png"], on: "read", fails: true },
    { case: "a text's viewer has loaded", paths: ["/w/a.txt", "/w/b.md"], on: "viewer", fails: false },
    { case: "a text's viewer has failed to load", paths: ["/w/a.txt"], on: "viewer", fails: true },
  ])("says the head start is made once $case, not before", async ({ paths, on, fails }) => {
    const first = deferred<OpenDocument>();
    const viewer = deferred<void>();
    const { ahead, deps } = setup(Promise.resolve(paths), (path) =>
      path === paths[0] && on === "read" ? first.promise : new Promise<OpenDocument>(() => {}),
    );
    vi.mocked(deps.preload).mockImplementation((path) =>
      path === paths[0] && on === "viewer" ? viewer.promise : undefined,
    );
    ahead.start();
    let came = false;
    void ahead.headStart().then(() => (came = true));
    await new Promise((r) => setTimeout(r, 0));
    expect(came).toBe(false);
    const waited = on === "read" ? first : viewer;
    if (fails) waited.reject(new Error("gone"));
    else if (on === "read") first.resolve(docOf(paths[0]));
    else viewer.resolve();
    await new Promise((r) => setTimeout(r, 0));
    expect(came).toBe(true);
  });

  it.each([
    { case: "there is no launch file", paths: [] as string[] },
    { case: "the first file's viewer starts nothing to wait for", paths: ["/w/a.txt", "/w/b.jpg"] },
  ])("says the head start is made once the paths are known when $case", async ({ paths }) => {
    const { ahead } = setup(Promise.resolve(paths), () => new Promise<OpenDocument>(() => {}));
    ahead.start();
    await expect(ahead.headStart()).resolves.toBeUndefined();
  });

  it("says at once that there is no head start before the launch is started", async () => {
    await expect(createLaunchAhead(setup(new Promise(() => {})).deps).headStart()).resolves.toBeUndefined();
  });

  it("lets a read go stale: an open long after the launch reads the file afresh", async () => {
    const { ahead, advance } = setup(Promise.resolve(["/w/a.txt"]));
    await ahead.paths();
    advance(READ_AHEAD_FRESH_MS + 1);
    expect(ahead.takeRead("/w/a.txt")).toBeNull();
  });

  it("keeps a failed read for the open to report, without an unhandled rejection", async () => {
    const refused = { code: "file_not_found", message: "gone" };
    const { ahead } = setup(Promise.resolve(["/w/gone.txt"]), () => Promise.reject(refused));
    await ahead.paths();
    await new Promise((r) => setTimeout(r, 0));
    await expect(ahead.takeRead("/w/gone.txt")).rejects.toBe(refused);
  });

  it("answers no paths when the host fails, and still starts once asked for them first", async () => {
    const { ahead, deps } = setup(Promise.reject(new Error("no host")));
    expect(await ahead.paths()).toEqual([]);
    ahead.start();
    expect(deps.initialPaths).toHaveBeenCalledTimes(1);
    expect(deps.read).not.toHaveBeenCalled();
  });

  it("hands its answer to start-up once; a workspace mounted again asks afresh and reads afresh", async () => {
    const answers = [["/w/a.txt"], ["/w/a.txt", "/w/a.txt"]];
    let reads = 0;
    const { ahead, deps } = setup(Promise.resolve([]), (path) =>
      Promise.resolve({ path, n: ++reads } as never),
    );
    vi.mocked(deps.initialPaths).mockImplementation(() => Promise.resolve(answers.shift()));
    ahead.start();
    expect(await ahead.paths()).toEqual(["/w/a.txt"]);
    expect(await ahead.paths()).toEqual(["/w/a.txt", "/w/a.txt"]);
    await Promise.resolve();
    expect(deps.initialPaths).toHaveBeenCalledTimes(2);
    expect(deps.read).toHaveBeenCalledTimes(2);
    expect(await ahead.takeRead("/w/a.txt")).toEqual({ path: "/w/a.txt", n: 2 });
  });

  it("keeps what the host says with an answer asked ahead for start-up, which listens itself from then on", async () => {
    let answer: (paths: unknown) => void = () => {};
    const { ahead, say } = setup(new Promise((r) => (answer = r)));
    ahead.start();
    say("Recent files will not be kept this time: the database is in use by another program.");
    answer(["/w/a.txt"]);
    expect(await ahead.paths()).toEqual(["/w/a.txt"]);
    // Said after start-up took the answer: start-up's own listener hears it, this one no longer does.
    say("later");
    expect(ahead.takeNotices()).toEqual([
      "Recent files will not be kept this time: the database is in use by another program.",
    ]);
    expect(ahead.takeNotices()).toEqual([]);
  });
});
