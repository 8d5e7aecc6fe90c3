// A small PDF writer for tests and benchmarks: pages of text lines in a standard font, link areas
// (to a web or file address, or to another page), an image per page (JPEG 2000 bytes), an outline,
// and the standard password security (128-bit RC4) for a user password.

import { createHash } from "node:crypto";

export type PdfLink = { rect: [number, number, number, number] } & ({ uri: string } | { page: number });

export type PdfPageSpec = {
  lines: string[];
  /** A filled rectangle (x, y, width, height in points; colour components 0..1). */
  box?: { rect: [number, number, number, number]; rgb: [number, number, number] };
  links?: PdfLink[];
  /** A JPEG 2000 codestream or file, drawn at `rect` (x, y, width, height in points). */
  image?: {
    jpx: Buffer;
    width: number;
    height: number;
    rect: [number, number, number, number];
  };
};

export type PdfSpec = {
  pages: PdfPageSpec[];
  outline?: { title: string; page: number }[];
  userPassword?: string;
  /** Page size in points (default A4-ish 595 × 842). */
  size?: [number, number];
};

const PAGE_TREE_FANOUT = 10;

const PAD = Buffer.from("28bf4e5e4e758a4164004e56fffa01082e2e00b6d0683e802f0ca9fe6453697a", "hex");

function md5(...parts: Buffer[]): Buffer {
  const h = createHash("md5");
  for (const p of parts) h.update(p);
  return h.digest();
}

function rc4(key: Buffer, data: Buffer): Buffer {
  const s = Array.from({ length: 256 }, (_, i) => i);
  for (let i = 0, j = 0; i < 256; i++) {
    j = (j + s[i] + key[i % key.length]) & 0xff;
    [s[i], s[j]] = [s[j], s[i]];
  }
  const out = Buffer.alloc(data.length);
  for (let n = 0, i = 0, j = 0; n < data.length; n++) {
    i = (i + 1) & 0xff;
    j = (j + s[i]) & 0xff;
    [s[i], s[j]] = [s[j], s[i]];
    out[n] = data[n] ^ s[(s[i] + s[j]) & 0xff];
  }
  return out;
}

function padded(password: string): Buffer {
  return Buffer.concat([Buffer.from(password, "latin1"), PAD]).subarray(0, 32);
}

function rc4Rounds(key: Buffer, data: Buffer): Buffer {
  let out = rc4(key, data);
  for (let i = 1; i <= 19; i++) out = rc4(Buffer.from(key.map((b) => b ^ i)), out);
  return out;
}

type Security = { encryptDict: string; objectKey(num: number): Buffer };

// The standard security handler, revision 3, 128-bit key; the owner password equals the user's.
function security(user: string, id: Buffer): Security {
  const permissions = -4;
  let h = md5(padded(user));
  for (let i = 0; i < 50; i++) h = md5(h);
  const o = rc4Rounds(h, padded(user));
  const p = Buffer.alloc(4);
  p.writeInt32LE(permissions);
  let key = md5(padded(user), o, p, id);
  for (let i = 0; i < 50; i++) key = md5(key);
  const u = Buffer.concat([rc4Rounds(key, md5(PAD, id)), Buffer.alloc(16)]);
  return {
    encryptDict: `<< /Filter /Standard /V 2 /R 3 /Length 128 /O <${o.toString("hex")}> /U <${u.toString("hex")}> /P ${permissions} >>`,
    objectKey: (num) => md5(key, Buffer.from([num & 0xff, (num >> 8) & 0xff, (num >> 16) & 0xff, 0, 0])),
  };
}

function literal(text: string): string {
  return `(${text.replace(/[\\()]/g, (c) => `\\${c}`)})`;
}

export function writePdf(spec: PdfSpec): Buffer {
  const [pw, ph] = spec.size ?? [595, 842];
  const id = md5(Buffer.from(JSON.stringify(spec.pages.map((p) => p.lines)) + Math.random()));
  const sec = spec.userPassword !== undefined ? security(spec.userPassword, id) : null;
  if (sec && (spec.outline?.length || spec.pages.some((p) => p.links?.length)))
    throw new Error("encrypted fixtures carry text and images only");

  // Object numbers: 1 catalog, 2 pages, 3 font, 4 outline root, then per page: page, content, image.
  const objects: (string | { dict: string; stream: Buffer })[] = [];
  const pageNums: number[] = [];
  let next = 5;
  const layout = spec.pages.map((p) => {
    const page = next++;
    const content = next++;
    const image = p.image ? next++ : 0;
    pageNums.push(page);
    return { page, content, image };
  });
  const outlineItems = (spec.outline ?? []).map(() => next++);

  // A balanced page tree, as producers write it: at most PAGE_TREE_FANOUT kids under each node. (A flat
  // tree of many pages makes readers fetch every page object to find the first.)
  const parentOf = new Map<number, number>();
  const leaves = new Map<number, number>(pageNums.map((n) => [n, 1]));
  let level = pageNums;
  while (level.length > PAGE_TREE_FANOUT) {
    const up: number[] = [];
    for (let i = 0; i < level.length; i += PAGE_TREE_FANOUT) {
      const node = next++;
      const kids = level.slice(i, i + PAGE_TREE_FANOUT);
      for (const k of kids) parentOf.set(k, node);
      leaves.set(
        node,
        kids.reduce((sum, k) => sum + leaves.get(k)!, 0),
      );
      objects[node] =
        `<< /Type /Pages /Count ${leaves.get(node)} /Kids [${kids.map((k) => `${k} 0 R`).join(" ")}]`;
      up.push(node);
    }
    level = up;
  }
  for (const k of level) parentOf.set(k, 2);
  for (const [node, parent] of parentOf)
    if (!pageNums.includes(node)) objects[node] += ` /Parent ${parent} 0 R >>`;

  objects[1] = `<< /Type /Catalog /Pages 2 0 R${outlineItems.length ? " /Outlines 4 0 R /PageMode /UseOutlines" : ""} >>`;
  objects[2] = `<< /Type /Pages /Count ${pageNums.length} /Kids [${level.map((n) => `${n} 0 R`).join(" ")}] >>`;
  objects[3] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
  objects[4] = outlineItems.length
    ? `<< /Type /Outlines /First ${outlineItems[0]} 0 R /Last ${outlineItems.at(-1)} 0 R /Count ${outlineItems.length} >>`
    : "<< /Type /Outlines /Count 0 >>";
  spec.outline?.forEach((item, i) => {
    const prev = i > 0 ? ` /Prev ${outlineItems[i - 1]} 0 R` : "";
    const nxt = i < outlineItems.length - 1 ? ` /Next ${outlineItems[i + 1]} 0 R` : "";
    objects[outlineItems[i]] =
      `<< /Title ${literal(item.title)} /Parent 4 0 R${prev}${nxt} /Dest [${pageNums[item.page - 1]} 0 R /Fit] >>`;
  });

  spec.pages.forEach((p, i) => {
    const { page, content, image } = layout[i];
    let ops = `BT /F1 18 Tf 24 TL 72 ${ph - 90} Td ${p.lines.map((l) => `${literal(l)} '`).join(" ")} ET`;
    if (p.box) ops += `\nq ${p.box.rgb.join(" ")} rg ${p.box.rect.join(" ")} re f Q`;
    if (p.image) {
      const [x, y, w, h] = p.image.rect;
      ops += `\nq ${w} 0 0 ${h} ${x} ${y} cm /Im1 Do Q`;
      objects[image] = {
        dict: `<< /Type /XObject /Subtype /Image /Width ${p.image.width} /Height ${p.image.height} /Filter /JPXDecode`,
        stream: p.image.jpx,
      };
    }
    const annots = (p.links ?? []).map((l) => {
      const action =
        "uri" in l ? `/A << /S /URI /URI ${literal(l.uri)} >>` : `/Dest [${pageNums[l.page - 1]} 0 R /Fit]`;
      return `<< /Type /Annot /Subtype /Link /Rect [${l.rect.join(" ")}] /Border [0 0 0] ${action} >>`;
    });
    objects[page] =
      `<< /Type /Page /Parent ${parentOf.get(page)} 0 R /MediaBox [0 0 ${pw} ${ph}] /Contents ${content} 0 R` +
      ` /Resources << /Font << /F1 3 0 R >>${image ? ` /XObject << /Im1 ${image} 0 R >>` : ""} >>` +
      (annots.length ? ` /Annots [${annots.join(" ")}]` : "") +
      " >>";
    objects[content] = { dict: "<<", stream: Buffer.from(ops, "latin1") };
  });

  const encryptNum = sec ? next++ : 0;
  if (sec) objects[encryptNum] = sec.encryptDict;

  const chunks: Buffer[] = [Buffer.from("%PDF-1.7\n%\xe2\xe3\xcf\xd3\n", "latin1")];
  let offset = chunks[0].length;
  const offsets: number[] = [];
  for (let n = 1; n < objects.length; n++) {
    const o = objects[n];
    offsets[n] = offset;
    let body: Buffer;
    if (typeof o === "string") body = Buffer.from(`${n} 0 obj\n${o}\nendobj\n`, "latin1");
    else {
      const data = sec && n !== encryptNum ? rc4(sec.objectKey(n), o.stream) : o.stream;
      body = Buffer.concat([
        Buffer.from(`${n} 0 obj\n${o.dict} /Length ${data.length} >>\nstream\n`, "latin1"),
        data,
        Buffer.from("\nendstream\nendobj\n", "latin1"),
      ]);
    }
    chunks.push(body);
    offset += body.length;
  }
  const xref = [`xref\n0 ${objects.length}\n`, "0000000000 65535 f \n"];
  for (let n = 1; n < objects.length; n++) xref.push(`${String(offsets[n]).padStart(10, "0")} 00000 n \n`);
  const idHex = id.toString("hex");
  xref.push(
    `trailer\n<< /Size ${objects.length} /Root 1 0 R${sec ? ` /Encrypt ${encryptNum} 0 R` : ""} /ID [<${idHex}> <${idHex}>] >>\n`,
    `startxref\n${offset}\n%%EOF\n`,
  );
  chunks.push(Buffer.from(xref.join(""), "latin1"));
  return Buffer.concat(chunks);
}

/** A text document of `count` pages, each naming its number, with `extra` lines on chosen pages. */
export function numberedPages(count: number, extra: Record<number, string[]> = {}): PdfPageSpec[] {
  return Array.from({ length: count }, (_, i) => ({
    lines: [
      `Page ${i + 1} of ${count}`,
      ...(extra[i + 1] ?? []),
      "The quick brown fox jumps over the lazy dog.",
    ],
  }));
}
