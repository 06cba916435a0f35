// Document files in the real chat window: a PDF, a DOCX and an HTML page
// attached through the composer's file picker are read by the page's own
// converters (loaded as chunks of their own under the page's content
// policy) and become chips with their section counts.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import JSZip from '../../web/node_modules/jszip/lib/index.js';
import { invokeFromPage, skipReason, startApp } from './harness.mjs';

const TOVEL = process.env.TOVEL_BIN ?? new URL('../../build/host/tovel', import.meta.url).pathname;

// A PDF of one page per entry, each with its lines of text.
function pdf(pages) {
  const objects = [];
  const pageIds = pages.map((_, index) => 4 + index * 2);
  objects[1] = '<< /Type /Catalog /Pages 2 0 R >>';
  objects[2] = `<< /Type /Pages /Kids [${pageIds.map((id) => `${id} 0 R`).join(' ')}] /Count ${pages.length} >>`;
  objects[3] = '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>';
  pages.forEach((lines, index) => {
    const id = pageIds[index];
    const stream = `BT /F1 12 Tf 72 720 Td 14 TL ${lines.map((line) => `(${line}) Tj T*`).join(' ')} ET`;
    objects[id] = `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> /Contents ${id + 1} 0 R >>`;
    objects[id + 1] = `<< /Length ${stream.length} >>\nstream\n${stream}\nendstream`;
  });
  let text = '%PDF-1.4\n';
  const offsets = [];
  for (let id = 1; id < objects.length; id++) {
    offsets[id] = text.length;
    text += `${id} 0 obj\n${objects[id]}\nendobj\n`;
  }
  const xref = text.length;
  text += `xref\n0 ${objects.length}\n0000000000 65535 f \n`;
  for (let id = 1; id < objects.length; id++) text += `${String(offsets[id]).padStart(10, '0')} 00000 n \n`;
  text += `trailer\n<< /Size ${objects.length} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(text, 'latin1');
}

async function docx(text) {
  const zip = new JSZip();
  zip.file('[Content_Types].xml',
    '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">' +
    '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>' +
    '<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>');
  zip.file('_rels/.rels',
    '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">' +
    '<Relationship Id="r1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>');
  zip.file('word/document.xml',
    '<?xml version="1.0"?><w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">' +
    `<w:body><w:p><w:r><w:t>${text}</w:t></w:r></w:p></w:body></w:document>`);
  return zip.generateAsync({ type: 'nodebuffer' });
}

// Picks one file in the composer and answers the chips' and the status
// line's text once the page has read it.
const ATTACH = `
  const [name, base64, done] = arguments;
  const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
  const started = Date.now();
  let status = null;
  // The window may be found before its page has built the composer.
  const pick = () => {
    const picker = document.querySelector('.chat-composer input[type="file"][multiple]');
    if (!picker) {
      if (Date.now() - started > 15000) return done({ chips: '', status: 'no composer' });
      return setTimeout(pick, 100);
    }
    Object.defineProperty(picker, 'files', { value: [new File([bytes], name)], configurable: true });
    picker.dispatchEvent(new Event('change'));
    status = document.querySelector('.chat-status');
    check();
  };
  const check = () => {
    const chips = document.querySelector('.chat-chips').textContent;
    if (chips.includes(name) || (status.textContent && !status.textContent.includes('…')) || Date.now() - started > 15000) {
      done({ chips, status: status.textContent });
    } else setTimeout(check, 100);
  };
  pick();`;

describe('document files in the chat window', { skip: skipReason(TOVEL) }, () => {
  let app;

  before(async () => {
    app = await startApp({ binary: TOVEL, args: ['--automation'] });
    await app.findWindow((u) => u.search === '?pet', { what: 'the pet window' });
    assert.deepEqual(await invokeFromPage(app, 'open_chat_window'), { ok: true, value: null });
    await app.findWindow((u) => u.search === '?chat', { what: 'the chat window' });
  });

  after(() => app?.stop());

  it('reads PDF, DOCX and HTML files into chips', async () => {
    const files = [
      ['plan.pdf', pdf([['Week one', 'Week two'], ['Last page']])],
      ['brief.docx', await docx('A project brief')],
      ['page.html', Buffer.from('<html><body><script>var x = 1</script><p>Hello page</p></body></html>')],
    ];
    for (const [name, bytes] of files) {
      const shown = await app.session.executeAsyncScript(ATTACH, [name, bytes.toString('base64')]);
      assert.ok(shown.chips.includes(`📄 ${name}`), `${name}: ${JSON.stringify(shown)}`);
      assert.equal(shown.status, '', `${name}: ${JSON.stringify(shown)}`);
    }
  });
});
