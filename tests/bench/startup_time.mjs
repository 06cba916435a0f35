// How long tovel takes from being started to its pet window's page having
// loaded, under Xvfb. Run: xvfb-run -a node tests/bench/startup_time.mjs [runs]
// (a benchmark, not a test: it prints figures and asserts nothing).
import { startApp } from '../e2e/harness.mjs';

const TOVEL = process.env.TOVEL_BIN ?? new URL('../../build/host/tovel', import.meta.url).pathname;
const runs = Number(process.argv[2] ?? 5);
const times = [];
for (let i = 0; i < runs; i++) {
  const started = Date.now();
  const app = await startApp({ binary: TOVEL, args: ['--automation'] });
  try {
    await app.findWindow((u) => u.search === '?pet');
    const loadedAt = await app.session.executeAsyncScript(`
      const done = arguments[0];
      const finish = () => {
        const nav = performance.getEntriesByType('navigation')[0];
        done(performance.timeOrigin + nav.loadEventEnd);
      };
      if (document.readyState === 'complete' && performance.getEntriesByType('navigation')[0].loadEventEnd) finish();
      else addEventListener('load', () => setTimeout(finish, 0));`);
    times.push(loadedAt - started);
  } finally {
    await app.stop();
  }
}
times.sort((a, b) => a - b);
console.log(`start to pet page loaded (ms), ${runs} runs: median ${times[Math.floor(runs / 2)].toFixed(0)}, ` +
  `min ${times[0].toFixed(0)}, max ${times[runs - 1].toFixed(0)} (includes starting WebKitWebDriver, about 50 ms)`);
