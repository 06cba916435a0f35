// The side-car against the MCP conformance suite's client scenarios, each
// through client.mjs. Needs `npm ci` in this folder (scripts/install-deps.sh
// runs it): the suite and the Node.js 22 it runs on come from there, so no
// network is used. TOVEL_SIDECAR names the side-car program.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { dirname, join } from 'node:path';
import test from 'node:test';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const node22 = join(here, 'node_modules', '.bin', 'node');
const suite = join(here, 'node_modules', '@modelcontextprotocol', 'conformance', 'dist', 'index.js');

function runScenario(scenario) {
  // The suite splits the command at spaces, so it is given relative to
  // this folder, where it runs.
  const args = [suite, 'client', '--command', 'node_modules/.bin/node client.mjs', '--scenario', scenario,
    '--timeout', '90000'];
  return new Promise((resolve) => {
    const child = spawn(node22, args, { cwd: here, stdio: ['ignore', 'pipe', 'pipe'] });
    let output = '';
    child.stdout.on('data', (chunk) => { output += chunk; });
    child.stderr.on('data', (chunk) => { output += chunk; });
    child.on('close', (code) => resolve({ code, output }));
  });
}

test('the side-car passes the conformance client scenarios', async (t) => {
  assert.ok(existsSync(node22) && existsSync(suite), `the suite is missing: run npm ci in ${here}`);
  assert.ok(process.env.TOVEL_SIDECAR && existsSync(process.env.TOVEL_SIDECAR),
    'TOVEL_SIDECAR must name the built side-car');
  for (const scenario of ['initialize', 'tools_call', 'sse-retry']) {
    await t.test(scenario, async () => {
      const { code, output } = await runScenario(scenario);
      assert.equal(code, 0, output);
      assert.match(output, /OVERALL: PASSED/, output);
    });
  }
});
