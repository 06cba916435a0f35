// The program against what tests from outside found: hostile calls through
// the real bridge, a side-car that answers what the host cannot read, a
// Wayland compositor beside the X display, and starts right after kill -9.

import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, linkSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { assistantOn, bubbleOpenForInput, companionData, element, fakeModelService, privateKeyring } from './assistant_fixture.mjs';
import { invokeFromPage, processAlive, skipReason, spawnDaemon, startApp, startHub, testEnv, waitFor } from './harness.mjs';
import { fakeDesktopPortal } from './portal_fixture.mjs';

const TOVEL = process.env.TOVEL_BIN ?? new URL('../../build/host/tovel', import.meta.url).pathname;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const NOT_CHOSEN = "Choose this file in Tovel's own file dialog first";
const UNREADABLE = "The assistant's answer couldn't be read";
const SILENT = 'The model service kept the line open but sent nothing for 3 minutes, so I stopped waiting. Try again later, or check the service.';

// Posts `text` through the bridge as it stands, or, with `depth`, the text
// with `depth` levels of arrays put in where it says DEEP (built in the page,
// so the request stays small).
const rawFromPage = (app, text, depth = 0) =>
  app.session.executeAsyncScript(
    `const [text, depth, done] = arguments;
     const message = depth ? text.replace('DEEP', '['.repeat(depth) + ']'.repeat(depth)) : text;
     window.webkit.messageHandlers.tovel.postMessage(message)
       .then((reply) => done(JSON.parse(reply)), (e) => done({ bridgeError: String(e) }));`,
    [text, depth],
  );

// The temporary files of the program's writer anywhere below `dir`.
function tempFiles(dir) {
  const found = [];
  for (const entry of readdirSync(dir, { withFileTypes: true, recursive: true }))
    if (/^\.tmp[A-Za-z0-9]{6}$/.test(entry.name)) found.push(join(entry.parentPath ?? entry.path, entry.name));
  return found;
}

describe('hostile calls through the bridge', { skip: skipReason(TOVEL) }, () => {
  let app;
  let root;
  let answers;

  before(async () => {
    root = mkdtempSync(join(tmpdir(), 'tovel-hostile-'));
    answers = join(root, 'dialog-answers.json');
    writeFileSync(answers, '[]');
    app = await startApp({ binary: TOVEL, args: ['--automation'], env: { TOVEL_TEST_DIALOG_ANSWERS: answers } });
    await app.findWindow((u) => u.search === '?pet', { what: 'the pet window' });
  });

  after(async () => {
    await app?.stop();
    if (root) rmSync(root, { recursive: true, force: true });
  });

  it('answers each with a clear failure and stays alive', async () => {
    const victim = join(root, 'victim.txt');
    writeFileSync(victim, 'keep me');
    // A pet package folder whose sheet is a FIFO, and a save target in a
    // folder that does not exist; both as the dialogs answer them.
    const fifoPackage = join(root, 'fifo-pet');
    mkdirSync(fifoPackage);
    writeFileSync(join(fifoPackage, 'pet.json'), JSON.stringify({ id: 'fifo', displayName: 'Fifo', spritesheetPath: 's.png' }));
    assert.equal(spawnSync('mkfifo', [join(fifoPackage, 's.png')]).status, 0);
    const missingTarget = join(root, 'missing', 'pet.zip');
    writeFileSync(answers, JSON.stringify([fifoPackage, missingTarget]));

    const envelopes = [
      ['duplicate envelope keys', '{"cmd":"get_state","cmd":"quit_app"}', 0, 'duplicate field `cmd`'],
      ['an event with a deep payload', '{"emit":"nesto-block","payload":DEEP}', 100_000, 'recursion limit exceeded'],
      ['a deep preview', '{"cmd":"preview_on_desktop","args":{"preview":DEEP}}', 100_000, 'recursion limit exceeded'],
      ['deep memory operations', '{"cmd":"memory_edit","args":{"petId":"motu","operations":DEEP}}', 100_000, 'recursion limit exceeded'],
      ['a lone surrogate', '{"cmd":"rename_pet","args":{"id":"motu","name":"\\ud800"}}', 0, 'surrogate'],
    ];
    for (const [what, text, depth, reason] of envelopes) {
      const reply = await rawFromPage(app, text, depth);
      assert.equal(reply.ok, false, what);
      assert.ok(reply.value.startsWith('the bridge could not read the message: '), `${what}: ${reply.value}`);
      assert.ok(reply.value.includes(reason), `${what}: ${reply.value}`);
    }

    const calls = [
      ['export over a file not chosen', 'export_pet', { id: 'motu', path: victim }, NOT_CHOSEN],
      ['export to a relative path', 'export_pet', { id: 'motu', path: '../../victim.txt' }, NOT_CHOSEN],
      ['import of a folder not chosen', 'import_pet', { path: fifoPackage }, NOT_CHOSEN],
      ['a pet name with a NUL', 'rename_pet', { id: 'motu', name: 'Mo\u0000tu' }, "The text can't contain a NUL character"],
      ['garbage as the settings', 'save_settings', { settings: [] }, 'expected struct Settings'],
      ['a typo as the settings', 'save_settings', { settings: { sizee: 300 } }, 'unknown field `sizee`'],
    ];
    for (const [what, name, args, reason] of calls) {
      const reply = await invokeFromPage(app, name, args);
      assert.equal(reply.ok, false, what);
      assert.ok(String(reply.value).includes(reason), `${what}: ${JSON.stringify(reply)}`);
    }
    assert.equal(readFileSync(victim, 'utf8'), 'keep me');

    // Chosen in the dialogs, the FIFO is refused at once instead of hanging
    // the import, and the target's missing folder is not made.
    assert.deepEqual(await invokeFromPage(app, 'plugin:dialog|open', { directory: true }), { ok: true, value: fifoPackage });
    const started = Date.now();
    const fifo = await invokeFromPage(app, 'import_pet', { path: fifoPackage });
    assert.deepEqual(fifo, { ok: false, value: 's.png in the package must be an ordinary file' });
    assert.ok(Date.now() - started < 5000, 'the import waited on the FIFO');
    assert.deepEqual(await invokeFromPage(app, 'plugin:dialog|save', { defaultPath: 'pet.zip' }), { ok: true, value: missingTarget });
    const exported = await invokeFromPage(app, 'export_pet', { id: 'motu', path: missingTarget });
    assert.equal(exported.ok, false);
    assert.match(exported.value, /^No such file or directory/);
    assert.equal(existsSync(join(root, 'missing')), false);

    const state = await invokeFromPage(app, 'get_state');
    assert.equal(state.ok, true);
    assert.equal(state.value.settings.visible, true, 'the refused settings changed nothing');
    assert.ok(processAlive(app.programPid()));
  });
});

describe('a side-car that answers what the host cannot read, and a service that sends nothing', { skip: skipReason(TOVEL) }, () => {
  let app;
  let root;
  let service;

  before(async () => {
    root = mkdtempSync(join(tmpdir(), 'tovel-bad-answers-'));
    // A chat that says "silent" gets keep-alives from the service and nothing else.
    const silent = (body) => JSON.stringify(body.messages.filter((m) => m.role === 'user').at(-1)?.content ?? '') === '"silent"';
    service = await fakeModelService({ chat: (body) => (silent(body) ? { keepAlive: true } : { pieces: ['OK'] }) });
    const { dataHome } = companionData(root, assistantOn(service.url, 'stand-in'));
    // The side-car gives up on a silent service after two seconds here, three minutes in use.
    app = await startApp({
      binary: TOVEL,
      args: ['--automation'],
      env: { XDG_DATA_HOME: dataHome, RUVARERIV_TEST_MODE: JSON.stringify({ badChatAnswers: true, quietLimitMs: 2000 }) },
    });
    await app.findWindow((u) => u.search === '?pet', { what: 'the pet window' });
  });

  after(async () => {
    await app?.stop();
    service?.server.close();
    if (root) rmSync(root, { recursive: true, force: true });
  });

  it('ends each chat with a failure the bubble shows', async () => {
    await waitFor(async () => (await invokeFromPage(app, 'cancel_chat', { token: 'probe' })).ok === true, {
      timeoutMs: 20_000,
      what: 'the side-car',
    });
    // The stand-in answers a chat whose text names one of its bad answers;
    // the service answers "silent" with keep-alives alone.
    for (const [kind, sentence] of [['huge', UNREADABLE], ['deep', UNREADABLE], ['wrongTypes', UNREADABLE], ['silent', SILENT]]) {
      await app.findWindow((u) => u.search === '?pet', { what: 'the pet window' });
      assert.deepEqual(await invokeFromPage(app, 'open_chat'), { ok: true, value: null });
      await app.findWindow((u) => u.search === '?bubble', { what: 'the bubble window' });
      await bubbleOpenForInput(app, `the bubble open for input before ${kind}`);
      const area = await element(app, '.bubble-compose textarea');
      await app.session.command('POST', `/element/${area}/value`, { text: kind });
      await app.session.command('POST', `/element/${await element(app, '[data-send]')}/click`, {});
      const shown = await waitFor(
        () =>
          app.session.executeScript(() =>
            document.querySelector('.bubble-card')?.dataset.state === 'error'
              ? document.querySelector('.bubble-text').textContent.trim()
              : null,
          ),
        { timeoutMs: 30_000, what: `the failure of the ${kind} answer` },
      );
      assert.equal(shown, sentence, kind);
    }
    assert.ok(processAlive(app.programPid()));
  });
});

const weston = spawnSync('sh', ['-c', 'command -v weston']).status === 0;
const PATIENCE_MS = 10_000;
const FONT = '/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf';

describe('a Wayland desktop', { skip: skipReason(TOVEL) || (!weston && 'weston is not installed') }, () => {
  let compositor;
  let runtime;
  let keyring;
  let app;
  let service;
  let portal;

  before(async () => {
    runtime = mkdtempSync(join(tmpdir(), 'tovel-wayland-'));
    compositor = spawnDaemon('weston', ['--backend=headless-backend.so', '--socket=wayland-tovel', '--idle-time=0'], {
      env: { ...process.env, XDG_RUNTIME_DIR: runtime },
    });
    await waitFor(() => existsSync(join(runtime, 'wayland-tovel')), { what: 'the Wayland compositor' });
    service = await fakeModelService();
    keyring = await privateKeyring(runtime);
    // The desktop's picture holds a line of print that no X window shows,
    // so text read from a snip can only have come through the portal.
    const desktop = join(runtime, 'desktop.png');
    execFileSync('convert', ['-size', '1920x1080', 'xc:white', '-fill', 'black', '-font', FONT, '-pointsize', '64',
      '-annotate', '+230+320', 'Paper boats sail', desktop]);
    portal = await fakeDesktopPortal(keyring.address, ['--answers', '0', '--picture', desktop]);
    // The assistant is on from the start, which takes its global shortcuts.
    const { dataHome } = companionData(runtime, assistantOn(service.url, 'wayland-model'));
    // As a Wayland session leaves it, GTK's own choice of backend included.
    app = await startHub(TOVEL, {
      XDG_DATA_HOME: dataHome,
      WAYLAND_DISPLAY: 'wayland-tovel',
      XDG_RUNTIME_DIR: runtime,
      XDG_SESSION_TYPE: 'wayland',
      GDK_BACKEND: 'wayland',
      DBUS_SESSION_BUS_ADDRESS: keyring.address,
      // A desktop that never answers is given up this soon, not after half a minute.
      TOVEL_TEST_PORTAL_PATIENCE_MS: String(PATIENCE_MS),
    });
  });

  after(async () => {
    await app?.stop();
    portal?.stop();
    keyring?.stop();
    service?.server.close();
    compositor?.stop();
    if (runtime) rmSync(runtime, { recursive: true, force: true });
  });

  it('puts the windows on X11 and saves the assistant settings with the assistant on', async () => {
    const tree = spawnSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' }).stdout;
    assert.match(tree, /\("tovel" "Tovel"\)/, 'no window of the program on the X display');
    const settings = { ...assistantOn(service.url, 'wayland-model'), memory: false };
    const saved = await invokeFromPage(app, 'save_companion', { settings });
    assert.equal(saved.ok, true, JSON.stringify(saved));
    assert.deepEqual([saved.value.enabled, saved.value.memory], [true, false]);
  });

  it('snips through the desktop\'s screenshot portal, and the card reads the print in its picture', async () => {
    await app.findWindow((u) => u.search === '?pet', { what: 'the pet window' });
    // What the snip item of the pet's menu calls.
    const started = await invokeFromPage(app, 'start_snip');
    assert.equal(started.ok, true, JSON.stringify(started));
    await app.findWindow((u) => u.search.startsWith('?snip=') && !u.search.includes('mode=chat'), {
      what: 'the selection overlay',
    });
    await waitFor(() => app.session.executeScript(() => document.querySelector('.snip-surface') !== null), {
      timeoutMs: 20_000,
      what: 'the overlay page',
    });
    const xdotool = (...args) => execFileSync('xdotool', args.map(String));
    xdotool('mousemove', 205, 205);
    xdotool('mousedown', 1);
    xdotool('mousemove', 600, 300);
    xdotool('mousemove', 1095, 395);
    xdotool('mouseup', 1);
    await app.findWindow((u) => u.search === '?snipcard', { what: 'the snip card' });
    const text = await waitFor(
      () => app.session.executeScript(() => document.querySelector('.snip-plain-text')?.textContent.trim() || null),
      { timeoutMs: 30_000, what: 'the recognised text on the card' },
    );
    assert.match(text, /Paper boats sail/);
    assert.deepEqual(portal.calls(), ['screenshot interactive=no']);
  });

  it('binds the shortcuts through the desktop\'s portal, whose press opens the clipboard panel', async () => {
    const id = 'ctrl+shift+Digit2'; // the clipboard shortcut, Control+Shift+2
    await waitFor(() => portal.binds().some((line) => line.split(' ').includes(`${id}=CTRL+at`)), {
      timeoutMs: 20_000,
      what: 'the shortcuts bound through the portal',
    });
    // The hub then has nothing to warn about.
    await waitFor(async () => (await invokeFromPage(app, 'shortcut_scope')).value?.focusOnly === false, {
      what: 'the shortcuts delivered by the desktop',
    });
    assert.equal((await invokeFromPage(app, 'clip_session')).value, null);
    execFileSync('gdbus', ['call', '--address', keyring.address, '--dest', 'org.freedesktop.portal.Desktop',
      '--object-path', '/org/freedesktop/portal/desktop', '--method', 'tovel.test.Portal.Press', id]);
    const session = await waitFor(async () => (await invokeFromPage(app, 'clip_session')).value, {
      timeoutMs: 20_000,
      what: 'the clipboard panel opened by the desktop\'s press',
    });
    assert.ok(Number.isInteger(session.id), JSON.stringify(session));
    await invokeFromPage(app, 'clip_close', { session: session.id });
  });

  it('says in the bubble that a snip waits on a desktop that does not answer, which its cancel or the limit ends', async () => {
    const en = JSON.parse(readFileSync(new URL('../../apps/shared/locales/en.json', import.meta.url), 'utf8'));
    execFileSync('gdbus', ['call', '--address', keyring.address, '--dest', 'org.freedesktop.portal.Desktop',
      '--object-path', '/org/freedesktop/portal/desktop', '--method', 'tovel.test.Portal.Answers', 'never']);
    const closes = () => portal.calls().filter((line) => line === 'screenshot closed').length;
    // What the bubble's card shows once it is in `state`.
    const bubbleIn = async (state, what) => {
      await app.findWindow((u) => u.search === '?bubble', { what: 'the bubble' });
      return waitFor(
        () =>
          app.session.executeScript((wanted) => {
            // A card closed before keeps its state until the next one comes.
            const card = document.querySelector('.bubble-card');
            const closing = document.querySelector('.bubble-shell')?.dataset.closing !== undefined;
            return card?.dataset.state === wanted && !closing
              ? document.querySelector('.bubble-text').textContent.trim()
              : null;
          }, [state]),
        { timeoutMs: PATIENCE_MS + 20_000, what },
      );
    };
    // Started as the pet's menu starts it; the host tells the bubble within
    // 2 s, whose card offers the cancel.
    const snipWaiting = async () => {
      const asked = Date.now();
      assert.equal((await invokeFromPage(app, 'start_snip')).ok, true);
      const intent = await waitFor(async () => {
        const shown = (await invokeFromPage(app, 'bubble_intent')).value;
        return shown?.mode === 'snip-wait' && shown.at >= asked ? shown : null;
      }, { timeoutMs: 20_000, what: 'the bubble told of the wait' });
      assert.ok(intent.at - asked < 2000, `told after ${intent.at - asked} ms`);
      assert.equal(await bubbleIn('waiting', 'the card of the wait'), en['snip.waitingDesktop']);
      return asked;
    };

    // The cancel ends the wait there and then, long before the limit would.
    const before = closes();
    const asked = await snipWaiting();
    await app.session.command('POST', `/element/${await element(app, '[data-action]')}/click`, {});
    await waitFor(() => closes() === before + 1, { timeoutMs: PATIENCE_MS, what: 'the request closed by the cancel' });
    assert.ok(Date.now() - asked < PATIENCE_MS, 'the request was closed by the limit, not by the cancel');

    // Left alone, the snip ends with the sentence after the limit.
    await snipWaiting();
    assert.equal(await bubbleIn('error', 'the sentence of the late desktop'), en['error.screenPortalLate']);
    assert.equal(closes(), before + 2);
    execFileSync('gdbus', ['call', '--address', keyring.address, '--dest', 'org.freedesktop.portal.Desktop',
      '--object-path', '/org/freedesktop/portal/desktop', '--method', 'tovel.test.Portal.Answers', '0']);
  });

  it('stops with one sentence where there is no X display at all', () => {
    const { DISPLAY, ...withoutX } = testEnv();
    const run = spawnSync(TOVEL, [], {
      env: { ...withoutX, WAYLAND_DISPLAY: 'wayland-tovel', XDG_RUNTIME_DIR: runtime, XDG_DATA_HOME: join(runtime, 'no-x') },
      encoding: 'utf8',
      timeout: 20_000,
    });
    assert.equal(run.status, 101, run.stderr);
    assert.equal(
      run.stderr,
      'Tovel failed to start: it needs an X11 display (XWayland on a Wayland desktop), and no display is set in DISPLAY.\n',
    );
  });
});

describe('a program without its module for the pages', { skip: skipReason(TOVEL) }, () => {
  it('stops with one sentence that names the missing file', () => {
    // The program beside nothing of its own: the same file, linked into a
    // folder of the build's file system.
    const folder = mkdtempSync(join(dirname(TOVEL), '.alone-'));
    try {
      const lone = join(folder, 'tovel');
      linkSync(TOVEL, lone);
      const run = spawnSync(lone, [], {
        env: { ...testEnv(), XDG_DATA_HOME: join(folder, 'data') },
        encoding: 'utf8',
        timeout: 20_000,
      });
      assert.equal(run.status, 101, run.stderr);
      assert.equal(
        run.stderr.trim().split('\n').at(-1),
        `Tovel failed to start: its module for the pages is missing: ${join(folder, 'web-extensions', 'libtovel_web_extension.so')}`,
      );
    } finally {
      rmSync(folder, { recursive: true, force: true });
    }
  });
});

describe('starts right after kill -9', { skip: skipReason(TOVEL) }, () => {
  let root;

  before(() => {
    root = mkdtempSync(join(tmpdir(), 'tovel-kill-'));
  });
  after(() => rmSync(root, { recursive: true, force: true }));

  it('comes up every time and leaves no temporary file', async () => {
    const dataHome = join(root, 'data');
    mkdirSync(dataHome, { mode: 0o700 });
    const folder = join(dataHome, 'app.tovel.desktop');
    // Besides what the kills leave, each start finds one leftover planted in a
    // folder the writer saves into, and a file of another name beside it.
    const places = ['', join('pets', 'motu'), join('brain', 'shared-v1')];
    const trials = 20;
    for (let trial = 0; trial <= trials; trial++) {
      if (trial > 0) {
        const place = join(folder, places[trial % places.length]);
        writeFileSync(join(place, `.tmpLeft${String(trial).padStart(2, '0')}`), '{"size": 1');
        writeFileSync(join(place, '.tmp-mine'), 'not the writer\'s');
      }
      // No second try: a start that the driver is refused fails the test.
      const app = await startApp({ binary: TOVEL, args: ['--automation'], env: { XDG_DATA_HOME: dataHome }, retry: false });
      try {
        await app.findWindow((u) => u.search === '?pet', { what: `the pet window of start ${trial + 1}` });
        assert.deepEqual(tempFiles(folder), [], `start ${trial + 1}`);
        for (const file of ['settings.json', join('pets', 'motu', 'pet.json')])
          JSON.parse(readFileSync(join(folder, file), 'utf8'));
        if (trial === trials) break;
        // Saves in flight, none awaited, then the kill somewhere among them.
        await app.session.executeScript(() => {
          const post = (cmd, args) => window.webkit.messageHandlers.tovel.postMessage(JSON.stringify({ cmd, args }));
          post('get_settings', {}).then((text) => {
            const settings = JSON.parse(text).value;
            for (let i = 0; i < 400; i++) {
              post('save_settings', { settings: { ...settings, size: 100 + (i % 150), paused: i % 2 === 0 } });
              post('rename_pet', { id: 'motu', name: `Motu ${i}` });
            }
          });
        });
        await sleep(30 + Math.floor(Math.random() * 300));
        process.kill(app.programPid(), 'SIGKILL');
      } finally {
        await app.stop();
      }
    }
    for (const place of places) assert.ok(existsSync(join(folder, place, '.tmp-mine')), place);
  });
});
