// The page fetches a binary document's bytes through the stream scheme by token, whole and by range,
// and draws a stream image into a canvas it can read back.

import { before, describe, test } from "node:test";
import assert from "node:assert/strict";

import { deadline, invokeFromPage, sharedProgram, writeWorkFile } from "./harness.ts";

// A 2×1 PNG: one red pixel, one blue pixel.
const PNG = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAIAAAABCAYAAAD0In+KAAAADklEQVR4nGP4z8AAQv8BD/kD/YURmXYAAAAASUVORK5CYII=",
  "base64",
);

describe("stream scheme", () => {
  let token = "";
  let image = "";

  const run = sharedProgram({
    prepare: (sb) => {
      image = writeWorkFile(sb, "pixels.png", PNG);
      return [image];
    },
  });
  before(async () => {
    // Taking the launch queue grants its files (whether the page took it at boot or this call does).
    await invokeFromPage(run.driver, "initial_open_paths");
    const end = deadline(15000);
    for (;;) {
      const r = await invokeFromPage(run.driver, "read_document", { path: image });
      if (r.ok) {
        token = (r.value as { stream_token: string }).stream_token;
        break;
      }
      if (Date.now() > end) throw new Error(`read_document kept failing: ${JSON.stringify(r.value)}`);
      await new Promise((res) => setTimeout(res, 200));
    }
    assert.match(token, /^stream-[0-9a-f]{32}$/);
  });

  const fetchScript = `
    const [url, headers, method, done] = arguments;
    fetch(url, { headers, method }).then(async (r) => {
      const body = new Uint8Array(await r.arrayBuffer());
      done({ status: r.status, type: r.headers.get("content-type"), length: r.headers.get("content-length"),
             range: r.headers.get("content-range"), ranges: r.headers.get("accept-ranges"), bytes: Array.from(body) });
    }, (e) => done({ error: String(e) }));`;

  type Fetched = {
    status: number;
    type: string;
    length: string;
    range: string | null;
    ranges: string;
    bytes: number[];
  };

  test("a whole file, with the content headers", async () => {
    const r = await run.driver.executeAsync<Fetched>(
      fetchScript,
      `quillet-stream://localhost/${token}?t=${Date.now()}`,
      {},
      "GET",
    );
    assert.equal(r.status, 200, JSON.stringify(r));
    assert.equal(r.type, "image/png");
    assert.equal(r.ranges, "bytes");
    assert.equal(Number(r.length), PNG.length);
    assert.deepEqual(Buffer.from(r.bytes), PNG);
  });

  test("a byte range", async () => {
    const r = await run.driver.executeAsync<Fetched>(
      fetchScript,
      `quillet-stream://localhost/${token}?t=1`,
      { Range: "bytes=1-3" },
      "GET",
    );
    assert.equal(r.status, 206, JSON.stringify(r));
    assert.equal(r.range, `bytes 1-3/${PNG.length}`);
    assert.deepEqual(Buffer.from(r.bytes), PNG.subarray(1, 4));
  });

  test("an unknown token is refused", async () => {
    const r = await run.driver.executeAsync<Fetched>(
      fetchScript,
      `quillet-stream://localhost/stream-${"0".repeat(32)}`,
      {},
      "GET",
    );
    assert.equal(r.status, 403);
  });

  test("a stream image drawn into a canvas can be read back", async () => {
    const pixels = await run.driver.executeAsync<number[] | string>(
      `const [url, done] = arguments;
       const img = new Image();
       img.crossOrigin = "anonymous";
       img.onload = () => {
         const c = document.createElement("canvas");
         c.width = 2; c.height = 1;
         const ctx = c.getContext("2d");
         ctx.drawImage(img, 0, 0);
         try { done(Array.from(ctx.getImageData(0, 0, 2, 1).data)); } catch (e) { done(String(e)); }
       };
       img.onerror = () => done("image failed to load");
       img.src = url;`,
      `quillet-stream://localhost/${token}?t=${Date.now()}`,
    );
    assert.deepEqual(pixels, [255, 0, 0, 255, 0, 0, 255, 255]);
  });
});
