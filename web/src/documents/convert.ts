// Turning a document file into the plain text the library and the chat
// take: UTF-8 for txt and md, the text of an HTML page, the raw text of a
// DOCX and the text items of a PDF. The parsers are big, so each is loaded
// only when a file of its kind arrives. Failures are thrown as Errors whose
// message is the sentence to show.
import { t } from "../i18n/language";

export const DOCUMENT_MAX_BYTES = 20_971_520;
const DOCX_MAX_ENTRIES = 2048;
const DOCX_MAX_UNPACKED = 67_108_864;
const PDF_MAX_PAGES = 3000;
const PDF_MAX_CHARS = 8_000_000;

const fail = (key: string) => new Error(t(key));

// The text after the last "." of a name, lower-cased.
export const documentKind = (name: string) => name.slice(name.lastIndexOf(".") + 1).toLowerCase();

export async function documentText(name: string, bytes: Uint8Array): Promise<string> {
  if (bytes.length > DOCUMENT_MAX_BYTES) throw fail("library.tooBig");
  const kind = documentKind(name);
  const text = await extract(kind, bytes);
  if (text.trim() === "") throw fail(kind === "pdf" ? "library.pdfImages" : "library.noText");
  return text;
}

function extract(kind: string, bytes: Uint8Array): Promise<string> {
  switch (kind) {
    case "txt":
    case "md":
      return Promise.resolve(utf8(bytes));
    case "html":
      return htmlText(utf8(bytes));
    case "docx":
      return docxText(bytes);
    case "pdf":
      return pdfText(bytes);
    default:
      return Promise.reject(fail("library.unsupported"));
  }
}

// A leading byte-order mark goes; invalid bytes become U+FFFD.
const utf8 = (bytes: Uint8Array) => new TextDecoder("utf-8").decode(bytes);

async function htmlText(source: string): Promise<string> {
  const { parseHTML } = await import("linkedom");
  const { document } = parseHTML(source);
  for (const element of [...document.querySelectorAll("script, style, noscript, template")]) element.remove();
  return document.documentElement?.textContent ?? "";
}

// The ZIP directory of a DOCX is checked before mammoth unpacks it, so a
// file that would unpack to far more than it weighs is never opened.
export function checkDocxDirectory(bytes: Uint8Array): void {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const lowest = Math.max(0, bytes.length - 65_557);
  let end = -1;
  for (let at = bytes.length - 22; at >= lowest; at--) {
    if (view.getUint32(at, true) === 0x06054b50) {
      end = at;
      break;
    }
  }
  if (end < 0) throw fail("library.docxBad");
  const entries = view.getUint16(end + 10, true);
  if (entries > DOCX_MAX_ENTRIES) throw fail("library.docxComplex");
  let at = view.getUint32(end + 16, true);
  let unpacked = 0;
  for (let i = 0; i < entries; i++) {
    if (at + 46 > bytes.length || view.getUint32(at, true) !== 0x02014b50) throw fail("library.docxBad");
    unpacked += view.getUint32(at + 24, true);
    if (unpacked > DOCX_MAX_UNPACKED) throw fail("library.docxLarge");
    at += 46 + view.getUint16(at + 28, true) + view.getUint16(at + 30, true) + view.getUint16(at + 32, true);
  }
}

async function docxText(bytes: Uint8Array): Promise<string> {
  checkDocxDirectory(bytes);
  const mammoth = (await import("mammoth")).default;
  const copy = bytes.slice().buffer;
  // The browser build reads `arrayBuffer`, the one the tests run reads `buffer`.
  const result = await mammoth.extractRawText({ arrayBuffer: copy, buffer: copy } as { arrayBuffer: ArrayBuffer });
  return result.value;
}

interface TextItemLike {
  str?: unknown;
  hasEOL?: boolean;
}

// One page's text items joined. Read chunk by chunk: WebKit cannot iterate
// a ReadableStream with for-await, which getTextContent relies on.
async function pageText(stream: ReadableStream<{ items: TextItemLike[] }>): Promise<string> {
  const reader = stream.getReader();
  let text = "";
  for (;;) {
    const { value, done } = await reader.read();
    if (done) return text;
    for (const item of value.items) {
      if (typeof item.str !== "string") continue;
      text += item.str + (item.hasEOL ? "\n" : " ");
    }
  }
}

async function pdfText(bytes: Uint8Array): Promise<string> {
  const pdfjs = await import("pdfjs-dist/legacy/build/pdf.mjs");
  // The legacy build carries its own polyfills, so the one build runs both
  // in the web view and under the tests. pdf.js runs in the page, without a
  // worker script of its own.
  const global = globalThis as { pdfjsWorker?: unknown };
  global.pdfjsWorker ??= await import("pdfjs-dist/legacy/build/pdf.worker.mjs");
  const task = pdfjs.getDocument({
    data: bytes.slice(),
    useSystemFonts: false,
    disableFontFace: true,
    useWorkerFetch: false,
    isEvalSupported: false,
    verbosity: 0,
  });
  try {
    const pdf = await task.promise;
    if (pdf.numPages > PDF_MAX_PAGES) throw fail("library.pdfPages");
    const pages: string[] = [];
    let total = 0;
    for (let number = 1; number <= pdf.numPages; number++) {
      const page = await pdf.getPage(number);
      try {
        const text = await pageText(page.streamTextContent());
        total += text.length;
        if (total > PDF_MAX_CHARS) throw fail("library.pdfText");
        pages.push(text);
      } finally {
        page.cleanup();
      }
    }
    return pages.join("\n");
  } finally {
    await task.destroy();
  }
}

// The bytes of a picked or dropped file.
export function readFileBytes(blob: Blob): Promise<Uint8Array<ArrayBuffer>> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(new Uint8Array(reader.result as ArrayBuffer));
    reader.onerror = () => reject(reader.error ?? new Error("the file could not be read"));
    reader.readAsArrayBuffer(blob);
  });
}
