// Reads into the page through the real path, each beside the plain system work of the same bytes in
// the same run, rounds alternating, medians:
//   text:  read_document of 20 MiB (the command, the text staged for the page, the web-process
//          extension's string made from it, as the bridge reads it) until the page holds the string,
//          ASCII beside a read() loop of the file, mixed text beside a read() loop plus the engine's
//          TextDecoder of the same bytes (target: within 3× and 1.5×);
//   range: 100 MiB of a binary document by 1 MiB ranges into one page buffer beside pread(2) of the
//          same ranges (target: at least 0.5× pread's throughput).
// Page times are taken in the page itself (performance.now), not through the driver.
// Run: node --import tsx bench/page_reads.bench.mts [rounds] (build first; uses QUILLET_BIN or
// build/app/quillet). tsx comes from tests/e2e/node_modules.

import { closeSync, openSync, readSync } from "node:fs";
import { basename } from "node:path";
import { performance } from "node:perf_hooks";

import {
  cleanup,
  invokeFromPage,
  makeSandbox,
  startApp,
  startDesktop,
  waitForPage,
  writeWorkFile,
} from "../tests/e2e/harness.ts";

const rounds = Number(process.argv[2] ?? 7);
const MiB = 1024 * 1024;

function fill(bytes: number, unit: string): Buffer {
  const u = Buffer.from(unit, "utf8");
  const out = Buffer.alloc(Math.floor(bytes / u.length) * u.length);
  for (let at = 0; at < out.length; at += u.length) u.copy(out, at);
  return out;
}

// A read() loop of the whole file into memory, 1 MiB at a time.
function readLoop(path: string, size: number): number {
  const buf = Buffer.allocUnsafe(size);
  const t0 = performance.now();
  const fd = openSync(path, "r");
  let got = 0;
  for (;;) {
    const n = readSync(fd, buf, got, Math.min(MiB, size - got), null);
    if (n <= 0) break;
    got += n;
  }
  closeSync(fd);
  return performance.now() - t0;
}

// pread(2) of the file by 1 MiB ranges into one buffer.
function preadRanges(path: string, size: number): number {
  const buf = Buffer.allocUnsafe(MiB);
  const t0 = performance.now();
  const fd = openSync(path, "r");
  for (let at = 0; at < size; at += MiB) readSync(fd, buf, 0, Math.min(MiB, size - at), at);
  closeSync(fd);
  return performance.now() - t0;
}

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const desktop = await startDesktop();
const sb = makeSandbox();
const ascii = fill(20 * MiB, "The quick brown fox jumps over the lazy dog, again and again.\n");
const mixedUnit = "Plain words, déjà vu, 日本語のテキスト, emoji 🎉 and more plain words.\n";
const mixed = fill(20 * MiB, mixedUnit);
const binary = Buffer.alloc(100 * MiB, 7);
const files = {
  ascii: writeWorkFile(sb, "ascii.txt", ascii),
  mixed: writeWorkFile(sb, "mixed.txt", mixed),
  binary: writeWorkFile(sb, "binary.pdf", binary),
};
// Only a small file is launched: a viewer busy with one of the measured files would stand in the
// timings' way. The measured files are granted beside it, never opened.
const small = writeWorkFile(sb, "small.txt", "small text\n");
const app = await startApp(desktop, sb, [small]);
try {
  await waitForPage(app.driver);
  for (const path of Object.values(files)) {
    const granted = await invokeFromPage(app.driver, "grant_relative_file", {
      docPath: small,
      rel: basename(path),
    });
    if (!granted.ok) throw new Error(`cannot grant ${path}: ${JSON.stringify(granted.value)}`);
  }

  // In the page: read_document by descriptor, collect and decode; answers [total ms, decode ms].
  const readDocument = `
    const [path, done] = arguments;
    const t0 = performance.now();
    const id = String(Math.floor(Math.random() * 1e9));
    const onReply = (e) => {
      if (!e.detail.startsWith(id + "\\n")) return;
      window.removeEventListener("quillet-ipc:reply", onReply);
      const r = JSON.parse(e.detail.slice(id.length + 1));
      if (!r.ok) return done({ error: JSON.stringify(r.value) });
      const token = r.value.content_bytes.token;
      // As the bridge does: the extension makes the string itself where it can, else the page decodes
      // the bytes the extension read.
      if (typeof window.quilletBytes.readText === "function")
        return window.quilletBytes.readText(token, (error, text) => {
          if (error !== null) return done({ error });
          done({ total: performance.now() - t0, chars: text.length });
        });
      window.quilletBytes.read(token, 0, -1, (error, bytes) => {
        if (error !== null) return done({ error });
        const text = new TextDecoder("utf-8", { ignoreBOM: true }).decode(bytes);
        done({ total: performance.now() - t0, chars: text.length });
      });
    };
    window.addEventListener("quillet-ipc:reply", onReply);
    window.dispatchEvent(new CustomEvent("quillet-ipc:call", {
      detail: id + "\\nread_document\\n" + JSON.stringify({ path, contentBy: "descriptor" }) }));`;
  // The engine's TextDecoder of the same bytes, for the mixed text's reference: the bytes are put in
  // the page once, outside the timing.
  const decodeOnly = `
    const [unit, count, done] = arguments;
    if (!window.__benchBytes) window.__benchBytes = new TextEncoder().encode(unit.repeat(count));
    const t0 = performance.now();
    const text = new TextDecoder("utf-8", { ignoreBOM: true }).decode(window.__benchBytes);
    done({ total: performance.now() - t0, chars: text.length });`;
  const ranges = `
    const [token, chunk, done] = arguments;
    const buf = new Uint8Array(chunk);
    let offset = 0;
    const t0 = performance.now();
    const next = () => window.quilletBytes.read(token, offset, chunk, (error, count, total) => {
      if (error !== null) return done({ error });
      offset += count;
      if (offset < total) next(); else done({ total: performance.now() - t0 });
    }, buf);
    next();`;
  type Timed = { error?: string; total: number; chars?: number };
  const page = async (script: string, ...args: unknown[]) => {
    const r = await app.driver.executeAsync<Timed>(script, ...args);
    if (r.error) throw new Error(r.error);
    return r;
  };
  // Every read of a binary document issues its file a fresh stream token.
  const streamToken = async () =>
    ((await invokeFromPage(app.driver, "read_document", { path: files.binary })).value as { stream_token: string })
      .stream_token;

  const t = { asciiRef: [] as number[], ascii: [] as number[], mixedRef: [] as number[], mixed: [] as number[] };
  const r = { ref: [] as number[], page: [] as number[] };
  for (let i = 0; i <= rounds; i++) {
    const a = readLoop(files.ascii, ascii.length);
    const pa = await page(readDocument, files.ascii);
    const m = readLoop(files.mixed, mixed.length);
    const pm = await page(readDocument, files.mixed);
    const md = await page(decodeOnly, mixedUnit, mixed.length / Buffer.byteLength(mixedUnit));
    if (pm.chars !== md.chars) throw new Error(`the page's text has ${pm.chars} characters, not ${md.chars}`);
    const pr = preadRanges(files.binary, binary.length);
    const pp = await page(ranges, await streamToken(), MiB);
    if (i === 0) continue; // warm-up
    t.asciiRef.push(a);
    t.ascii.push(pa.total);
    // The engine's own decode of the same bytes is part of the floor for mixed text.
    t.mixedRef.push(m + md.total);
    t.mixed.push(pm.total);
    r.ref.push(pr);
    r.page.push(pp.total);
  }
  const min = (xs: number[]) => Math.min(...xs);
  const line = (what: string, ours: number[], ref: number[], refName: string) =>
    console.log(
      `${what}: page ${median(ours).toFixed(1)} ms (min ${min(ours).toFixed(1)}), ${refName} ` +
        `${median(ref).toFixed(1)} ms (min ${min(ref).toFixed(1)}); ratio of medians ` +
        `${(median(ours) / median(ref)).toFixed(2)}, of minimums ${(min(ours) / min(ref)).toFixed(2)}`,
    );
  console.log(`medians and minimums of ${rounds} alternating rounds`);
  line("read_document 20 MiB ASCII", t.ascii, t.asciiRef, "read() loop");
  line("read_document 20 MiB mixed text", t.mixed, t.mixedRef, "read() loop + TextDecoder");
  console.log(
    `100 MiB by 1 MiB ranges: page ${median(r.page).toFixed(1)} ms (min ${min(r.page).toFixed(1)}), pread ` +
      `${median(r.ref).toFixed(1)} ms (min ${min(r.ref).toFixed(1)}); throughput ratio page/pread of medians ` +
      `${(median(r.ref) / median(r.page)).toFixed(2)}, of minimums ${(min(r.ref) / min(r.page)).toFixed(2)}`,
  );
} finally {
  await app.stop();
  await desktop.stop();
  cleanup(sb);
}
