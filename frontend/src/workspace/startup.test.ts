import { afterEach, describe, expect, it, vi } from "vitest";
import { subscribeToasts } from "../chrome/toasts";
import { StorageKey } from "../keysAndEvents";
import { deferred, installFakeHost, type FakeHost } from "../test/fakeHost";
import {
  runStartup,
  storedUntitledDrafts,
  untitledNumber,
  untitledSessionText,
  type StartupDeps,
} from "./startup";

let host: FakeHost | null = null;
afterEach(() => {
  host?.uninstall();
  host = null;
  localStorage.clear();
});

function recorder(overrides: Partial<StartupDeps> = {}) {
  const log: string[] = [];
  let front: string | null = null;
  const deps: StartupDeps = {
    restoreSession: true,
    // A file opened in the foreground comes to the front, as the session's open does.
    open: async (path, options) => {
      log.push(
        `open ${path}${options?.background ? " background" : ""}${options?.deferLibraryRefresh ? " deferred" : ""}`,
      );
      if (!options?.background) front = path;
    },
    refuseUnnamable: (shown) => void log.push(`refuse ${shown}`),
    refusePath: (shown, reason) => void log.push(`refuse ${shown} ${reason}`),
    activate: (path) => {
      front = path;
      log.push(`activate ${path}`);
    },
    activePath: () => front,
    refreshLibrary: async () => void log.push("refresh library"),
    restoreUntitled: (drafts) => void log.push(`drafts ${drafts.map((d) => d.path).join(",")}`),
    restoreSetupRecovery: async () => {
      log.push("recovery");
      return null;
    },
    setRestoringSession: (on) => void log.push(`restoring ${on}`),
    markHydrated: () => void log.push("hydrated"),
    isMounted: () => true,
    ...overrides,
  };
  // The user putting a tab in front.
  const click = (path: string) => void (front = path);
  return { deps, log, click, front: () => front };
}

function toasts() {
  const seen: string[] = [];
  const stop = subscribeToasts((t) => seen.push(t.message));
  return { seen, stop };
}

describe("start-up", () => {
  it("runs its steps in order, the launch paths first and in front while the session comes back", async () => {
    host = installFakeHost({
      answers: {
        initial_open_paths: ["/w/launch.md", "/w/second.txt"],
        load_session: [["known:a", true]],
        grant_known_file_token: ({ token }: Record<string, unknown>) =>
          token === "known:a" ? "/w/a.md" : null,
      },
    });
    localStorage.setItem(
      StorageKey.sessionOpen,
      JSON.stringify(["untitled:2", "/w/x.md", "untitled:2", "untitled:5"]),
    );
    localStorage.setItem(StorageKey.sessionActive, "untitled:5");
    const { deps, log } = recorder({ arrangeTabs: (paths) => void log.push(`arrange ${paths.join(",")}`) });
    await runStartup(deps).done;
    expect(log).toEqual([
      "restoring true",
      "refresh library",
      "drafts untitled:2,untitled:5",
      "activate untitled:5",
      "open /w/launch.md",
      "open /w/second.txt",
      "open /w/a.md background deferred",
      // The session's tabs come first, the launch's after them; the session's front tab stays behind.
      "arrange /w/a.md,/w/launch.md,/w/second.txt",
      "refresh library",
      "recovery",
      "hydrated",
      "restoring false",
    ]);
  });

  it("opens the launch files before the session has answered, and a launch file in the session once, in its place", async () => {
    const session = deferred<unknown>();
    host = installFakeHost({
      answers: {
        initial_open_paths: ["/w/report.pdf", "/w/notes.txt"],
        load_session: () => session.promise,
        grant_known_file_token: ({ token }: Record<string, unknown>) => `/w/${String(token).split(":")[1]}`,
      },
    });
    const { deps, log, front } = recorder({
      preload: (path) => void log.push(`preload ${path}`),
      arrangeTabs: (paths) => void log.push(`arrange ${paths.join(",")}`),
    });
    const run = runStartup(deps);
    await host.settle();
    expect(log.filter((l) => /^(preload|open) /.test(l))).toEqual([
      "preload /w/report.pdf",
      "preload /w/notes.txt",
      "open /w/report.pdf",
      "open /w/notes.txt",
    ]);
    session.resolve([
      ["known:a.md", true],
      ["known:notes.txt", false],
      ["known:b.md", false],
    ]);
    await run.done;
    expect(log.filter((l) => /^(open|arrange) /.test(l))).toEqual([
      "open /w/report.pdf",
      "open /w/notes.txt",
      "open /w/a.md background deferred",
      "open /w/b.md background deferred",
      "arrange /w/a.md,/w/notes.txt,/w/b.md,/w/report.pdf",
    ]);
    expect(front()).toBe("/w/notes.txt");
  });

  it("after a stopped page, puts the workspace back before it opens the launch files", async () => {
    host = installFakeHost({ answers: { initial_open_paths: ["/w/l.md"] } });
    const { deps, log } = recorder({
      recovery: { reason: "crashed", record: null },
      arrangeTabs: (paths) => void log.push(`arrange ${paths.join(",")}`),
    });
    await runStartup(deps).done;
    expect(log.slice(-3)).toEqual(["hydrated", "open /w/l.md", "restoring false"]);
  });

  it("deletes the drafts of files but keeps untitled drafts and file-draft records", async () => {
    host = installFakeHost({ answers: { initial_open_paths: [], load_session: [] } });
    localStorage.setItem("ql.draft./w/a.txt", "stale");
    localStorage.setItem("ql.draft.untitled:1", "keep");
    localStorage.setItem("ql.filedraft./w/a.txt", '{"base":"a","text":"b"}');
    await runStartup(recorder().deps).done;
    expect(Object.keys(localStorage).sort()).toEqual(["ql.draft.untitled:1", "ql.filedraft./w/a.txt"]);
  });

  it("restores nine saved tabs four at a time and counts the dead ones once", async () => {
    const tokens = Array.from({ length: 9 }, (_, i) => `known:${i}`);
    const inFlight: number[] = [];
    let running = 0;
    host = installFakeHost({
      answers: {
        initial_open_paths: [],
        load_session: tokens.map((t, i) => [t, i === 6]),
        grant_known_file_token: async ({ token }: Record<string, unknown>) => {
          running += 1;
          inFlight.push(running);
          await Promise.resolve();
          running -= 1;
          const i = Number(String(token).split(":")[1]);
          return i === 2 || i === 8 ? null : `/w/${i}.md`;
        },
      },
    });
    const t = toasts();
    const { deps, log } = recorder();
    await runStartup(deps).done;
    t.stop();
    expect(Math.max(...inFlight)).toBe(4);
    expect(host.callsOf("grant_known_file_token")).toHaveLength(9);
    expect(log.filter((l) => l.startsWith("open /w/")).length).toBe(7);
    expect(log).toContain("activate /w/6.md");
    expect(t.seen).toEqual(["2 session file(s) not found"]);
  });

  it("puts restored tabs back in the session's order, however their reads finish", async () => {
    host = installFakeHost({
      answers: {
        initial_open_paths: [],
        load_session: [0, 1, 2].map((i) => [`known:${i}`, false]),
        grant_known_file_token: ({ token }: Record<string, unknown>) =>
          `/w/${String(token).split(":")[1]}.md`,
      },
    });
    const opened: string[] = [];
    const arranged: string[][] = [];
    // The first read is the slowest, so its tab opens last.
    const { deps } = recorder({
      open: async (path) => {
        for (let i = path.endsWith("0.md") ? 5 : 0; i > 0; i--) await Promise.resolve();
        opened.push(path);
      },
      arrangeTabs: (paths) => void arranged.push([...paths]),
    });
    await runStartup(deps).done;
    expect(opened).toEqual(["/w/1.md", "/w/2.md", "/w/0.md"]);
    expect(arranged).toEqual([["/w/0.md", "/w/1.md", "/w/2.md"]]);
  });

  it("leaves in front a tab the user picked while the session was still coming back", async () => {
    const reached = deferred<void>();
    const last = deferred<string>();
    host = installFakeHost({
      answers: {
        initial_open_paths: [],
        load_session: [0, 1, 2, 3, 4].map((i) => [`known:${i}`, i === 4]),
        grant_known_file_token: ({ token }: Record<string, unknown>) => {
          if (token !== "known:4") return `/w/${String(token).slice(6)}.md`;
          reached.resolve();
          return last.promise;
        },
      },
    });
    const { deps, log, click, front } = recorder();
    const s = runStartup(deps);
    await reached.promise;
    click("/w/1.md");
    last.resolve("/w/4.md");
    await s.done;
    expect(log).toContain("open /w/4.md background deferred");
    expect(log.filter((l) => l.startsWith("activate"))).toEqual([]);
    expect(front()).toBe("/w/1.md");
  });

  it("with the session setting off restores drafts only and activates the first", async () => {
    host = installFakeHost({ answers: { initial_open_paths: [] } });
    localStorage.setItem(StorageKey.sessionOpen, JSON.stringify(["untitled:3", "untitled:4"]));
    const { deps, log } = recorder({ restoreSession: false });
    await runStartup(deps).done;
    expect(host.callNames()).not.toContain("load_session");
    expect(log).toContain("activate untitled:3");
  });

  it("goes on when the session cannot be loaded, and activates what the recovery snapshot answers", async () => {
    host = installFakeHost({ answers: { initial_open_paths: [] } });
    host.reject("load_session", { code: "persistence", message: "db locked" });
    const { deps, log } = recorder({ restoreSetupRecovery: async () => "/w/recovered.md" });
    await runStartup(deps).done;
    expect(log.slice(-3)).toEqual(["activate /w/recovered.md", "hydrated", "restoring false"]);
  });

  it("keeps a launch file in front over the session's front tab and the recovery snapshot's", async () => {
    host = installFakeHost({
      answers: {
        initial_open_paths: ["/w/l.md"],
        load_session: [["known:a", true]],
        grant_known_file_token: () => "/w/a.md",
      },
    });
    const { deps, log, front } = recorder({ restoreSetupRecovery: async () => "/w/recovered.md" });
    await runStartup(deps).done;
    expect(front()).toBe("/w/l.md");
    expect(log.filter((l) => l.startsWith("activate "))).toEqual([]);
  });

  it("opens files handed over by later launches, until stopped", async () => {
    host = installFakeHost({ answers: { initial_open_paths: [], load_session: [] } });
    const { deps, log } = recorder();
    const s = runStartup(deps);
    await s.done;
    host.emit("open-file", "/w/dropped.pdf");
    host.emit("open-name-refused", "/w/caf\uFFFD.md");
    host.emit("open-path-refused", { path: "/w/docs", reason: "is a folder, not a file" });
    // A payload of another shape is not a refusal to report.
    host.emit("open-path-refused", "/w/docs");
    host.emit("open-path-refused", { path: "/w/x" });
    s.stop();
    host.emit("open-file", "/w/late.pdf");
    host.emit("open-name-refused", "/w/late\uFFFD.md");
    host.emit("open-path-refused", { path: "/w/late", reason: "does not exist" });
    expect(log.filter((l) => /^(open|refuse) /.test(l))).toEqual([
      "open /w/dropped.pdf",
      "refuse /w/caf\uFFFD.md",
      "refuse /w/docs is a folder, not a file",
    ]);
    expect(host.listenerCount("open-file")).toBe(0);
    expect(host.listenerCount("open-name-refused")).toBe(0);
    expect(host.listenerCount("open-path-refused")).toBe(0);
  });

  it("after a stopped page, puts the workspace back from the live record and holds the runaway document", async () => {
    host = installFakeHost({ answers: { initial_open_paths: [], load_session: [["/w/stale.md", true]] } });
    const laid: string[] = [];
    const actions: { label: string; run: () => void }[] = [];
    const stopToasts = subscribeToasts((t) => t.action && actions.push(t.action));
    const entry = (path: string, text: string) => ({
      document: { path, displayName: path.slice(3), format: "txt" as const, content: "" },
      editedText: text,
    });
    const { deps, log } = recorder({
      recovery: {
        reason: "stopped",
        record: {
          version: 1,
          activePath: "/w/loop.html",
          tabs: [
            { path: "/w/a.txt" },
            { path: "/w/loop.html" },
            { path: "/w/b.pdf" },
            { path: "web:https://x.test/", url: "https://x.test/" },
          ],
          snapshot: {
            version: 1,
            activePath: null,
            documents: [entry("/w/a.txt", "typed"), entry("/w/loop.html", "mine")],
          },
        },
      },
      layRecoverySnapshot: (snap) => {
        laid.push(...snap.documents.map((d) => `${d.document.path}=${d.editedText}`));
        return snap.activePath;
      },
      openLiveUrl: (url, options) => void log.push(`live ${url}${options?.background ? " background" : ""}`),
      arrangeTabs: (paths) => void log.push(`arrange ${paths.join(",")}`),
    });
    await runStartup(deps).done;
    stopToasts();
    // Not the stored session: the record's tabs, without the document that was in front.
    expect(log.filter((l) => /^(open|live|arrange|activate) /.test(l))).toEqual([
      "open /w/b.pdf background deferred",
      "live https://x.test/ background",
      "arrange /w/a.txt,/w/b.pdf,web:https://x.test/",
      "activate /w/a.txt",
    ]);
    expect(laid).toEqual(["/w/a.txt=typed"]);
    expect(actions.map((a) => a.label)).toEqual(["Open loop.html again"]);
    actions[0].run();
    expect(laid).toEqual(["/w/a.txt=typed", "/w/loop.html=mine"]);
    expect(log.at(-1)).toBe("activate /w/loop.html");
  });

  it("after a run that ended while its page did not answer, restores the session without the front document", async () => {
    host = installFakeHost({
      answers: {
        initial_open_paths: [],
        load_session: [
          ["t-a", false],
          ["t-loop", true],
        ],
        grant_known_file_token: ({ token }: Record<string, unknown>) =>
          token === "t-a" ? "/w/a.md" : "/w/loop.html",
      },
    });
    const actions: { label: string; run: () => void }[] = [];
    const messages: string[] = [];
    const stopToasts = subscribeToasts((t) => {
      messages.push(t.message);
      if (t.action) actions.push(t.action);
    });
    const { deps, log } = recorder({
      recovery: {
        reason: "hung",
        record: {
          version: 1,
          activePath: "/w/loop.html",
          tabs: [{ path: "/w/a.md" }, { path: "/w/loop.html" }],
          snapshot: { version: 1, activePath: null, documents: [] },
        },
      },
    });
    await runStartup(deps).done;
    stopToasts();
    expect(log.filter((l) => l.startsWith("open "))).toEqual(["open /w/a.md background deferred"]);
    expect(messages).toContain(
      "loop.html kept the window from responding when Quillet last ran, so it was not opened again.",
    );
    actions[0].run();
    await Promise.resolve();
    expect(log.at(-1)).toBe("open /w/loop.html");
  });

  it("shows the host's storage notice once it comes, and keeps it in view", async () => {
    host = installFakeHost({ answers: { initial_open_paths: [], load_session: [] } });
    const seen: string[] = [];
    const stopToasts = subscribeToasts((t) =>
      seen.push(`${t.kind}${t.sticky ? " sticky" : ""}: ${t.message}`),
    );
    const { deps } = recorder();
    const s = runStartup(deps);
    await s.done;
    host.emit("storage-notice", "Recent files will not be kept this time: the database file is read-only.");
    s.stop();
    stopToasts();
    expect(seen).toEqual([
      "error sticky: Recent files will not be kept this time: the database file is read-only.",
    ]);
    expect(host.listenerCount("storage-notice")).toBe(0);
  });

  it("shows the storage notice said with launch paths asked before start-up listened", async () => {
    host = installFakeHost({ answers: { load_session: [] } });
    const seen: string[] = [];
    const stopToasts = subscribeToasts((t) => seen.push(t.message));
    const { deps } = recorder();
    const s = runStartup({
      ...deps,
      launchPaths: () => Promise.resolve([]),
      launchNotices: () => ["Recent files will not be kept this time: the database file is read-only."],
    });
    await s.done;
    s.stop();
    stopToasts();
    expect(seen).toEqual(["Recent files will not be kept this time: the database file is read-only."]);
  });

  it("opens files handed over together in the order they came, however long each read takes", async () => {
    host = installFakeHost({ answers: { initial_open_paths: [], load_session: [] } });
    const reads = new Map(["/w/big.pdf", "/w/small.txt", "/w/last.md"].map((p) => [p, deferred<void>()]));
    const tabs: string[] = [];
    const { deps, log } = recorder({
      open: async (path) => {
        log.push(`open ${path}`);
        await reads.get(path)!.promise;
        tabs.push(path);
      },
    });
    const s = runStartup(deps);
    await s.done;
    for (const path of reads.keys()) host.emit("open-file", path);
    // The later reads would finish first.
    reads.get("/w/last.md")!.resolve();
    reads.get("/w/small.txt")!.resolve();
    await Promise.resolve();
    expect(log.filter((l) => l.startsWith("open "))).toEqual(["open /w/big.pdf"]);
    reads.get("/w/big.pdf")!.resolve();
    await vi.waitFor(() => expect(tabs).toHaveLength(3));
    expect(tabs).toEqual(["/w/big.pdf", "/w/small.txt", "/w/last.md"]);
    s.stop();
  });

  it("stops quietly when the workspace goes away meanwhile", async () => {
    const session = deferred<unknown>();
    host = installFakeHost({
      answers: { initial_open_paths: ["/w/l.md"], load_session: () => session.promise },
    });
    let mounted = true;
    const { deps, log } = recorder({ isMounted: () => mounted });
    const s = runStartup(deps);
    mounted = false;
    session.resolve([]);
    await s.done;
    expect(log).not.toContain("hydrated");
    expect(log).not.toContain("restoring false");
  });

  it.each([
    [
      "the old form: bare paths are plain text",
      '["untitled:7","/x","untitled:7",3]',
      [{ path: "untitled:7", format: "txt" }],
    ],
    [
      "a Markdown draft keeps its format",
      '[{"path":"untitled:2","format":"md"},{"path":"untitled:3","format":"txt"}]',
      [
        { path: "untitled:2", format: "md" },
        { path: "untitled:3", format: "txt" },
      ],
    ],
    ["a Word document has no draft to come back from", '[{"path":"untitled:4","format":"docx"}]', []],
    ["unreadable text", "{bad", []],
    ["not a list", '{"path":"untitled:1"}', []],
  ])("reads the stored untitled drafts: %s", (_n, text, drafts) => {
    expect(storedUntitledDrafts(text)).toEqual(drafts);
  });

  it("writes every untitled text document with its format, and no Word document", () => {
    const docs = [
      { path: "untitled:1", format: "md" as const },
      { path: "/w/a.txt", format: "txt" as const },
      { path: "untitled:2", format: "docx" as const },
      { path: "untitled:3", format: "txt" as const },
    ];
    const text = untitledSessionText(docs);
    expect(storedUntitledDrafts(text)).toEqual([
      { path: "untitled:1", format: "md" },
      { path: "untitled:3", format: "txt" },
    ]);
  });

  it("reads the numbers of untitled paths", () => {
    expect(untitledNumber("untitled:12")).toBe(12);
    expect(untitledNumber("untitled:3:copy")).toBe(3);
    expect(untitledNumber("/w/untitled:3")).toBeNull();
  });
});
