// A minimal Word package written from nothing, so that a new Word document can open in the Word pane
// without any file: seven XML parts in a stored (uncompressed) ZIP archive with CRC-32 checksums.

const XML_DECL = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>';

const NS = {
  contentTypes: "http://schemas.openxmlformats.org/package/2006/content-types",
  relationships: "http://schemas.openxmlformats.org/package/2006/relationships",
  coreProperties: "http://schemas.openxmlformats.org/package/2006/metadata/core-properties",
  wordMain: "http://schemas.openxmlformats.org/wordprocessingml/2006/main",
  officeRels: "http://schemas.openxmlformats.org/officeDocument/2006/relationships",
  extendedProperties: "http://schemas.openxmlformats.org/officeDocument/2006/extended-properties",
  dc: "http://purl.org/dc/elements/1.1/",
  dcterms: "http://purl.org/dc/terms/",
  xsi: "http://www.w3.org/2001/XMLSchema-instance",
};

const REL_TYPE = {
  officeDocument: "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument",
  coreProperties: "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties",
  extendedProperties:
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/extended-properties",
  styles: "http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles",
};

function xml(lines: string[]): string {
  return [XML_DECL, ...lines].join("\n");
}

function parts(isoTime: string): [name: string, content: string][] {
  return [
    [
      "[Content_Types].xml",
      xml([
        `<Types xmlns="${NS.contentTypes}">`,
        '  <Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>',
        '  <Default Extension="xml" ContentType="application/xml"/>',
        '  <Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>',
        '  <Override PartName="/word/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml"/>',
        '  <Override PartName="/docProps/core.xml" ContentType="application/vnd.openxmlformats-package.core-properties+xml"/>',
        '  <Override PartName="/docProps/app.xml" ContentType="application/vnd.openxmlformats-officedocument.extended-properties+xml"/>',
        "</Types>",
      ]),
    ],
    [
      "_rels/.rels",
      xml([
        `<Relationships xmlns="${NS.relationships}">`,
        `  <Relationship Id="rId1" Type="${REL_TYPE.officeDocument}" Target="word/document.xml"/>`,
        `  <Relationship Id="rId2" Type="${REL_TYPE.coreProperties}" Target="docProps/core.xml"/>`,
        `  <Relationship Id="rId3" Type="${REL_TYPE.extendedProperties}" Target="docProps/app.xml"/>`,
        "</Relationships>",
      ]),
    ],
    [
      "word/_rels/document.xml.rels",
      xml([
        `<Relationships xmlns="${NS.relationships}">`,
        `  <Relationship Id="rId1" Type="${REL_TYPE.styles}" Target="styles.xml"/>`,
        "</Relationships>",
      ]),
    ],
    [
      "word/document.xml",
      xml([
        `<w:document xmlns:w="${NS.wordMain}" xmlns:r="${NS.officeRels}">`,
        "  <w:body>",
        "    <w:p>",
        "      <w:r>",
        "        <w:t></w:t>",
        "      </w:r>",
        "    </w:p>",
        "    <w:sectPr>",
        '      <w:pgSz w:w="12240" w:h="15840"/>',
        '      <w:pgMar w:top="1440" w:right="1440" w:bottom="1440" w:left="1440" w:header="720" w:footer="720" w:gutter="0"/>',
        "    </w:sectPr>",
        "  </w:body>",
        "</w:document>",
      ]),
    ],
    [
      "word/styles.xml",
      xml([
        `<w:styles xmlns:w="${NS.wordMain}">`,
        "  <w:docDefaults>",
        "    <w:rPrDefault>",
        "      <w:rPr>",
        '        <w:rFonts w:ascii="Calibri" w:hAnsi="Calibri"/>',
        '        <w:sz w:val="22"/>',
        "      </w:rPr>",
        "    </w:rPrDefault>",
        "    <w:pPrDefault>",
        "      <w:pPr>",
        '        <w:spacing w:after="200" w:line="276" w:lineRule="auto"/>',
        "      </w:pPr>",
        "    </w:pPrDefault>",
        "  </w:docDefaults>",
        '  <w:style w:type="paragraph" w:default="1" w:styleId="Normal">',
        '    <w:name w:val="Normal"/>',
        "  </w:style>",
        "</w:styles>",
      ]),
    ],
    [
      "docProps/core.xml",
      xml([
        `<cp:coreProperties xmlns:cp="${NS.coreProperties}" xmlns:dc="${NS.dc}" xmlns:dcterms="${NS.dcterms}" xmlns:xsi="${NS.xsi}">`,
        "  <dc:creator>Quillet</dc:creator>",
        `  <dcterms:created xsi:type="dcterms:W3CDTF">${isoTime}</dcterms:created>`,
        `  <dcterms:modified xsi:type="dcterms:W3CDTF">${isoTime}</dcterms:modified>`,
        "</cp:coreProperties>",
      ]),
    ],
    [
      "docProps/app.xml",
      xml([
        `<Properties xmlns="${NS.extendedProperties}">`,
        "  <Application>Quillet</Application>",
        "  <AppVersion>1.0.0</AppVersion>",
        "</Properties>",
      ]),
    ],
  ];
}

let crcTable: Uint32Array | null = null;

/** CRC-32 as ZIP computes it: reflected polynomial 0xEDB88320, initial value all ones, final complement. */
export function crc32(bytes: Uint8Array): number {
  if (!crcTable) {
    crcTable = new Uint32Array(256);
    for (let n = 0; n < 256; n++) {
      let c = n;
      for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
      crcTable[n] = c >>> 0;
    }
  }
  let crc = 0xffffffff;
  for (const b of bytes) crc = crcTable[(crc ^ b) & 0xff] ^ (crc >>> 8);
  return (crc ^ 0xffffffff) >>> 0;
}

/** The DOS time and date of a moment on the local clock; years before 1980 count as 1980. */
export function dosDateTime(at: Date): { time: number; date: number } {
  const year = Math.max(at.getFullYear(), 1980);
  return {
    time: at.getHours() * 2048 + at.getMinutes() * 32 + Math.floor(at.getSeconds() / 2),
    date: (year - 1980) * 512 + (at.getMonth() + 1) * 32 + at.getDate(),
  };
}

// A little-endian byte writer that grows as needed.
class ByteWriter {
  private buf = new Uint8Array(4096);
  length = 0;

  private room(n: number): void {
    if (this.length + n <= this.buf.length) return;
    const next = new Uint8Array(Math.max(this.buf.length * 2, this.length + n));
    next.set(this.buf.subarray(0, this.length));
    this.buf = next;
  }
  u16(v: number): void {
    this.room(2);
    this.buf[this.length++] = v & 0xff;
    this.buf[this.length++] = (v >>> 8) & 0xff;
  }
  u32(v: number): void {
    this.u16(v & 0xffff);
    this.u16((v >>> 16) & 0xffff);
  }
  bytes(b: Uint8Array): void {
    this.room(b.length);
    this.buf.set(b, this.length);
    this.length += b.length;
  }
  result(): Uint8Array {
    return this.buf.slice(0, this.length);
  }
}

/** The bytes of a blank Word document. */
export function buildBlankDocx(now: Date = new Date()): Uint8Array {
  const { time, date } = dosDateTime(now);
  const encoder = new TextEncoder();
  const local = new ByteWriter();
  const central = new ByteWriter();
  const entries = parts(now.toISOString());
  for (const [name, content] of entries) {
    const nameBytes = encoder.encode(name);
    const data = encoder.encode(content);
    const crc = crc32(data);
    const offset = local.length;

    local.u32(0x04034b50);
    local.u16(20); // version needed
    local.u16(0); // flags
    local.u16(0); // stored
    local.u16(time);
    local.u16(date);
    local.u32(crc);
    local.u32(data.length);
    local.u32(data.length);
    local.u16(nameBytes.length);
    local.u16(0); // extra length
    local.bytes(nameBytes);
    local.bytes(data);

    central.u32(0x02014b50);
    central.u16(20); // version made by
    central.u16(20); // version needed
    central.u16(0);
    central.u16(0);
    central.u16(time);
    central.u16(date);
    central.u32(crc);
    central.u32(data.length);
    central.u32(data.length);
    central.u16(nameBytes.length);
    central.u16(0); // extra length
    central.u16(0); // comment length
    central.u16(0); // disk number
    central.u16(0); // internal attributes
    central.u32(0); // external attributes
    central.u32(offset);
    central.bytes(nameBytes);
  }
  const out = new ByteWriter();
  out.bytes(local.result());
  out.bytes(central.result());
  out.u32(0x06054b50);
  out.u16(0);
  out.u16(0);
  out.u16(entries.length);
  out.u16(entries.length);
  out.u32(central.length);
  out.u32(local.length);
  out.u16(0);
  return out.result();
}
