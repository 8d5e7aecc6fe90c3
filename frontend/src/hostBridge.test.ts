import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import * as bridge from "./hostBridge";
import { documentAnswer as doc, installFakeHost, rejection, type FakeHost } from "./test/fakeHost";

let host: FakeHost;
afterEach(() => host?.uninstall());

describe("normalizeError", () => {
  it.each<[string, unknown, bridge.HostError]>([
    [
      "the host's record",
      { code: "broker_denied", message: "path is not authorized" },
      { code: "broker_denied", message: "path is not authorized" },
    ],
    [
      "a plain text",
      "clear diagnostic logs: denied",
      { code: "unknown", message: "clear diagnostic logs: denied" },
    ],
    [
      "the shell's unknown-command text",
      "Command nope not found",
      { code: "unknown", message: "Command nope not found" },
    ],
    ["an Error", new TypeError("boom"), { code: "unknown", message: "boom" }],
    ["a record without a code", { message: "half" }, { code: "unknown", message: "half" }],
    ["a record whose code is not text", { code: 3, message: "m" }, { code: "unknown", message: "m" }],
    ["another record", { a: 1 }, { code: "unknown", message: '{"a":1}' }],
    ["a number", 42, { code: "unknown", message: "42" }],
    ["null", null, { code: "unknown", message: "null" }],
    ["undefined", undefined, { code: "unknown", message: "undefined" }],
  ])("%s", (_, value, expected) => {
    expect(bridge.normalizeError(value)).toEqual(expected);
  });

  it("is idempotent", () => {
    const once = bridge.normalizeError("x");
    expect(bridge.normalizeError(once)).toEqual(once);
  });
});

describe("host rejections reach callers in one shape", () => {
  it.each<[string, unknown, bridge.HostError]>([
    ["error record", { code: "io", message: "disk full" }, { code: "io", message: "disk full" }],
    [
      "plain text",
      "invalid args `path` for command `write_document`: missing",
      { code: "unknown", message: "invalid args `path` for command `write_document`: missing" },
    ],
    ["thrown Error", new Error("channel closed"), { code: "unknown", message: "channel closed" }],
  ])("%s", async (_, value, expected) => {
    host = installFakeHost({ answers: { write_document: rejection(value) } });
    await expect(bridge.writeDocument("/a.txt", "x")).rejects.toEqual(expected);
  });

  it("an unknown command rejects with the shell's text", async () => {
    host = installFakeHost();
    await expect(bridge.invokeCommand("read_document", { path: "/x" })).rejects.toEqual({
      code: "unknown",
      message: "Command read_document not found",
    });
  });
});

describe("wrappers send the host's argument keys", () => {
  const bytes = new Uint8Array([104, 105]);
  it.each<[string, () => Promise<unknown>, string, Record<string, unknown>, unknown]>([
    ["readDocument", () => bridge.readDocument("/a.md"), "read_document", { path: "/a.md" }, doc()],
    [
      "getFileFingerprint",
      () => bridge.getFileFingerprint("/a"),
      "file_fingerprint",
      { path: "/a" },
      { mtime_ms: 1, size: 2 },
    ],
    [
      "readRelativeAsset without root",
      () => bridge.readRelativeAsset("/d.html", "i.png"),
      "read_relative_asset",
      { docPath: "/d.html", rel: "i.png" },
      null,
    ],
    [
      "readRelativeScript with root",
      () => bridge.readRelativeScript("/d.html", "a.js", "/"),
      "read_relative_script",
      { docPath: "/d.html", rel: "a.js", rootPath: "/" },
      "",
    ],
    [
      "grantRelativeFile",
      () => bridge.grantRelativeFile("/d.md", "b.md"),
      "grant_relative_file",
      { docPath: "/d.md", rel: "b.md" },
      "/b.md",
    ],
    [
      "listSiblingImages",
      () => bridge.listSiblingImages("/p/a.png"),
      "list_sibling_images",
      { path: "/p/a.png" },
      [],
    ],
    ["watchFiles", () => bridge.watchFiles(["/a", "/b"]), "watch_files", { paths: ["/a", "/b"] }, null],
    ["revokePath", () => bridge.revokePath("/a"), "revoke_path", { path: "/a" }, null],
    [
      "writeDocument keeps out an absent encoding",
      () => bridge.writeDocument("/a.txt", "hi"),
      "write_document",
      { path: "/a.txt", content: "hi" },
      "UTF-8",
    ],
    [
      "writeDocument with an encoding",
      () => bridge.writeDocument("/a.txt", "hi", "windows-1252"),
      "write_document",
      { path: "/a.txt", content: "hi", encoding: "windows-1252" },
      "windows-1252",
    ],
    [
      "writeDocumentBase64",
      () => bridge.writeDocumentBase64("/a.png", bytes),
      "write_document_base64",
      { path: "/a.png", contentBase64: "aGk=" },
      null,
    ],
    [
      "openExternal adds a scheme",
      () => bridge.openExternal("example.org"),
      "open_external",
      { url: "https://example.org" },
      null,
    ],
    [
      "editImageExternal",
      () => bridge.editImageExternal("/a.png"),
      "edit_image_external",
      { path: "/a.png" },
      null,
    ],
    [
      "revealInFileExplorer",
      () => bridge.revealInFileExplorer("/a"),
      "reveal_in_file_explorer",
      { path: "/a" },
      null,
    ],
    [
      "setWindowCollapsed",
      () => bridge.setWindowCollapsed(true),
      "set_window_collapsed",
      { collapsed: true },
      null,
    ],
    ["saveSession", () => bridge.saveSession([["/a", true]]), "save_session", { tabs: [["/a", true]] }, null],
    [
      "saveSetupRecovery",
      () => bridge.saveSetupRecovery("{}"),
      "save_setup_recovery",
      { snapshot: "{}" },
      null,
    ],
    ["getSetting", () => bridge.getSetting("k"), "settings_get", { key: "k" }, null],
    ["setSetting", () => bridge.setSetting("k", "v"), "settings_set", { key: "k", value: "v" }, null],
    [
      "saveFileDialog",
      () => bridge.saveFileDialog("a.md", "md"),
      "save_file_dialog",
      { defaultName: "a.md", format: "md" },
      null,
    ],
    [
      "grantKnownFileToken",
      () => bridge.grantKnownFileToken("known:ab"),
      "grant_known_file_token",
      { token: "known:ab" },
      "/a",
    ],
    [
      "openLinkedDocument without a source",
      () => bridge.openLinkedDocument("b.md"),
      "open_linked_document",
      { target: "b.md", from: null },
      "/b.md",
    ],
    [
      "openLinkedDocument from a document",
      () => bridge.openLinkedDocument("b.md", "/a.md"),
      "open_linked_document",
      { target: "b.md", from: "/a.md" },
      "/b.md",
    ],
    [
      "regrantSavedTarget",
      () => bridge.regrantSavedTarget("/a"),
      "regrant_saved_target",
      { path: "/a" },
      "/a",
    ],
    ["listRecent", () => bridge.listRecent(20), "list_recent", { limit: 20 }, []],
    [
      "recordRecent",
      () => bridge.recordRecent("/a.md", "a.md", "md"),
      "record_recent",
      { path: "/a.md", displayName: "a.md", format: "md" },
      null,
    ],
    [
      "togglePin",
      () => bridge.togglePin("/a.md", "a.md", "md"),
      "toggle_pin",
      { path: "/a.md", displayName: "a.md", format: "md" },
      true,
    ],
    ["isPinnedPath", () => bridge.isPinnedPath("/a.md"), "is_pinned_path", { path: "/a.md" }, false],
    [
      "saveViewState",
      () => bridge.saveViewState("/a.md", "source"),
      "save_view_state",
      { path: "/a.md", lastView: "source", viewMeta: null },
      null,
    ],
    [
      "openPrintPreviewWindow",
      () => bridge.openPrintPreviewWindow({ html: "<p>", shadowHtml: null }),
      "open_print_preview_window",
      { payload: { html: "<p>", shadowHtml: null } },
      true,
    ],
    [
      "setWindowBackgroundColor",
      () => bridge.setWindowBackgroundColor("#F7F3EC"),
      "shell:window.setBackgroundColor",
      { color: "#f7f3ec" },
      null,
    ],
    [
      "setCloseInterception",
      () => bridge.setCloseInterception(true),
      "shell:window.interceptClose",
      { enabled: true },
      null,
    ],
    ["startWindowDrag to move", () => bridge.startWindowDrag(), "shell:window.startDrag", {}, null],
    [
      "startWindowDrag from an edge",
      () => bridge.startWindowDrag("se"),
      "shell:window.startDrag",
      { edge: "se" },
      null,
    ],
  ])("%s", async (_, call, name, args, answer) => {
    host = installFakeHost({ answers: { [name]: answer } });
    await call();
    expect(host.calls).toEqual([{ name, args }]);
  });
});

describe("what wrappers make of a failure", () => {
  const failure = { code: "other", message: "no" };
  it.each<[string, () => Promise<unknown>, string, unknown]>([
    ["getFileFingerprint", () => bridge.getFileFingerprint("/a"), "file_fingerprint", null],
    ["readRelativeAsset", () => bridge.readRelativeAsset("/a", "b"), "read_relative_asset", null],
    ["readRelativeScript", () => bridge.readRelativeScript("/a", "b"), "read_relative_script", null],
    ["grantRelativeFile", () => bridge.grantRelativeFile("/a", "b"), "grant_relative_file", null],
    ["listSiblingImages", () => bridge.listSiblingImages("/a"), "list_sibling_images", []],
    ["revokePath", () => bridge.revokePath("/a"), "revoke_path", undefined],
    ["openDevtools", () => bridge.openDevtools(), "open_devtools", undefined],
    [
      "readClipboardContent",
      () => bridge.readClipboardContent(),
      "read_clipboard_content",
      { kind: "empty" },
    ],
    ["printCurrentWebview", () => bridge.printCurrentWebview(), "print_current_webview", false],
    ["setWindowCollapsed", () => bridge.setWindowCollapsed(false), "set_window_collapsed", undefined],
    ["getSetting", () => bridge.getSetting("k"), "settings_get", null],
    ["setSetting", () => bridge.setSetting("k", "v"), "settings_set", undefined],
    ["isSetupRestoreActive", () => bridge.isSetupRestoreActive(), "is_setup_restore_active", false],
    ["showWindow", () => bridge.showWindow(), "shell:window.show", undefined],
    ["isWindowMaximized", () => bridge.isWindowMaximized(), "shell:window.isMaximized", false],
  ])("%s answers its neutral value", async (_, call, name, value) => {
    host = installFakeHost({ answers: { [name]: rejection(failure) } });
    await expect(call()).resolves.toEqual(value);
  });

  it.each<[string, () => Promise<unknown>, string]>([
    ["openFileDialog", () => bridge.openFileDialog(), "open_file_dialog"],
    ["getInitialOpenPaths", () => bridge.getInitialOpenPaths(), "initial_open_paths"],
    ["watchFiles", () => bridge.watchFiles([]), "watch_files"],
    [
      "writeDocumentBase64",
      () => bridge.writeDocumentBase64("/a", new Uint8Array()),
      "write_document_base64",
    ],
    ["openExternal", () => bridge.openExternal("https://x"), "open_external"],
    ["editImageExternal", () => bridge.editImageExternal("/a"), "edit_image_external"],
    ["revealInFileExplorer", () => bridge.revealInFileExplorer("/a"), "reveal_in_file_explorer"],
    ["listSystemFonts", () => bridge.listSystemFonts(), "list_system_fonts"],
    ["saveSession", () => bridge.saveSession([]), "save_session"],
    ["loadSession", () => bridge.loadSession(), "load_session"],
    ["clearSession", () => bridge.clearSession(), "clear_session"],
    ["saveSetupRecovery", () => bridge.saveSetupRecovery("{}"), "save_setup_recovery"],
    ["loadSetupRecovery", () => bridge.loadSetupRecovery(), "load_setup_recovery"],
    ["clearSetupRecovery", () => bridge.clearSetupRecovery(), "clear_setup_recovery"],
    ["saveFileDialog", () => bridge.saveFileDialog(), "save_file_dialog"],
    ["grantKnownFileToken", () => bridge.grantKnownFileToken("t"), "grant_known_file_token"],
    ["openLinkedDocument", () => bridge.openLinkedDocument("t"), "open_linked_document"],
    ["regrantSavedTarget", () => bridge.regrantSavedTarget("/a"), "regrant_saved_target"],
    ["listRecent", () => bridge.listRecent(), "list_recent"],
    ["togglePin", () => bridge.togglePin("/a", "a", "txt"), "toggle_pin"],
  ])("%s passes the rejection on", async (_, call, name) => {
    host = installFakeHost({ answers: { [name]: rejection(failure) } });
    await expect(call()).rejects.toEqual(failure);
  });

  it("fetchSetting tells a failed read apart from no copy", async () => {
    host = installFakeHost({ answers: { settings_get: rejection("database is locked") } });
    await expect(bridge.fetchSetting("k")).resolves.toEqual({
      kind: "failed",
      error: { code: "unknown", message: "database is locked" },
    });
    host.answer("settings_get", null);
    await expect(bridge.fetchSetting("k")).resolves.toEqual({ kind: "absent" });
    host.answer("settings_get", "");
    await expect(bridge.fetchSetting("k")).resolves.toEqual({ kind: "value", value: "" });
  });
});

describe("outside the desktop host", () => {
  beforeEach(() => {
    host = installFakeHost({ desktop: false });
  });

  it.each<[string, () => Promise<unknown>, unknown]>([
    ["getFileFingerprint", () => bridge.getFileFingerprint("/a"), null],
    ["getInitialOpenPaths", () => bridge.getInitialOpenPaths(), []],
    ["readRelativeAsset", () => bridge.readRelativeAsset("/a", "b"), null],
    ["readRelativeScript", () => bridge.readRelativeScript("/a", "b"), null],
    ["grantRelativeFile", () => bridge.grantRelativeFile("/a", "b"), null],
    ["listSiblingImages", () => bridge.listSiblingImages("/a"), []],
    ["watchFiles", () => bridge.watchFiles(["/a"]), undefined],
    ["revokePath", () => bridge.revokePath("/a"), undefined],
    ["editImageExternal", () => bridge.editImageExternal("/a"), undefined],
    ["openDevtools", () => bridge.openDevtools(), undefined],
    ["revealInFileExplorer", () => bridge.revealInFileExplorer("/a"), undefined],
    ["readClipboardContent", () => bridge.readClipboardContent(), { kind: "empty" }],
    ["printCurrentWebview", () => bridge.printCurrentWebview(), false],
    ["setWindowCollapsed", () => bridge.setWindowCollapsed(true), undefined],
    ["listSystemFonts", () => bridge.listSystemFonts(), []],
    ["saveSession", () => bridge.saveSession([]), undefined],
    ["loadSession", () => bridge.loadSession(), []],
    ["clearSession", () => bridge.clearSession(), undefined],
    ["saveSetupRecovery", () => bridge.saveSetupRecovery("{}"), undefined],
    ["loadSetupRecovery", () => bridge.loadSetupRecovery(), null],
    ["clearSetupRecovery", () => bridge.clearSetupRecovery(), undefined],
    ["getSetting", () => bridge.getSetting("k"), null],
    ["fetchSetting", () => bridge.fetchSetting("k"), { kind: "absent" }],
    ["setSetting", () => bridge.setSetting("k", "v"), undefined],
    ["saveFileDialog", () => bridge.saveFileDialog("a", "md"), null],
    ["grantKnownFileToken", () => bridge.grantKnownFileToken("t"), null],
    ["openLinkedDocument", () => bridge.openLinkedDocument("t"), null],
    ["regrantSavedTarget", () => bridge.regrantSavedTarget("/a"), null],
    ["isSetupRestoreActive", () => bridge.isSetupRestoreActive(), false],
    ["listRecent", () => bridge.listRecent(), []],
    ["recordRecent", () => bridge.recordRecent("/a", "a", "txt"), undefined],
    ["clearRecent", () => bridge.clearRecent(), undefined],
    ["togglePin", () => bridge.togglePin("/a", "a", "txt"), false],
    ["isPinnedPath", () => bridge.isPinnedPath("/a"), false],
    ["saveViewState", () => bridge.saveViewState("/a", "preview"), undefined],
    ["openPrintPreviewWindow", () => bridge.openPrintPreviewWindow({ html: "", shadowHtml: null }), false],
    ["takePrintPreviewPayload", () => bridge.takePrintPreviewPayload(), null],
    ["showWindow", () => bridge.showWindow(), undefined],
    ["destroyWindow", () => bridge.destroyWindow(), undefined],
    ["isWindowMaximized", () => bridge.isWindowMaximized(), false],
    ["checkForUpdateService", () => bridge.checkForUpdateService(), null],
    ["relaunchApp", () => bridge.relaunchApp(), undefined],
  ])("%s answers its neutral value and sends nothing", async (_, call, value) => {
    await expect(call()).resolves.toEqual(value);
    expect(host.calls).toEqual([]);
  });

  it("openFileDialog answers null with a warning", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    await expect(bridge.openFileDialog()).resolves.toBeNull();
    expect(warn).toHaveBeenCalledOnce();
    warn.mockRestore();
  });

  it.each([
    ["writeDocument", () => bridge.writeDocument("/a", "x")],
    ["writeDocumentBase64", () => bridge.writeDocumentBase64("/a", new Uint8Array([1]))],
  ])("%s refuses", async (_, call) => {
    await expect(call()).rejects.toEqual({ code: "unknown", message: "Saving requires the desktop app." });
    expect(host.calls).toEqual([]);
  });

  it("readDocument answers a placeholder from the path", async () => {
    await expect(bridge.readDocument("/home/u/notes/a.pdf")).resolves.toEqual({
      path: "/home/u/notes/a.pdf",
      displayName: "a.pdf",
      format: "pdf",
      content: "",
      lossy: false,
      encoding: "UTF-8",
      fingerprint: { mtimeMs: 0, size: 0 },
    });
  });

  it("openExternal opens a browser tab", async () => {
    const open = vi.spyOn(window, "open").mockImplementation(() => null);
    await bridge.openExternal("example.org/x");
    expect(open).toHaveBeenCalledWith("https://example.org/x", "_blank", "noopener");
    open.mockRestore();
  });

  it("host events subscribe nothing", () => {
    const stop = bridge.listenHostEvent("open-file", () => {});
    expect(host.listenerCount("open-file")).toBe(0);
    stop();
  });
});

describe("large members travel as uploads", () => {
  const big = "é".repeat(bridge.INLINE_CONTENT_LIMIT + 1);
  const bigBytes = new Uint8Array(bridge.INLINE_CONTENT_LIMIT + 1).fill(7);
  const smallPng = Uint8Array.of(137, 80, 78, 71);
  let uploads: (string | Uint8Array)[] = [];
  let calls: { name: string; args: Record<string, unknown> }[] = [];

  function useTransport(upload: (body: string | Uint8Array) => Promise<{ upload: string }>): void {
    uploads = [];
    calls = [];
    bridge.setHostTransport({
      isDesktopHost: () => true,
      invoke: (name, args) => {
        calls.push({ name, args });
        return Promise.resolve(name === "write_document" ? "UTF-8" : null);
      },
      listen: () => () => {},
      upload,
    });
  }
  const uploading = (body: string | Uint8Array) => {
    uploads.push(body);
    return Promise.resolve({ upload: `t${uploads.length}` });
  };
  afterEach(() => bridge.setHostTransport(null));

  it.each<[string, () => Promise<unknown>, string, Record<string, unknown>, unknown]>([
    [
      "a large text",
      () => bridge.writeDocument("/a.txt", big),
      "write_document",
      { path: "/a.txt", content: { upload: "t1" } },
      big,
    ],
    [
      "large bytes, raw rather than as base64",
      () => bridge.writeDocumentBase64("/a.png", bigBytes),
      "write_document_base64",
      { path: "/a.png", contentBase64: { upload: "t1" } },
      bigBytes,
    ],
    [
      "a large recovery snapshot",
      () => bridge.saveSetupRecovery(big),
      "save_setup_recovery",
      { snapshot: { upload: "t1" } },
      big,
    ],
    [
      "a printed page's image, however small",
      () => bridge.supplyPdfPrintPage({ job: "j1", request: 3, page: 2 }, smallPng),
      "print_pdf_page",
      { job: "j1", request: 3, image: { upload: "t1" } },
      smallPng,
    ],
    [
      "a small text stays inline",
      () => bridge.writeDocument("/a.txt", "hi"),
      "write_document",
      { path: "/a.txt", content: "hi" },
      undefined,
    ],
  ])("%s", async (_, call, name, args, uploaded) => {
    useTransport(uploading);
    await call();
    expect(calls).toEqual([{ name, args }]);
    // The very member is handed over (a deep comparison of 64 KiB would only cost time).
    expect(uploads.length).toBe(uploaded === undefined ? 0 : 1);
    if (uploaded !== undefined) expect(uploads[0]).toBe(uploaded);
  });

  it("a refused upload fails the save as an io error without calling the command", async () => {
    useTransport(() => Promise.reject("the content could not be handed to the host: status 403"));
    await expect(bridge.writeDocument("/a.txt", big)).rejects.toEqual({
      code: "io",
      message: "the content could not be handed to the host: status 403",
    });
    expect(calls).toEqual([]);
  });
});
