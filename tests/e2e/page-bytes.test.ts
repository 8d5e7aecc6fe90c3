// Bytes bound for the page by descriptor: a document's text staged by read_document and a binary
// document's ranges, read by the web-process extension straight into page memory; and the other way,
// a page's bytes handed to the host as a sealed memory file under an upload token. Checks that the
// reader exists only in the app page's main frame, that the bytes are exact, that each failure
// answers once with a clear error, and that no descriptor is left open in the host or the web process.

import { before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { createHash, randomBytes } from "node:crypto";
import { readFileSync, readdirSync, readlinkSync, realpathSync } from "node:fs";
import { dirname } from "node:path";

import { deadline, invokeFromPage, sharedProgram, webProcessOf, writeWorkFile } from "./harness.ts";

const MiB = 1024 * 1024;

// 20 MiB of mixed text: ASCII lines with accented, CJK and emoji characters between them.
function mixedText(bytes: number): Buffer {
  const line = "Plain words, déjà vu, 日本語のテキスト, emoji 🎉 and more plain words.\n";
  const unit = Buffer.from(line, "utf8");
  const out = Buffer.alloc(Math.floor(bytes / unit.length) * unit.length);
  for (let at = 0; at < out.length; at += unit.length) unit.copy(out, at);
  return out;
}

// The checksum both sides compute over a file's 32-bit words (its length is a multiple of 4).
function fnv32(buf: Buffer): number {
  let h = 0x811c9dc5;
  for (let i = 0; i < buf.length; i += 4) h = Math.imul(h ^ buf.readUInt32LE(i), 16777619) >>> 0;
  return h;
}

// What the process holds open of the documents read here and of staged bytes: what reads for the page
// open. Every descriptor of the process would also count those the engine and the host open and close
// for their own work at any moment (a line of the event log, memory shared for painting), so a count
// of them all, taken at one instant, could differ with nothing left open by a read.
function readDescriptors(pid: number, documents: readonly string[]): string[] {
  const held: string[] = [];
  for (const fd of readdirSync(`/proc/${pid}/fd`)) {
    let target: string;
    try {
      target = readlinkSync(`/proc/${pid}/fd/${fd}`);
    } catch {
      continue; // closed meanwhile
    }
    if (documents.includes(target) || target.startsWith("/memfd:quillet-page-bytes")) held.push(target);
  }
  return held.sort();
}

async function until(ok: () => boolean, what: string): Promise<void> {
  const end = deadline(10000);
  while (!ok()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((res) => setTimeout(res, 50));
  }
}

type ReadAnswer = { error: string | null; sha?: string; length?: number; total?: number };

// Reads a token's bytes in the page (from offset, length, -1 for all) and answers their SHA-256.
const readScript = `
  const [token, offset, length, done] = arguments;
  window.quilletBytes.read(token, offset, length, (error, bytes, total) => {
    if (error !== null) return done({ error });
    crypto.subtle.digest("SHA-256", bytes).then((d) =>
      done({ error: null, length: bytes.length, total,
             sha: Array.from(new Uint8Array(d), (b) => b.toString(16).padStart(2, "0")).join("") }));
  });`;

// Reads a staged text as a string in the page and answers the SHA-256 of its UTF-8 bytes.
const readTextScript = `
  const [token, done] = arguments;
  window.quilletBytes.readText(token, (error, text, total) => {
    if (error !== null) return done({ error });
    crypto.subtle.digest("SHA-256", new TextEncoder().encode(text)).then((d) =>
      done({ error: null, length: text.length, total,
             sha: Array.from(new Uint8Array(d), (b) => b.toString(16).padStart(2, "0")).join("") }));
  });`;

describe("page bytes by descriptor", () => {
  let text: Buffer;
  let textPath = "";
  let smallPath = "";
  let revokedPath = "";
  let binary: Buffer;
  let binaryPath = "";
  let uploadPath = "";
  let piecesPath = "";

  const run = sharedProgram({
    prepare: (sb) => {
      text = mixedText(20 * MiB);
      textPath = writeWorkFile(sb, "big.md", text);
      smallPath = writeWorkFile(sb, "small.txt", "small text\n");
      revokedPath = writeWorkFile(sb, "revoked.txt", "revoked text\n");
      binary = randomBytes(100 * MiB);
      binaryPath = writeWorkFile(sb, "big.pdf", binary);
      uploadPath = writeWorkFile(sb, "uploaded.pdf", "");
      piecesPath = writeWorkFile(sb, "pieces.txt", "as it was\n");
      // Only the small files are launch arguments: the page may open those in tabs before the test
      // takes them. The large ones are granted beside them, never opened, so no viewer works on them
      // while the reads are checked.
      return [smallPath, revokedPath];
    },
  });
  before(async () => {
    await invokeFromPage(run.driver, "initial_open_paths");
    for (const rel of ["big.md", "big.pdf", "uploaded.pdf", "pieces.txt"]) {
      const granted = await invokeFromPage(run.driver, "grant_relative_file", { docPath: smallPath, rel });
      assert.ok(granted.ok, JSON.stringify(granted.value));
    }
  });

  async function stage(path: string): Promise<{ token: string; length: number }> {
    const r = await invokeFromPage(run.driver, "read_document", { path, contentBy: "descriptor" });
    assert.ok(r.ok, JSON.stringify(r.value));
    const record = r.value as { content: string; content_bytes: { token: string; length: number } };
    assert.equal(record.content, "");
    assert.match(record.content_bytes.token, /^bytes-[0-9a-f]{32}$/);
    return record.content_bytes;
  }

  const read = (token: string, offset = 0, length = -1) =>
    run.driver.executeAsync<ReadAnswer>(readScript, token, offset, length);

  test("only the app page's main frame has the reader and the channel's post", async () => {
    const seen = await run.driver.executeAsync<string[]>(
      `const done = arguments[0];
       const f = document.createElement("iframe");
       f.onload = () => {
         const w = f.contentWindow;
         done([typeof window.quilletBytes?.read, typeof window.quilletChannel?.post, typeof w.quilletBytes, typeof w.quilletChannel]);
         f.remove();
       };
       document.body.appendChild(f);`,
    );
    assert.deepEqual(seen, ["function", "function", "undefined", "undefined"]);
    // The post answers as the relay does; the page's own calls go through it.
    const answer = await run.driver.executeAsync<unknown>(
      `const done = arguments[0];
       window.quilletChannel.post("no_such_command\\n{}").then((t) => done(JSON.parse(t)));`,
    );
    assert.deepEqual(answer, { ok: false, value: "Command no_such_command not found" });
  });

  test("a 20 MiB document's text arrives byte-exact", async () => {
    const staged = await stage(textPath);
    assert.equal(staged.length, text.length);
    const t0 = Date.now();
    const got = await read(staged.token);
    console.log(`read in the page took ${Date.now() - t0} ms`);
    assert.equal(got.error, null);
    assert.equal(got.length, text.length);
    assert.equal(got.sha, createHash("sha256").update(text).digest("hex"));

    // The same text made a string by the extension, as the bridge reads it.
    const again = await stage(textPath);
    const asText = await run.driver.executeAsync<ReadAnswer>(readTextScript, again.token);
    assert.equal(asText.error, null);
    assert.equal(asText.total, text.length);
    assert.equal(asText.sha, createHash("sha256").update(text).digest("hex"));
  });

  test("only a staged text reads as text", async () => {
    const r = await invokeFromPage(run.driver, "read_document", { path: binaryPath });
    const stream = (r.value as { stream_token: string }).stream_token;
    const got = await run.driver.executeAsync<ReadAnswer>(readTextScript, stream);
    assert.match(String(got.error), /only a staged text can be read as text/);
    const { token } = await stage(smallPath);
    const small = await run.driver.executeAsync<ReadAnswer>(readTextScript, token);
    assert.equal(small.error, null);
    assert.equal(small.length, "small text\n".length);
    const spent = await run.driver.executeAsync<ReadAnswer>(readTextScript, token);
    assert.match(String(spent.error), /already-read/);
  });

  test("a staged text is read once: a second, racing read gets a clear error", async () => {
    const { token } = await stage(smallPath);
    const both = await run.driver.executeAsync<(string | null)[]>(
      `const [token, done] = arguments;
       const out = [];
       const cb = (error) => { out.push(error); if (out.length === 2) done(out); };
       window.quilletBytes.read(token, 0, -1, cb);
       window.quilletBytes.read(token, 0, -1, cb);`,
      token,
    );
    assert.equal(both.filter((e) => e === null).length, 1, JSON.stringify(both));
    assert.match(String(both.find((e) => e !== null)), /already-read/);
  });

  test("a grant revoked between the command and the read is refused", async () => {
    const { token } = await stage(revokedPath);
    assert.ok((await invokeFromPage(run.driver, "revoke_path", { path: revokedPath })).ok);
    const got = await read(token);
    assert.match(String(got.error), /not authorized/);
  });

  test("a 100 MiB binary arrives by 1 MiB ranges with the right bytes", async () => {
    const r = await invokeFromPage(run.driver, "read_document", { path: binaryPath });
    assert.ok(r.ok, JSON.stringify(r.value));
    const token = (r.value as { stream_token: string }).stream_token;
    const got = await run.driver.executeAsync<{
      error?: string;
      sum?: number;
      total?: number;
      reads?: number;
    }>(
      `const [token, chunk, done] = arguments;
       const buf = new Uint8Array(chunk);
       let h = 0x811c9dc5, offset = 0, reads = 0;
       const next = () => window.quilletBytes.read(token, offset, chunk, (error, count, total) => {
         if (error !== null) return done({ error });
         const words = new Uint32Array(buf.buffer, 0, count / 4);
         for (let i = 0; i < words.length; i++) h = Math.imul(h ^ words[i], 16777619) >>> 0;
         offset += count; reads++;
         if (offset < total) next(); else done({ sum: h, total, reads });
       }, buf);
       next();`,
      token,
      MiB,
    );
    assert.equal(got.error, undefined, got.error);
    assert.equal(got.total, binary.length);
    assert.equal(got.reads, 100);
    assert.equal(got.sum, fnv32(binary));
    // And one range into a fresh array, from the middle.
    const middle = await read(token, 50 * MiB + 3, 1000);
    assert.equal(
      middle.sha,
      createHash("sha256")
        .update(binary.subarray(50 * MiB + 3, 50 * MiB + 1003))
        .digest("hex"),
    );
  });

  test("failures answer once, and no descriptor is left open in either process", async () => {
    const web = webProcessOf(run.app.pid);
    const documents = [textPath, smallPath, revokedPath, binaryPath].map((p) => realpathSync(p));
    const held = () => [readDescriptors(run.app.pid, documents), readDescriptors(web, documents)];
    const r = await invokeFromPage(run.driver, "read_document", { path: binaryPath });
    const stream = (r.value as { stream_token: string }).stream_token;
    // Warm both sides up; the web process keeps a binary document's descriptor for a moment after each
    // grant, so what is held is taken once that one has closed.
    await read(stream, 0, 10);
    await until(() => !held()[1].includes(documents[3]), "the warm-up's descriptor to close");
    const before = held();
    const answers: ReadAnswer[] = [];
    for (let i = 0; i < 5; i++) {
      const staged = await stage(smallPath);
      answers.push(await read(staged.token));
      answers.push(await read(staged.token)); // used up
      answers.push(await read(stream, i * MiB, MiB));
      answers.push(await read(stream, 200 * MiB, 1)); // past the end
      answers.push(await read(`stream-${"0".repeat(32)}`));
    }
    const bad = await run.driver.executeAsync<string[]>(
      `const done = arguments[0];
       const out = [];
       window.quilletBytes.read("bytes-x", 0, -1, (e) => out.push(e), {});
       window.quilletBytes.read("bytes-x", -5, 1, (e) => out.push(e));
       // Both are refused before the host is asked: their callbacks have run when read returns.
       done(out);`,
    );
    assert.equal(bad.length, 2, JSON.stringify(bad));
    assert.match(bad[0], /typed array/);
    assert.match(bad[1], /non-negative/);
    const errors = answers.map((a) => a.error);
    for (let i = 0; i < answers.length; i += 5) {
      assert.equal(errors[i], null);
      assert.match(String(errors[i + 1]), /already-read/);
      assert.equal(errors[i + 2], null);
      assert.match(String(errors[i + 3]), /past the end/);
      assert.match(String(errors[i + 4]), /unknown or revoked/);
    }
    const same = () => JSON.stringify(held()) === JSON.stringify(before);
    await until(same, "the descriptors of the reads to close");
    assert.deepEqual(held(), before);
  });
  test("uploads by memory file arrive exact, take one body per token, and leave no descriptor", async () => {
    const web = webProcessOf(run.app.pid);
    const upload = (token: string, what: "bytes" | "text" | "object", size = 0) =>
      run.driver.executeAsync<string | null>(
        `const [token, what, size, done] = arguments;
         const bytes = new Uint8Array(size);
         for (let i = 0; i < size; i++) bytes[i] = (i * 7 + (i >> 12)) & 255;
         const body = what === "bytes" ? bytes.subarray(3) : what === "text" ? "not bytes" : {};
         window.quilletBytes.upload(token, body, (error) => done(error));`,
        token,
        what,
        size,
      );
    const token = async () => {
      const issued = await invokeFromPage(run.driver, "begin_upload");
      assert.ok(issued.ok, JSON.stringify(issued.value));
      return issued.value as string;
    };
    const expected = Buffer.alloc(3 * MiB);
    for (let i = 0; i < expected.length; i++) expected[i] = ((i + 3) * 7 + ((i + 3) >> 12)) & 255;
    const documents = [realpathSync(uploadPath)];
    const held = () => [readDescriptors(run.app.pid, documents), readDescriptors(web, documents)];
    const before = held();
    for (let round = 0; round < 3; round++) {
      const t = await token();
      // A view into a larger buffer hands over exactly its own bytes.
      assert.equal(await upload(t, "bytes", expected.length + 3), null);
      assert.match(String(await upload(t, "bytes", 10)), /already received its body/);
      const written = await invokeFromPage(run.driver, "write_document_base64", {
        path: uploadPath,
        contentBase64: { upload: t },
      });
      assert.ok(written.ok, JSON.stringify(written.value));
      assert.ok(readFileSync(uploadPath).equals(expected), "the saved bytes");
      assert.match(String(await upload("0".repeat(32), "bytes", 10)), /unknown or expired/);
      const unused = await token();
      assert.match(String(await upload(unused, "text")), /must be a Uint8Array/);
      assert.match(String(await upload(unused, "object")), /must be a Uint8Array/);
    }
    const same = () => JSON.stringify(held()) === JSON.stringify(before);
    await until(same, "the uploads' descriptors to close");
    assert.deepEqual(held(), before);
  });

  test("a save in pieces is written exact; a gap, a short end or a page that gives up leaves the file as it was", async () => {
    const web = webProcessOf(run.app.pid);
    const folder = dirname(piecesPath);
    const documents = [realpathSync(piecesPath)];
    const held = () => [readDescriptors(run.app.pid, documents), readDescriptors(web, documents)];
    type Plan = { pieces: [number, number][]; total?: number; whole: boolean };
    type Saved = { answer?: { ok: boolean; value: unknown }; refusals?: string[]; error?: string };
    // Starts the save, hands the pieces of a text of `size` bytes as planned (byte ranges), then ends.
    const save = (size: number, plan: Plan) =>
      run.driver.executeAsync<Saved>(
        `const [path, size, plan, done] = arguments;
         const post = (cmd, args) => window.quilletChannel.post(cmd + "\\n" + JSON.stringify(args)).then(JSON.parse);
         (async () => {
           const issued = await post("begin_upload", { pieces: true });
           if (!issued.ok) return done({ error: JSON.stringify(issued) });
           const token = issued.value;
           const written = post("write_document", { path, content: { upload: token } });
           const bytes = new Uint8Array(size);
           for (let i = 0; i < size; i++) bytes[i] = i % 64 === 63 ? 10 : 97 + ((i * 7 + (i >> 12)) % 26);
           const refusals = [];
           for (const [from, to] of plan.pieces) window.quilletBytes.uploadPiece(token, from, bytes.subarray(from, to));
           // Refused before anything is sent: the upload goes on as if they were never made.
           for (const bad of [() => window.quilletBytes.uploadPiece(token, -1, bytes.subarray(0, 1)),
                              () => window.quilletBytes.uploadPiece(token, 0, "text"),
                              () => window.quilletBytes.endUpload(token, -3, true)])
             try { bad(); } catch (e) { refusals.push(String(e)); }
           // A token for pieces takes no one-body upload.
           refusals.push(await new Promise((res) => window.quilletBytes.upload(token, bytes.subarray(0, 1), res)));
           window.quilletBytes.endUpload(token, plan.total ?? size, plan.whole);
           done({ answer: await written, refusals });
         })().catch((e) => done({ error: String(e) }));`,
        piecesPath,
        size,
        plan,
      );
    const expected = (size: number) => {
      const b = Buffer.alloc(size);
      for (let i = 0; i < size; i++) b[i] = i % 64 === 63 ? 10 : 97 + ((i * 7 + (i >> 12)) % 26);
      return b;
    };
    const ranges = (size: number, step: number) =>
      Array.from({ length: Math.ceil(size / step) }, (_, k): [number, number] => [
        k * step,
        Math.min(size, (k + 1) * step),
      ]);
    const entries = readdirSync(folder).sort();
    const before = held();
    const size = 5 * MiB + 123;
    const failures: { name: string; plan: Plan; error: RegExp }[] = [
      {
        name: "a piece missing",
        plan: { pieces: ranges(size, MiB).filter((_, k) => k !== 2), whole: true },
        error: /out of order/,
      },
      {
        name: "an end short of the pieces",
        plan: { pieces: ranges(size, MiB), total: size + 1, whole: true },
        error: /ended at/,
      },
      {
        name: "the page giving up",
        plan: { pieces: ranges(size, MiB), whole: false },
        error: /gave the save up/,
      },
    ];
    for (const { name, plan, error } of failures) {
      const original = readFileSync(piecesPath);
      const r = await save(size, plan);
      assert.equal(r.answer?.ok, false, `${name}: ${JSON.stringify(r)}`);
      assert.match(JSON.stringify(r.answer?.value), error, name);
      assert.ok(readFileSync(piecesPath).equals(original), `${name}: the file as it was`);
      assert.deepEqual(readdirSync(folder).sort(), entries, `${name}: nothing left beside it`);
    }
    const r = await save(size, { pieces: ranges(size, 256 * 1024 + 5), whole: true });
    assert.equal(r.answer?.ok, true, JSON.stringify(r));
    assert.equal(r.refusals?.length, 4, JSON.stringify(r.refusals));
    assert.match(r.refusals![0], /non-negative/);
    assert.match(r.refusals![1], /Uint8Array/);
    assert.match(r.refusals![2], /non-negative/);
    assert.match(r.refusals![3], /in pieces/);
    assert.ok(readFileSync(piecesPath).equals(expected(size)), "the saved bytes");
    assert.deepEqual(readdirSync(folder).sort(), entries, "nothing left beside it");
    const same = () => JSON.stringify(held()) === JSON.stringify(before);
    await until(same, "the pieces' descriptors to close");
    assert.deepEqual(held(), before);
  });
});
