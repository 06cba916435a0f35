import JSZip from "jszip";
import { beforeAll, describe, expect, it } from "vitest";
import { languageReady, t } from "../i18n/language";
import { checkDocxDirectory, documentText } from "./convert";

const encode = (text: string) => new TextEncoder().encode(text);

beforeAll(async () => {
  await languageReady;
  // jsdom has no geometry interfaces; pdf.js only builds one at load time
  // and needs none to read text.
  (globalThis as { DOMMatrix?: unknown }).DOMMatrix ??= class {};
});

async function docx(paragraphs: string[]): Promise<Uint8Array> {
  const zip = new JSZip();
  zip.file(
    "[Content_Types].xml",
    '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">' +
      '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>' +
      '<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>',
  );
  zip.file(
    "_rels/.rels",
    '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">' +
      '<Relationship Id="r1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>',
  );
  const body = paragraphs.map((text) => `<w:p><w:r><w:t>${text}</w:t></w:r></w:p>`).join("");
  zip.file(
    "word/document.xml",
    `<?xml version="1.0"?><w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>${body}</w:body></w:document>`,
  );
  return zip.generateAsync({ type: "uint8array" });
}

// A one-page PDF per entry: the lines of text in it, or none for a page
// that holds only a picture-like filled box.
function pdf(pages: (string[] | null)[]): Uint8Array {
  const objects: string[] = [];
  const pageIds = pages.map((_, index) => 4 + index * 2);
  objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
  objects[2] = `<< /Type /Pages /Kids [${pageIds.map((id) => `${id} 0 R`).join(" ")}] /Count ${pages.length} >>`;
  objects[3] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
  pages.forEach((lines, index) => {
    const id = pageIds[index];
    const stream = lines
      ? `BT /F1 12 Tf 72 720 Td 14 TL ${lines.map((line) => `(${line}) Tj T*`).join(" ")} ET`
      : "0 0 1 rg 72 72 200 200 re f";
    objects[id] =
      `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> /Contents ${id + 1} 0 R >>`;
    objects[id + 1] = `<< /Length ${stream.length} >>\nstream\n${stream}\nendstream`;
  });
  let text = "%PDF-1.4\n";
  const offsets: number[] = [];
  for (let id = 1; id < objects.length; id++) {
    offsets[id] = text.length;
    text += `${id} 0 obj\n${objects[id]}\nendobj\n`;
  }
  const xref = text.length;
  text += `xref\n0 ${objects.length}\n0000000000 65535 f \n`;
  for (let id = 1; id < objects.length; id++) text += `${String(offsets[id]).padStart(10, "0")} 00000 n \n`;
  text += `trailer\n<< /Size ${objects.length} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return encode(text);
}

// The end-of-directory record of a ZIP, with the given entry count and
// directory offset, after `before`.
function zipEnd(before: Uint8Array, entries: number, directoryAt: number): Uint8Array {
  const out = new Uint8Array(before.length + 22);
  out.set(before);
  const view = new DataView(out.buffer);
  view.setUint32(before.length, 0x06054b50, true);
  view.setUint16(before.length + 8, entries, true);
  view.setUint16(before.length + 10, entries, true);
  view.setUint32(before.length + 16, directoryAt, true);
  return out;
}

function directoryEntry(unpacked: number): Uint8Array {
  const entry = new Uint8Array(46);
  const view = new DataView(entry.buffer);
  view.setUint32(0, 0x02014b50, true);
  view.setUint32(24, unpacked, true);
  return entry;
}

describe("plain text and HTML", () => {
  it.each([
    ["notes.txt", encode("\uFEFFhello"), "hello"],
    ["Notes.MD", new Uint8Array([0x61, 0xff, 0x62]), "a\uFFFDb"],
    [
      "page.html",
      encode("<html><head><style>p{}</style><script>var x</script></head><body><p>Hi</p><noscript>n</noscript><template>t</template> there</body></html>"),
      "Hi there",
    ],
  ])("%s reads as its text", async (name, bytes, expected) => {
    expect(await documentText(name, bytes)).toBe(expected);
  });

  it.each([
    ["blank.txt", encode(" \n\t "), "library.noText"],
    ["only-script.html", encode("<script>alert(1)</script>"), "library.noText"],
    ["picture.png", encode("png"), "library.unsupported"],
    ["page.htm", encode("<p>x</p>"), "library.unsupported"],
    ["huge.txt", new Uint8Array(20_971_521), "library.tooBig"],
  ])("%s is refused", async (name, bytes, key) => {
    expect(t(key)).not.toBe("");
    await expect(documentText(name, bytes)).rejects.toThrow(t(key));
  });
});

describe("DOCX", () => {
  it("reads the raw text of the paragraphs", async () => {
    const text = await documentText("简历.docx", await docx(["First line", "第二段"]));
    expect(text.trim().split(/\n+/)).toEqual(["First line", "第二段"]);
  });

  it("refuses a file without a sound ZIP directory before unpacking it", async () => {
    const far = new Uint8Array(70_000);
    far.set(zipEnd(new Uint8Array(0), 0, 0), 0); // the record lies more than 65,557 bytes before the end
    const cases: [Uint8Array, string][] = [
      [new Uint8Array(21), "library.docxBad"],
      [far, "library.docxBad"],
      [zipEnd(new Uint8Array(10), 1, 0), "library.docxBad"], // the directory does not start with an entry
      [zipEnd(new Uint8Array(0), 2049, 0), "library.docxComplex"],
      [zipEnd(new Uint8Array([...directoryEntry(40_000_000), ...directoryEntry(30_000_000)]), 2, 0), "library.docxLarge"],
    ];
    for (const [bytes, key] of cases) expect(() => checkDocxDirectory(bytes), key).toThrow(t(key));
    await expect(documentText("a.docx", new Uint8Array(21))).rejects.toThrow(t("library.docxBad"));
    expect(() => checkDocxDirectory(zipEnd(new Uint8Array(0), 2048, 0))).toThrow(t("library.docxBad"));
    expect(() => checkDocxDirectory(zipEnd(directoryEntry(67_108_864), 1, 0))).not.toThrow();
  });
});

describe("PDF", () => {
  it("joins the text items of every page", async () => {
    const text = await documentText("plan.pdf", pdf([["Week one", "Week two"], ["Last page"]]));
    expect(text.split("\n").map((line) => line.trim()).filter(Boolean)).toEqual(["Week one", "Week two", "Last page"]);
  });

  it("refuses a PDF whose pages hold no text", async () => {
    await expect(documentText("scan.pdf", pdf([null, null]))).rejects.toThrow(t("library.pdfImages"));
  });
});
