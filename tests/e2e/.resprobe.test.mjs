import { it } from 'node:test';
import { statSync } from 'node:fs';
import { startApp, waitFor } from '/work/main/tests/e2e/harness.mjs';
it('probe', async () => {
  const app = await startApp({ binary: process.env.TOVEL_BIN, args: ['--automation'] });
  await app.findWindow((u) => u.search === '?pet', { what: 'pet' });
  await new Promise((r) => setTimeout(r, 3000));
  const list = await app.session.executeScript('return performance.getEntriesByType("resource").map(e => e.name);');
  let total = 0;
  for (const n of list) {
    const p = '/work/main/build/web' + new URL(n).pathname;
    let s = 0; try { s = statSync(p).size; } catch {}
    total += s;
    console.log(String(s).padStart(8), new URL(n).pathname);
  }
  console.log('total', total);
  await app.stop();
});
