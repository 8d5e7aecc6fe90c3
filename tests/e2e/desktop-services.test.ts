// Desktop services in the real program: what another program put on the clipboard (copied files,
// copied text) comes in through the clipboard import, granted; a path pasted or linked to open is
// granted only as a document; an outside change to a file open in a tab reaches the page as the event
// "file-changed" with the file's path.

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync, type ChildProcess } from "node:child_process";
import { mkdirSync, readFileSync, realpathSync, statSync, symlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { deflateSync } from "node:zlib";
import { setTimeout as delay } from "node:timers/promises";

import {
  deadline,
  cleanup,
  endOwned,
  invokeFromPage,
  makeSandbox,
  recordedEvents,
  recordHostEvents,
  sharedProgram,
  spawnOwned,
  startApp,
  startDesktop,
  writeWorkFile,
  type Desktop,
} from "./harness.ts";

// Puts `content` on the display's clipboard as `target`, the way another program copying would. The
// tool keeps serving the clipboard until another owner takes it or it is stopped.
async function copyToClipboard(
  env: Record<string, string>,
  target: string,
  content: string | Buffer,
): Promise<ChildProcess> {
  const tool = spawnOwned("xclip", ["-quiet", "-selection", "clipboard", "-target", target], {
    env,
    stdio: ["pipe", "ignore", "ignore"],
  });
  tool.stdin!.end(content);
  // It owns the selection once it has read its input: then the clipboard hands out this content. An
  // earlier copy may still offer the same target, so the content itself is what shows the change.
  const want = Buffer.from(content);
  const end = deadline(10000);
  for (;;) {
    const offered = spawnSync("xclip", ["-o", "-selection", "clipboard", "-target", target], {
      env,
      timeout: 5000,
    });
    if (offered.status === 0 && Buffer.isBuffer(offered.stdout) && offered.stdout.equals(want)) return tool;
    if (Date.now() > end) throw new Error(`the clipboard did not take ${target}`);
    await delay(50);
  }
}

// A PNG of w by h opaque pixels, all of one colour.
function png(w: number, h: number, rgb: [number, number, number]): Buffer {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (b: Buffer) => {
    let c = 0xffffffff;
    for (const x of b) c = crcTable[(c ^ x) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type: string, data: Buffer) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, "ascii"), data]);
    const sum = Buffer.alloc(4);
    sum.writeUInt32BE(crc(body));
    return Buffer.concat([len, body, sum]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(w, 0);
  header.writeUInt32BE(h, 4);
  header[8] = 8; // bits per sample
  header[9] = 2; // truecolour
  const rows = Buffer.concat(
    Array.from({ length: h }, () =>
      Buffer.concat([Buffer.from([0]), Buffer.from(Array(w).fill(rgb).flat())]),
    ),
  );
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(rows)),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

describe("clipboard import", () => {
  const tools: ChildProcess[] = [];
  let launched = "";

  const run = sharedProgram({
    prepare: (sb) => {
      launched = writeWorkFile(sb, "launched.md", "# Launched\n\nSee the notes.\n");
      return [launched];
    },
  });
  after(async () => {
    for (const t of tools) await endOwned(t);
  });

  test("a copied file is imported and granted", async () => {
    const file = writeWorkFile(run.sb, "copied file.md", "# from the clipboard\n");
    tools.push(await copyToClipboard(run.app.env, "text/uri-list", `file://${encodeURI(file)}\r\n`));
    const r = await invokeFromPage(run.driver, "read_clipboard_content");
    assert.deepEqual(r, { ok: true, value: { kind: "files", paths: [file] } });
    const read = await invokeFromPage(run.driver, "read_document", { path: file });
    assert.equal(read.ok, true, JSON.stringify(read.value));
    assert.equal((read.value as { content: string }).content, "# from the clipboard\n");
  });

  test("a copied picture is written as a private BMP file and granted", async () => {
    tools.push(await copyToClipboard(run.app.env, "image/png", png(3, 2, [200, 100, 50])));
    const r = await invokeFromPage(run.driver, "read_clipboard_content");
    assert.equal(r.ok, true, JSON.stringify(r.value));
    const { kind, path } = r.value as { kind: string; path: string };
    assert.equal(kind, "image");
    assert.match(
      path,
      new RegExp(`^${join(run.sb.env.XDG_RUNTIME_DIR, "quillet-clipboard")}/clipboard-\\d+\\.bmp$`),
    );
    assert.equal(statSync(path).mode & 0o777, 0o600);
    const bmp = readFileSync(path);
    assert.equal(bmp.subarray(0, 2).toString("latin1"), "BM");
    assert.equal(bmp.readInt32LE(18), 3); // width
    assert.equal(bmp.readInt32LE(22), 2); // height
    const offset = bmp.readUInt32LE(10);
    assert.deepEqual([...bmp.subarray(offset, offset + 3)], [50, 100, 200]); // blue, green, red
    const read = await invokeFromPage(run.driver, "read_document", { path });
    assert.equal(read.ok, true, JSON.stringify(read.value));
  });

  test("a path pasted or linked opens only as a document: system files and links to them are refused", async () => {
    const work = run.sb.work;
    mkdirSync(join(work, "far", "away"), { recursive: true });
    const notes = realpathSync(writeWorkFile(run.sb, "far/away/notes.md", "# Far notes\n"));
    // Links made inside the throwaway folder; the system files they lead to are only ever read.
    for (const [name, to] of [
      ["passwd.md", "/etc/passwd"],
      ["environ.txt", "/proc/self/environ"],
      ["notes link.md", notes],
    ])
      symlinkSync(to, join(work, name));
    const cases: [string, string | null][] = [
      ["/etc/passwd", null],
      ["/proc/self/environ", null],
      [join(work, "passwd.md"), null],
      [join(work, "environ.txt"), null],
      [`${work}/far/away/../../passwd.md`, null],
      [join(work, "far"), null],
      [join(work, "notes link.md"), notes],
      [`${work}/far/away/../away/notes.md`, notes],
    ];
    // The open command as the page calls it for a link followed in the launched document, and for a
    // pasted path (no document it came from).
    for (const from of [launched, null])
      for (const [target, granted] of cases) {
        const r = await invokeFromPage(run.driver, "open_linked_document", { target, from });
        const seen = `${target} from ${from}: ${JSON.stringify(r.value)}`;
        if (granted) {
          assert.deepEqual(r, { ok: true, value: granted }, seen);
        } else {
          assert.equal(r.ok, false, seen);
          const read = await invokeFromPage(run.driver, "read_document", { path: target });
          assert.equal(
            read.ok,
            false,
            `${target} stays unreadable: ${JSON.stringify(read.value).slice(0, 200)}`,
          );
        }
      }
    const read = await invokeFromPage(run.driver, "read_document", { path: notes });
    assert.equal((read.value as { content: string }).content, "# Far notes\n");

    // A user pastes a path with Ctrl+V in the workspace: a system file shows an error and opens no tab,
    // a link to a document opens that document.
    const until = async (what: string, script: string) => {
      const end = deadline(15000);
      while (!(await run.driver.execute<boolean>(script))) {
        if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
        await delay(100);
      }
    };
    const paste = async (text: string) => {
      tools.push(await copyToClipboard(run.app.env, "UTF8_STRING", text));
      await run.driver.execute(
        `window.dispatchEvent(new KeyboardEvent("keydown", { key: "v", code: "KeyV", ctrlKey: true, bubbles: true })); return null;`,
      );
    };
    for (const refused of ["/etc/passwd", join(work, "environ.txt")]) {
      await paste(refused);
      await until(`the error for ${refused}`, `return !!document.querySelector("[data-ql-error-message]")`);
      await run.driver.click('button[aria-label="Close error"]');
      await until("the error closed", `return !document.querySelector("[data-ql-error-message]")`);
    }
    await paste(join(work, "notes link.md"));
    await until(
      "the linked notes in a tab",
      `return !!document.querySelector('[data-ql-tab-path="${notes}"]')`,
    );
    const tabs = await run.driver.execute<string[]>(
      `return [...document.querySelectorAll("[data-ql-tab-path]")].map((t) => t.getAttribute("data-ql-tab-path"))`,
    );
    assert.deepEqual(tabs.sort(), [realpathSync(launched), notes].sort());
  });

  test("copied text is imported as it is", async () => {
    tools.push(await copyToClipboard(run.app.env, "UTF8_STRING", "https://example.org/päge"));
    const r = await invokeFromPage(run.driver, "read_clipboard_content");
    assert.deepEqual(r, { ok: true, value: { kind: "text", text: "https://example.org/päge" } });
  });
});

describe("file watching", () => {
  let desktop: Desktop;
  before(async () => {
    desktop = await startDesktop();
  });
  after(async () => {
    await desktop?.stop();
  });

  test("an outside change to an open file reaches the page as file-changed", async () => {
    const sb2 = makeSandbox();
    const file = writeWorkFile(sb2, "open.txt", "one\n");
    const other = writeWorkFile(sb2, "beside.txt", "one\n");
    const second = await startApp(desktop, sb2, [file]);
    try {
      await recordHostEvents(second.driver, "file-changed");
      await second.driver.waitFor(
        `return [...document.querySelectorAll('#ql-main-content .cm-line')].some((l) => l.textContent === "one");`,
        "the file to open in a tab",
      );
      // The set of open files, as the page sends it whenever that set changes.
      const watch = await invokeFromPage(second.driver, "watch_files", { paths: [file] });
      assert.deepEqual(watch, { ok: true, value: null });
      writeFileSync(other, "two\n");
      writeFileSync(file, "two\n");
      const end = deadline(15000);
      let changes: string[] = [];
      while (!(changes = await recordedEvents<string>(second.driver, "file-changed")).includes(file)) {
        if (Date.now() > end) assert.fail(`no file-changed event for the file: ${JSON.stringify(changes)}`);
        await new Promise((r) => setTimeout(r, 100));
      }
      assert.ok(!changes.includes(other), `a file that is not open was reported: ${JSON.stringify(changes)}`);
    } finally {
      await second.stop();
      cleanup(sb2);
    }
  });
});
