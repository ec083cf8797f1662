// The page in Debian's Chromium, headless, served from 127.0.0.1: by the
// project's server (scripts/webserve.py, which sends the precompressed
// files) and by a plain static one (no special headers, no compression).
// A keyboard-only run plays a file chosen through the file dialog, with the
// canvas held against the native captures at each step; every key says
// what it did; full screen keeps the 4:3 box; a file that is no FLIC is
// refused from its header; the page plays with no network after a visit;
// the bytes it takes over the wire.  Screenshots go to Z_SHOTS.
//   Z_WEB: the page (build-web/web); Z_NATIVE: a native build; Z_SAMPLES;
//   Z_SHOTS: where the screenshots go.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { spawn, spawnSync } from 'node:child_process';
import { createRequire } from 'node:module';
import puppeteer from 'puppeteer-core';
import { nativeCaptures, nativePassMs, readPng } from './native.mjs';

const web = process.env.Z_WEB;
const native = process.env.Z_NATIVE;
const samples = process.env.Z_SAMPLES;
const shots = process.env.Z_SHOTS || os.tmpdir();
fs.mkdirSync(shots, { recursive: true });
const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../..');
const crusher = path.join(native, 'share', 'crusher.flc');
const PIT_HZ = 1193181;

const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css',
                '.wasm': 'application/wasm' };

// A plain static server: each file as it is.
function servePlain(dir) {
  const server = http.createServer((req, res) => {
    const name = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    const file = path.join(dir, name.endsWith('/') ? name + 'index.html' : name);
    if (!file.startsWith(dir) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'Content-Type': types[path.extname(file)] || 'application/octet-stream' });
    fs.createReadStream(file).pipe(res);
  });
  return new Promise(r => server.listen(0, '127.0.0.1', () => r(server)));
}

// The project's server; resolves with its address once it listens.
function serveProject(dir) {
  const child = spawn('python3', [path.join(root, 'scripts', 'webserve.py'), dir, '0'],
                      { stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    child.on('error', reject);
    child.stdout.on('data', d => {
      const m = /http:\/\/127\.0\.0\.1:\d+\//.exec(String(d));
      if (m) resolve({ child, url: m[0] });
    });
  });
}

const sleep = ms => new Promise(r => setTimeout(r, ms));

async function until(page, fn, arg, timeout = 30000) {
  try {
    await page.waitForFunction(fn, { timeout, polling: 50 }, arg);
  } catch (e) {
    // What the page was doing, for the message.
    const was = await page.evaluate(() => JSON.stringify({
      state: window.zweb.state, file: window.zweb.file, shown: window.zweb.shown.length, runs: window.zweb.runs,
      status: document.getElementById('status').textContent })).catch(() => '?');
    throw new Error(`${e.message}: ${fn} with ${arg}; the page: ${was}`);
  }
}

// The canvas's pixels as RGB, and the picture it shows (its index in the
// instance, and its number in the pass as the page says it).
function canvasNow(page) {
  return page.evaluate(() => {
    const c = window.zweb.pixels(), d = c.data;
    const rgb = [];
    for (let i = 0; i < d.length; i += 4) rgb.push(d[i], d[i + 1], d[i + 2]);
    return { width: c.width, height: c.height, rgb, index: window.zweb.drawn };
  });
}

const statusNow = page => page.$eval('#status', e => e.textContent);
const focused = page => page.evaluate(() => document.activeElement && document.activeElement.id);

// Tab until the element `id` has the focus (as a keyboard user does).
async function tabTo(page, id, shift = false) {
  for (let i = 0; i < 30; ++i) {
    if (await focused(page) === id) return;
    if (shift) await page.keyboard.down('Shift');
    await page.keyboard.press('Tab');
    if (shift) await page.keyboard.up('Shift');
  }
  assert.fail(`Tab never reached #${id}`);
}

// The picture the paused page shows is the native capture of the picture
// it says it shows (its number in the pass).
async function assertNativePicture(page, want, what) {
  const c = await canvasNow(page);
  const said = await statusNow(page);
  const m = /[Pp]icture (\d+) of (\d+)/.exec(said);
  assert.ok(m, `${what}: the status names the picture: "${said}"`);
  assert.equal(Number(m[2]), want.length, `${what}: pictures in the pass`);
  const k = Number(m[1]) - 1;
  const w = want[k];
  assert.deepEqual([c.width, c.height], [w.width, w.height]);
  assert.ok(Buffer.from(c.rgb).equals(w.rgb), `${what}: the canvas is not the native picture ${k + 1} ("${said}")`);
  return k;
}

let server, project, browser, page, profile, url;
const errors = [];

async function openPage(width, height, touch = false) {
  const p = await browser.newPage();
  await p.setViewport({ width, height, hasTouch: touch, isMobile: touch });
  p.on('pageerror', e => errors.push(String(e)));
  p.on('console', m => { if (m.type() === 'error') errors.push(m.text()); });
  return p;
}

test.before(async () => {
  assert.ok(web && native, 'Z_WEB and Z_NATIVE must be set');
  server = await servePlain(path.resolve(web));
  project = await serveProject(path.resolve(web));
  url = project.url;
  profile = fs.mkdtempSync(path.join(os.tmpdir(), 'zweb-chromium-'));
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
                '--disable-background-networking', '--disable-component-update', '--disable-sync',
                `--user-data-dir=${profile}`, '--window-size=1280,800'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  browser = await puppeteer.launch({ executablePath: '/usr/bin/chromium', headless: false, args,
                                     protocolTimeout: 120000 });
  page = await openPage(1280, 800);
});

test.after(async () => {
  if (browser) await browser.close();
  if (server) server.close();
  if (project) project.child.kill();
  if (profile) fs.rmSync(profile, { recursive: true, force: true });
});

test('the page loads; every control has a name and a role (axe-core finds nothing)', async () => {
  const r = await page.goto(url, { waitUntil: 'load' });
  assert.equal(r.status(), 200);
  assert.match(await page.title(), /Zindelo/);
  assert.equal(await page.evaluate(() => window.zweb.state), 'idle');
  // The drop hint shows while nothing has played.
  assert.equal(await page.$eval('#drop', e => getComputedStyle(e).display), 'flex');
  const axe = fs.readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
  await page.evaluate(axe);
  const found = await page.evaluate(async () => {
    const r = await window.axe.run(document, { resultTypes: ['violations'] });
    return r.violations.map(v => `${v.id}: ${v.nodes.map(n => n.target.join(' ')).join(', ')}`);
  });
  assert.deepEqual(found, []);
  // Each control by itself: a role and a name the accessibility tree gives.
  const snapshot = await page.accessibility.snapshot({ interestingOnly: false });
  const nodes = [];
  (function walk(n) { if (n) { nodes.push(n); (n.children || []).forEach(walk); } })(snapshot);
  for (const role of ['button', 'slider', 'combobox', 'status'])
    assert.ok(nodes.some(n => n.role === role), `no ${role} in the accessibility tree`);
  for (const n of nodes.filter(n => ['button', 'slider', 'combobox'].includes(n.role)))
    assert.ok(n.name && n.name.trim(), `a ${n.role} without a name`);
  assert.deepEqual(errors, []);
});

test('keyboard only: a file through the dialog plays, pauses, steps both ways, seeks with the bar, goes full screen and back, stops; each picture the native one',
     { timeout: 180000 }, async () => {
  const want = nativeCaptures(native, crusher).pictures;
  await page.goto(url, { waitUntil: 'load' });
  await tabTo(page, 'choose');
  // The dialog is caught once the browser has been told to (a command of
  // its own): the key only after that.
  const chooserComing = page.waitForFileChooser();
  await sleep(300);
  await page.keyboard.press('Enter');
  const chooser = await chooserComing;
  await chooser.accept([crusher]);
  await until(page, () => window.zweb.state === 'playing' && window.zweb.look && window.zweb.shown.length >= 5);
  assert.equal(await focused(page), 'box', 'the picture has the focus once a file is chosen');
  assert.match(await page.$eval('#facts', e => e.textContent), /one pass\s+5\.040 s/);
  assert.equal(await page.$eval('#drop', e => getComputedStyle(e).display), 'none', 'no drop hint over the picture');

  await page.keyboard.press('Space');
  await until(page, () => window.zweb.state === 'paused');
  await sleep(300);  // a picture the machine had made when the pause came
  assert.match(await statusNow(page), /^Paused: picture \d+ of 63/);
  let k = await assertNativePicture(page, want, 'paused');
  await page.screenshot({ path: path.join(shots, 'web-paused-1280.png') });

  await page.keyboard.press('.');
  await until(page, n => /^Picture (\d+) of/.test(document.getElementById('status').textContent) &&
                         window.zweb.state === 'paused', k);
  const k2 = await assertNativePicture(page, want, 'after .');
  assert.equal(k2, (k + 1) % want.length, '. is the next picture');

  await page.keyboard.press(',');
  await until(page, () => window.zweb.sought != null && window.zweb.state === 'paused');
  await sleep(100);
  const k3 = await assertNativePicture(page, want, 'after ,');
  assert.equal(k3, k, ', is the picture before');

  // The bar, from the keyboard: Tab moves on from the picture (the player
  // does not take it), Home and End seek, paused.
  await page.keyboard.press('Tab');
  assert.notEqual(await focused(page), 'box', 'Tab moves on');
  assert.equal(await page.evaluate(() => window.zweb.state), 'paused', 'Tab is not the player\'s key');
  await tabTo(page, 'seek');
  for (const [key, picture] of [['End', want.length - 1], ['Home', 0], ['PageUp', null]]) {
    const runs = await page.evaluate(() => window.zweb.runs);
    await page.keyboard.press(key);
    await until(page, r => window.zweb.runs > r && window.zweb.sought != null && window.zweb.state === 'paused', runs);
    await sleep(100);
    const at = await assertNativePicture(page, want, `after ${key} on the bar`);
    if (picture != null) assert.equal(at, picture, `${key}: picture ${picture + 1}`);
    const bar = await page.$eval('#seek', e => Number(e.value));
    const sought = await page.evaluate(() => window.zweb.sought * 1000 / 1193181);
    assert.ok(Math.abs(bar - sought) <= 1, `the bar at ${bar} ms, the picture at ${sought} ms`);
  }

  // Back to the picture, on: full screen and back.
  await tabTo(page, 'box', true);
  await page.keyboard.press('Space');
  await until(page, () => window.zweb.state === 'playing');
  await page.keyboard.press('f');
  await until(page, () => document.fullscreenElement === document.getElementById('player') &&
                          /^Full screen/.test(document.getElementById('status').textContent));
  await page.keyboard.press('p');
  await until(page, () => window.zweb.state === 'paused');
  await sleep(300);
  await assertNativePicture(page, want, 'paused in full screen');
  await page.keyboard.press('f');
  await until(page, () => !document.fullscreenElement &&
                          /^Full screen off/.test(document.getElementById('status').textContent));
  await page.keyboard.press('q');
  await until(page, () => window.zweb.state === 'stopped', null, 5000);
  assert.equal(await statusNow(page), 'Stopped.');
  assert.deepEqual(errors, []);
});

test('playing, the canvas holds the native picture of the one it says it draws, picture after picture', { timeout: 60000 }, async () => {
  const want = nativeCaptures(native, crusher).pictures;
  await page.goto(url, { waitUntil: 'load' });
  await page.click('[data-flic="crusher.flc"]');
  await until(page, () => window.zweb.state === 'playing' && window.zweb.look && window.zweb.shown.length >= 2);
  const count = await page.evaluate(() => window.zweb.look.starts.length);
  assert.equal(count, want.length, 'pictures in a pass');
  const seen = new Set();
  for (let i = 0; i < 40 && seen.size < 12; ++i) {
    const c = await canvasNow(page);
    assert.equal(await page.evaluate(() => window.zweb.state), 'playing');
    const k = c.index % count, w = want[k];
    assert.deepEqual([c.width, c.height], [w.width, w.height]);
    assert.ok(Buffer.from(c.rgb).equals(w.rgb), `playing: the canvas is not the native picture ${k + 1}`);
    seen.add(k);
    await sleep(120);
  }
  assert.ok(seen.size >= 12, `the canvas was looked at on ${seen.size} pictures only`);
  await page.keyboard.press('q');
  await until(page, () => window.zweb.state === 'stopped', null, 5000);
  assert.deepEqual(errors, []);
});

test('each key says what it did', { timeout: 120000 }, async () => {
  await page.goto(url, { waitUntil: 'load' });
  await page.click('[data-flic="crusher.flc"]');
  await until(page, () => window.zweb.state === 'playing' && window.zweb.look && window.zweb.shown.length >= 3);
  assert.equal(await focused(page), 'box');
  const keys = [
    ['Space', /^Paused: picture \d+ of 63, [\d.]+ s\.$/, 'paused'],
    ['Space', /^Playing crusher\.flc\.$/, 'playing'],
    ['p', /^Paused: picture \d+ of 63/, 'paused'],
    ['P', /^Playing/, 'playing'],
    ['.', /^Picture \d+ of 63 \(paused, [\d.]+ s\)\.$/, 'paused'],
    ['ArrowRight', /^Picture \d+ of 63 \(paused/, 'paused'],
    [',', /^Picture \d+ of 63 \(paused/, 'paused'],
    ['?', /^Keys: q or Esc stop at once; space or p pause and resume; .*; \? or h show these keys\.$/, 'paused'],
    ['h', /^Keys: /, 'paused'],
    ['f', /^Full screen \(f or Esc leaves it\)\.$/, 'paused'],
    ['F', /^Full screen off\.$/, 'paused'],
    ['Space', /^Playing/, 'playing'],
    ['x', /^Playback ends at the end of this pass\.$/, 'playing'],
    ['q', /^Stopped\.$/, 'stopped'],
  ];
  for (const [key, said, state] of keys) {
    const before = await page.evaluate(() => [window.zweb.runs, window.zweb.shown.length]);
    await page.keyboard.press(key);
    await until(page, s => window.zweb.state === s, state, 10000);
    if (key === '.' || key === 'ArrowRight')
      await until(page, n => window.zweb.shown.length > n, before[1]);
    if (key === ',') await until(page, r => window.zweb.runs > r && window.zweb.sought != null, before[0]);
    if (key === 'f') await until(page, () => !!document.fullscreenElement);
    if (key === 'F') await until(page, () => !document.fullscreenElement);
    await sleep(150);
    assert.match(await statusNow(page), said, `after ${key}`);
    if (key === '?') {
      assert.equal(await page.$eval('#keys-shown', e => e.hidden), false, '? shows the keys on the page');
      assert.match(await page.$eval('#keys-shown', e => e.textContent), /q or Esc stop at once/);
    }
  }
  // Esc stops as q does; Enter and Tab on a control are the control's.
  await page.click('[data-flic="bounce.fli"]');
  await until(page, () => window.zweb.state === 'playing' && window.zweb.shown.length >= 2);
  await page.keyboard.press('Escape');
  await until(page, () => window.zweb.state === 'stopped', null, 5000);
  await page.focus('[data-flic="tower400.flc"]');
  await page.keyboard.press('Enter');
  await until(page, () => window.zweb.file === 'tower400.flc' && window.zweb.state === 'playing');
  await page.keyboard.press('Escape');
  await until(page, () => window.zweb.state === 'stopped', null, 5000);
  assert.deepEqual(errors, []);
});

// Where the canvas stands: its box, and that of the box it is fitted in.
const screenBox = p => p.evaluate(() => {
  const box = r => ({ x: r.x, y: r.y, width: r.width, height: r.height });
  const c = document.getElementById('screen');
  return { screen: box(c.getBoundingClientRect()), box: box(document.getElementById('box').getBoundingClientRect()),
           rendering: getComputedStyle(c).imageRendering, vw: innerWidth, vh: innerHeight };
});

// The largest box of `shape` (width / height) inside `outer`, centred.
function assertLargestBox(b, outer, shape, what) {
  const s = b.screen;
  const w = Math.min(outer.width, outer.height * shape);
  assert.ok(Math.abs(s.width - w) <= 1 && Math.abs(s.height - w / shape) <= 1,
            `${what}: the canvas is ${s.width}x${s.height} in ${outer.width}x${outer.height}, ` +
            `not the largest box of shape ${shape.toFixed(3)}`);
  assert.ok(Math.abs(s.x - outer.x - (outer.width - s.width) / 2) <= 1 &&
            Math.abs(s.y - outer.y - (outer.height - s.height) / 2) <= 1, `${what}: centred, at ${s.x},${s.y}`);
  assert.equal(b.rendering, 'pixelated', `${what}: sharp pixels`);
}

test('full screen keeps the picture in the largest 4:3 box, sharp, on black, the controls over it while the pointer moves',
     { timeout: 90000 }, async () => {
  for (const [w, h] of [[1280, 800], [1920, 1080]]) {
    const p = await openPage(w, h);
    await p.goto(url, { waitUntil: 'load' });
    for (const flic of ['crusher.flc', 'tower400.flc']) {
      await p.click(`[data-flic="${flic}"]`);
      await until(p, () => window.zweb.state === 'playing' && window.zweb.shown.length >= 2);
      await p.keyboard.press('f');
      await until(p, () => !!document.fullscreenElement);
      await sleep(200);
      const b = await screenBox(p);
      assertLargestBox(b, { x: 0, y: 0, width: b.vw, height: b.vh }, 4 / 3, `${w}x${h} ${flic}`);
      assert.equal(await p.$eval('#player', e => getComputedStyle(e).backgroundColor), 'rgb(0, 0, 0)');
      if (flic === 'crusher.flc') await p.screenshot({ path: path.join(shots, `web-fullscreen-${w}.png`) });
      await p.keyboard.press('f');
      await until(p, () => !document.fullscreenElement);
    }
    await p.close();
  }
  // The controls are the full-screen player's: a pointer move brings them
  // over the picture (which keeps its box), a click on them is theirs, and
  // with the pointer still they go.
  const p = await openPage(1280, 800);
  try {
    await p.goto(url, { waitUntil: 'load' });
    await p.click('[data-flic="crusher.flc"]');
    await until(p, () => window.zweb.state === 'playing' && window.zweb.shown.length >= 2);
    await p.keyboard.press('f');
    await until(p, () => document.fullscreenElement === document.getElementById('player'));
    const shown = () => p.$eval('#controls', e => getComputedStyle(e).visibility === 'visible' &&
                                                  getComputedStyle(e).opacity === '1');
    await until(p, () => document.getElementById('player').classList.contains('quiet'), null, 15000);
    await sleep(400);  // their fade
    assert.equal(await shown(), false, 'the controls go with the pointer still');
    const before = await screenBox(p);
    assertLargestBox(before, { x: 0, y: 0, width: before.vw, height: before.vh }, 4 / 3, 'full screen, the controls gone');
    await p.mouse.move(400, 300);
    await p.mouse.move(420, 310);
    await until(p, () => !document.getElementById('player').classList.contains('quiet'), null, 5000);
    await sleep(400);  // their fade
    assert.equal(await shown(), true, 'a pointer move brings the controls');
    const controls = await p.$eval('#controls', e => { const r = e.getBoundingClientRect(); return [r.y, r.bottom]; });
    assert.ok(controls[1] <= before.vh + 0.5 && controls[0] > before.vh / 2, `the controls at the foot: ${controls}`);
    assert.deepEqual((await screenBox(p)).screen, before.screen, 'the picture keeps its box under the controls');
    await p.click('#play');
    await until(p, () => window.zweb.state === 'paused');
    assert.equal(await p.evaluate(() => document.fullscreenElement && document.fullscreenElement.id), 'player',
                 'a control clicked in full screen leaves it full screen');
    await p.screenshot({ path: path.join(shots, 'web-fullscreen-controls-1280.png') });
    await p.keyboard.press('Escape');
  } finally {
    await p.close();  // a page left open would hide the next tests' page
  }
  assert.deepEqual(errors, []);
});

// A FLC of width x height and the header's aspect fields (bytes 38 and 40)
// as given: two pictures, each one copy chunk (a disc on a ramp, round in
// the file's own pixel shape `pixel` = [across, down]), and the ring frame.
function makeFlc(width, height, [aspectX, aspectY], pixel) {
  const chunk = (type, payload) => {
    const h = Buffer.alloc(6);
    h.writeUInt32LE(6 + payload.length, 0);
    h.writeUInt16LE(type, 4);
    return Buffer.concat([h, payload]);
  };
  const frame = chunks => {
    const body = Buffer.concat(chunks), h = Buffer.alloc(16);
    h.writeUInt32LE(16 + body.length, 0);
    h.writeUInt16LE(0xF1FA, 4);
    h.writeUInt16LE(chunks.length, 6);
    return Buffer.concat([h, body]);
  };
  const colours = Buffer.alloc(4 + 768);
  colours.writeUInt16LE(1, 0);  // one packet: from 0, all 256
  for (let i = 0; i < 256; ++i) colours.set([i, 255 - i, (i * 7) & 255], 4 + 3 * i);
  const picture = k => {
    const px = Buffer.alloc(width * height);
    const [sx, sy] = pixel, cx = width * sx * (0.5 + 0.05 * k), cy = height * sy / 2;
    const r = 0.35 * Math.min(width * sx, height * sy);
    for (let y = 0; y < height; ++y) {
      for (let x = 0; x < width; ++x) {
        const dx = (x + 0.5) * sx - cx, dy = (y + 0.5) * sy - cy;
        px[y * width + x] = dx * dx + dy * dy < r * r ? 250 : (x + y) % 128;
      }
    }
    return px;
  };
  const frames = [frame([chunk(4, colours), chunk(16, picture(0))]), frame([chunk(16, picture(1))]),
                  frame([chunk(16, picture(0))])];
  const head = Buffer.alloc(128);
  head.writeUInt16LE(0xAF12, 4);
  head.writeUInt16LE(2, 6);
  head.writeUInt16LE(width, 8);
  head.writeUInt16LE(height, 10);
  head.writeUInt16LE(8, 12);
  head.writeUInt32LE(100, 16);
  head.writeUInt16LE(aspectX, 38);
  head.writeUInt16LE(aspectY, 40);
  head.writeUInt32LE(128, 80);
  head.writeUInt32LE(128 + frames[0].length, 84);
  const file = Buffer.concat([head, ...frames]);
  file.writeUInt32LE(file.length, 0);
  return file;
}

test('each size in the largest box of its shape: 4:3 for 320x200, square pixels or the header\'s aspect for the rest',
     { timeout: 180000 }, async () => {
  // [width, height, aspect fields, one pixel's shape, the picture's shape]
  const cases = [
    [320, 200, [0, 0], [5, 6], 4 / 3],     // the system's: the 4:3 box
    [640, 480, [0, 0], [1, 1], 4 / 3],
    [100, 100, [0, 0], [1, 1], 1],
    [320, 240, [1, 1], [1, 1], 4 / 3],     // equal fields: square
    [400, 280, [6, 5], [5, 6], 2000 / 1680],  // 6 across take the room of 5 down
    [16, 256, [0, 0], [1, 1], 1 / 16],     // taller than wide: the height binds
  ];
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zweb-shapes-'));
  for (const [vw, vh] of [[1280, 800], [390, 844]]) {
    const p = await openPage(vw, vh, vw < 500);
    await p.goto(url, { waitUntil: 'load' });
    for (const [width, height, aspect, pixel, shape] of cases) {
      const name = `shape-${width}x${height}.flc`;
      const file = path.join(dir, name);
      fs.writeFileSync(file, makeFlc(width, height, aspect, pixel));
      await (await p.$('#file')).uploadFile(file);
      await until(p, n => window.zweb.file === n && window.zweb.state === 'playing' && window.zweb.drawn != null &&
                          window.zweb.shown.length >= 1, name);
      await sleep(150);
      const what = `${width}x${height} at ${vw}x${vh}`;
      const c = await canvasNow(p);
      assert.deepEqual([c.width, c.height], [width, height], `${what}: the canvas holds the picture at its size`);
      const b = await screenBox(p);
      assertLargestBox(b, b.box, shape, what);
      assert.ok(b.box.width <= vw && b.box.height <= vh, `${what}: the box ${b.box.width}x${b.box.height} fits the window`);
      if ([640, 100].includes(width) || (width === 320 && height === 240))
        await p.screenshot({ path: path.join(shots, `web-${width}x${height}-${vw}.png`) });
      if (vw === 1280) {
        await p.keyboard.press('f');
        await until(p, () => !!document.fullscreenElement);
        await sleep(200);
        const f = await screenBox(p);
        assertLargestBox(f, { x: 0, y: 0, width: f.vw, height: f.vh }, shape, `${what}, full screen`);
        if (width === 100) await p.screenshot({ path: path.join(shots, 'web-100x100-fullscreen-1280.png') });
        await p.keyboard.press('f');
        await until(p, () => !document.fullscreenElement);
      }
      await p.keyboard.press('q');
      await until(p, () => window.zweb.state === 'stopped', null, 5000);
    }
    await p.close();
  }
  fs.rmSync(dir, { recursive: true, force: true });
  assert.deepEqual(errors, []);
});

test('a pass takes the native pass\'s time; a timing change starts the pass again in the new timing',
     { timeout: 120000 }, async () => {
  const passMs = nativePassMs(native, crusher);
  await page.goto(url, { waitUntil: 'load' });
  await page.click('[data-flic="crusher.flc"]');
  await until(page, () => window.zweb.state === 'playing' && window.zweb.look);
  const per = await page.evaluate(() => window.zweb.look.starts.length);
  await until(page, n => window.zweb.shown.some(s => s.index === 2 * n + 5), per, 60000);
  await page.screenshot({ path: path.join(shots, 'web-playing-1280.png') });
  const pass = await page.evaluate((n, len) => {
    const left = window.zweb.left, shown = window.zweb.shown;
    let machine = 0, j = n;
    for (; machine < len - 1 && j < left.length; ++j) machine += left.find(l => l.index === j).ms;
    const at = i => shown.find(s => s.index === i).at;
    return { from: n, to: j, machine, wall: at(j) - at(n) };
  }, per, passMs);
  console.log(`# crusher.flc: pictures ${pass.from} to ${pass.to}, machine time ${pass.machine} ms, ` +
              `${pass.wall.toFixed(1)} ms on the page; native pass ${passMs} ms`);
  assert.ok(Math.abs(pass.machine - passMs) <= 1, `machine time of a pass ${pass.machine} ms, native ${passMs} ms`);
  assert.ok(Math.abs(pass.wall - passMs) / passMs < 0.03, `a pass took ${pass.wall} ms, native ${passMs} ms`);

  const runs = await page.evaluate(() => window.zweb.runs);
  await page.select('#timing', 'frames');
  await until(page, r => window.zweb.runs === r + 1 && window.zweb.state === 'playing', runs);
  assert.match(await statusNow(page), /^Timing: the file's speed: one wait per frame; the pass starts again\.$/);
  await until(page, () => window.zweb.look && window.zweb.look.end > 0);
  const framesMs = nativePassMs(native, crusher, 'one pass, frames');
  const lookMs = await page.evaluate(() => window.zweb.look.end * 1000 / 1193181);
  assert.ok(Math.abs(lookMs - framesMs) <= 1, `the bar's pass ${lookMs} ms, native ${framesMs} ms`);
  // The new instance's pictures last what the look in the new timing says
  // (crusher.flc's second picture: 70 ms a frame, where the system's
  // timing holds it for two chunks, 140 ms).
  await until(page, () => window.zweb.left.length >= 3);
  const [left, look] = await page.evaluate(() => [window.zweb.left.slice(0, 3).map(l => l.ms),
                                                  window.zweb.look.starts.slice(0, 4)]);
  for (let i = 0; i < 3; ++i)
    assert.ok(Math.abs(left[i] - (look[i + 1] - look[i]) * 1000 / PIT_HZ) <= 1, `picture ${i + 1}: ${left[i]} ms`);
  assert.equal(left[1], 70, 'the second picture under the frames\' timing');
  await page.select('#timing', 'system');
  await page.keyboard.press('q');
  assert.deepEqual(errors, []);
});

test('by touch at 390x844: the controls play, pause and seek; the bar shows where the pass is; clean at 320 wide',
     { timeout: 120000 }, async () => {
  const want = nativeCaptures(native, crusher).pictures;
  const p = await openPage(390, 844, true);
  await p.goto(url, { waitUntil: 'load' });
  await p.tap('[data-flic="crusher.flc"]');
  await until(p, () => window.zweb.state === 'playing' && window.zweb.look && window.zweb.shown.length >= 20);
  await p.screenshot({ path: path.join(shots, 'web-playing-390.png'), fullPage: true });
  await p.tap('#play');
  await until(p, () => window.zweb.state === 'paused');
  await sleep(300);
  await assertNativePicture(p, want, 'paused by touch');
  const bar = await p.$eval('#seek', e => Number(e.value));
  assert.ok(bar > 0, 'the bar moved with the pass');
  // A tap at three quarters of the bar: the picture at that moment.
  const r = await p.$eval('#seek', e => { const b = e.getBoundingClientRect(); return [b.x, b.y, b.width, b.height]; });
  const runs = await p.evaluate(() => window.zweb.runs);
  await p.touchscreen.tap(r[0] + r[2] * 0.75, r[1] + r[3] / 2);
  await until(p, n => window.zweb.runs > n && window.zweb.sought != null && window.zweb.state === 'paused', runs);
  await sleep(100);
  const sought = await p.evaluate(() => window.zweb.sought / window.zweb.look.end);
  assert.ok(sought > 0.6 && sought < 0.9, `a tap at 3/4 of the bar sought ${sought}`);
  await assertNativePicture(p, want, 'after a tap on the bar');
  await p.screenshot({ path: path.join(shots, 'web-paused-390.png'), fullPage: true });
  for (const id of ['play', 'stop', 'back', 'next', 'full']) {
    const b = await p.$eval('#' + id, e => { const r = e.getBoundingClientRect(); return [r.width, r.height]; });
    assert.ok(b[0] >= 44 && b[1] >= 44, `#${id} is ${b[0]}x${b[1]}, too small to tap`);
  }
  await p.tap('#next');
  await until(p, () => /^Picture \d+ of 63 \(paused/.test(document.getElementById('status').textContent));
  await assertNativePicture(p, want, 'after next by touch');
  await p.tap('#stop');
  await until(p, () => window.zweb.state === 'stopped');
  // Nothing wider than the screen, down to 320 px.
  for (const width of [390, 320]) {
    await p.setViewport({ width, height: 700, hasTouch: true, isMobile: true });
    await sleep(100);
    const over = await p.evaluate(() => [...document.querySelectorAll('body *')]
      .filter(e => e.getBoundingClientRect().right > document.documentElement.clientWidth + 0.5)
      .map(e => e.id || e.tagName));
    assert.deepEqual(over, [], `at ${width} px wide, past the edge`);
  }
  await p.close();
  assert.deepEqual(errors, []);
});

// A file that is no FLIC: its header through a slice, the library's refusal
// from it, and only true facts; the rest of the file is never read.
async function watchReads(p) {
  await p.evaluate(() => {
    window.readBytes = 0;
    const slice = Blob.prototype.slice;
    Blob.prototype.slice = function (...a) { const b = slice.apply(this, a); b.sliced = true; return b; };
    const ab = Blob.prototype.arrayBuffer;
    Blob.prototype.arrayBuffer = function () { window.readBytes += this.size; return ab.call(this); };
    const rd = FileReader.prototype.readAsArrayBuffer;
    FileReader.prototype.readAsArrayBuffer = function (b) { window.readBytes += b.size; return rd.call(this, b); };
    for (const m of ['text', 'stream']) {
      const f = Blob.prototype[m];
      Blob.prototype[m] = function () { window.readBytes += this.size; return f.call(this); };
    }
  });
}

// The resident memory of the browser's renderers (the tab's, wherever it
// runs): every descendant of the browser's process with --type=renderer.
function rendererRss() {
  const parent = new Map();
  for (const p of fs.readdirSync('/proc').filter(n => /^\d+$/.test(n))) {
    try {
      const stat = fs.readFileSync(`/proc/${p}/stat`, 'utf8');
      parent.set(Number(p), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch (e) { /* gone */ }
  }
  const top = browser.process().pid;
  const under = pid => { for (let q = pid; q > 1; q = parent.get(q)) if (q === top) return true; return false; };
  let total = 0;
  for (const pid of parent.keys()) {
    try {
      if (!under(pid) || !fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('--type=renderer')) continue;
      const m = /VmRSS:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
      if (m) total += Number(m[1]) * 1024;
    } catch (e) { /* gone */ }
  }
  assert.ok(total > 0, 'no renderer found');
  return total;
}

test('a PNG named .flc: the library\'s refusal and the true facts', { timeout: 60000 }, async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zweb-png-'));
  spawnSync(path.join(native, 'bin', 'zplay'), ['--frames-to', dir, path.join(native, 'share', 'bounce.fli')]);
  const png = path.join(dir, 'picture.flc');
  fs.renameSync(path.join(dir, '000001.png'), png);
  const size = fs.statSync(png).size;
  const { width, height } = readPng(fs.readFileSync(png));
  await page.goto(url, { waitUntil: 'load' });
  await watchReads(page);
  await (await page.$('#file')).uploadFile(png);
  await until(page, () => window.zweb.state === 'refused');
  assert.match(await statusNow(page), /^picture\.flc: Not a flicfile: its header's magic is 0A0Dh/);
  const facts = await page.$eval('#facts', e => e.textContent);
  assert.match(facts, new RegExp(`size\\s+${size.toLocaleString('en')} bytes`));
  assert.match(facts, new RegExp(`what\\s+a PNG image, ${width}x${height}`));
  assert.doesNotMatch(facts, /speed|frames|one pass/, 'no FLIC facts for a PNG');
  assert.equal(await page.evaluate(() => window.readBytes), 128, 'only its header was read');
  await page.screenshot({ path: path.join(shots, 'web-refused-1280.png') });
  const p = await openPage(390, 844, true);
  await p.goto(url, { waitUntil: 'load' });
  await (await p.$('#file')).uploadFile(png);
  await until(p, () => window.zweb.state === 'refused');
  await p.screenshot({ path: path.join(shots, 'web-refused-390.png'), fullPage: true });
  await p.close();
  fs.rmSync(dir, { recursive: true, force: true });
  assert.deepEqual(errors, []);
});

test('200 MB of zeros: refused from its header, the rest never read, the tab\'s memory up by at most 10 MB',
     { timeout: 60000 }, async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zweb-zeros-'));
  const zeros = path.join(dir, 'zeros.flc');
  fs.writeFileSync(zeros, '');
  fs.truncateSync(zeros, 200 * 1000 * 1000);  // sparse: nothing written
  await page.goto(url, { waitUntil: 'load' });
  await watchReads(page);
  // The module compiled and a file refused once already: what is measured
  // is the file, not the page's first use.
  await page.evaluate(async () => { await fetch('zindelo.wasm'); });
  await (await page.$('#file')).uploadFile(path.join(native, 'share', 'bounce.fli'));
  await until(page, () => window.zweb.state === 'playing');
  await page.keyboard.press('q');
  await until(page, () => window.zweb.state === 'stopped');
  await page.evaluate(() => { window.readBytes = 0; });
  const client = await page.createCDPSession();
  await client.send('HeapProfiler.collectGarbage');
  await sleep(200);
  const before = rendererRss();
  await (await page.$('#file')).uploadFile(zeros);
  await until(page, () => window.zweb.state === 'refused');
  const after = rendererRss();
  const r = await page.evaluate(() => ({ ms: window.zweb.refusedMs, read: window.readBytes,
                                         status: document.getElementById('status').textContent,
                                         facts: document.getElementById('facts').textContent }));
  console.log(`# 200 MB of zeros: refused ${r.ms.toFixed(1)} ms after it was chosen, ${r.read} bytes read, ` +
              `the renderers' memory ${((after - before) / 1e6).toFixed(1)} MB more`);
  assert.match(r.status, /^zeros\.flc: Not a flicfile: its header's magic is 0000h/);
  assert.match(r.facts, /size\s+200,000,000 bytes \(200\.0 MB\)/);
  assert.match(r.facts, /what\s+zeros/);
  assert.equal(r.read, 128, 'only the header was read');
  assert.ok(after - before <= 10e6, `the tab's memory went up by ${(after - before) / 1e6} MB`);
  assert.ok(r.ms < 1000, `refused after ${r.ms} ms`);  // generous: the 20 ms is measured and reported
  fs.rmSync(dir, { recursive: true, force: true });
  assert.deepEqual(errors, []);
});

// A third-party sample: absent from a clone without ../shared beside it.
const malformed = samples && path.join(samples, '2422.FLC');
const noMalformed = !(malformed && fs.existsSync(malformed)) && `no sample ${malformed || '(Z_SAMPLES is not set)'}`;

// 2422.FLC has a prefix chunk: a FLIC the system refuses, which the page
// shows anyway through the library's own path (as zplay does), or refuses
// in the library's words; either way its facts are a FLIC's.
test('a FLIC the system refuses: shown or refused, its facts, and the page goes on', { timeout: 60000, skip: noMalformed }, async () => {
  const file = malformed;
  await page.goto(url, { waitUntil: 'load' });
  await (await page.$('#file')).uploadFile(file);
  await until(page, () => window.zweb.state === 'refused' || (window.zweb.state === 'playing' && window.zweb.shown.length >= 2));
  if (await page.evaluate(() => window.zweb.state) === 'refused') assert.match(await statusNow(page), /^2422\.FLC: /);
  else assert.equal(await statusNow(page), 'Playing 2422.FLC.');
  assert.match(await page.$eval('#facts', e => e.textContent), /magic\s+AF1[12]h/);
  await page.click('[data-flic="tower400.flc"]');
  await until(page, () => window.zweb.state === 'playing' && window.zweb.shown.length >= 3);
  const c = await canvasNow(page);
  assert.deepEqual([c.width, c.height], [320, 400]);
  // Both heights fill the same 4:3 box.
  const shape = await page.$eval('#screen', e => { const r = e.getBoundingClientRect(); return r.width / r.height; });
  assert.ok(Math.abs(shape - 4 / 3) < 0.01, `the canvas is ${shape}:1`);
  await page.keyboard.press('Escape');
  await until(page, () => window.zweb.state === 'stopped', null, 5000);
  assert.deepEqual(errors, []);
});

test('another file chosen during playback plays at once; a dropped file plays; the drop hint shows while a file is dragged over',
     { timeout: 60000 }, async () => {
  await page.goto(url, { waitUntil: 'load' });
  await page.click('[data-flic="crusher.flc"]');
  await until(page, () => window.zweb.state === 'playing' && window.zweb.shown.length >= 3);
  await page.click('[data-flic="bounce.fli"]');
  // Well within crusher.flc's pass (5 s): the first playback did not run on.
  await until(page, () => window.zweb.file === 'bounce.fli' && window.zweb.shown.length >= 3, null, 2000);
  await page.evaluate(() => document.getElementById('box').dispatchEvent(new DragEvent('dragover', { bubbles: true, cancelable: true })));
  assert.equal(await page.$eval('#drop', e => getComputedStyle(e).display), 'flex', 'the hint while a file is over');
  const bytes = [...fs.readFileSync(path.join(native, 'share', 'tower400.flc'))];
  await page.evaluate(b => {
    const dt = new DataTransfer();
    dt.items.add(new File([new Uint8Array(b)], 'dropped.flc'));
    document.getElementById('box').dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
  }, bytes);
  await until(page, () => window.zweb.file === 'dropped.flc' && window.zweb.state === 'playing' &&
                          window.zweb.shown.length >= 2);
  assert.equal(await page.$eval('#drop', e => getComputedStyle(e).display), 'none', 'no hint after the drop');
  assert.match(await page.$eval('#facts', e => e.textContent), /320x400/);
  await page.keyboard.press('q');
  assert.deepEqual(errors, []);
});

test('a file dropped while a bundled one is still on its way plays, and stays', { timeout: 60000 }, async () => {
  await page.goto(url, { waitUntil: 'load' });
  // The bundled file comes late, after the drop.
  await page.evaluate(() => {
    const f = window.fetch;
    window.fetch = (u, ...a) => String(u).includes('flics/') ?
      new Promise(r => setTimeout(r, 800)).then(() => f(u, ...a)) : f(u, ...a);
  });
  await page.click('[data-flic="bounce.fli"]');
  const bytes = [...fs.readFileSync(path.join(native, 'share', 'tower400.flc'))];
  await page.evaluate(b => {
    const dt = new DataTransfer();
    dt.items.add(new File([new Uint8Array(b)], 'dropped.flc'));
    document.getElementById('box').dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
  }, bytes);
  await until(page, () => window.zweb.file === 'dropped.flc' && window.zweb.state === 'playing');
  await sleep(1500);
  assert.equal(await page.evaluate(() => window.zweb.file), 'dropped.flc', 'the later choice stays');
  await page.keyboard.press('q');
  assert.deepEqual(errors, []);
});

test('any other key ends playback at the end of the pass', { timeout: 60000 }, async () => {
  await page.goto(url, { waitUntil: 'load' });
  await page.click('[data-flic="bounce.fli"]');
  await until(page, () => window.zweb.state === 'playing' && window.zweb.shown.length >= 5);
  await page.keyboard.press('x');
  await until(page, () => window.zweb.state === 'ended', null, 10000);
  const r = await page.evaluate(() => ({ result: window.zweb.result, left: window.zweb.left }));
  assert.equal(r.result.code, 0);
  // The pass was played out: the key did not cut it short.
  const machine = r.left.reduce((a, l) => a + l.ms, 0);
  const passMs = nativePassMs(native, path.join(native, 'share', 'bounce.fli'));
  assert.ok(machine >= passMs - 1, `played ${machine} ms of machine time, a pass is ${passMs} ms`);
  assert.deepEqual(errors, []);
});

// What a first visit takes over the wire, the bundled animations aside:
// from the project's server (precompressed) and from a plain one.
const encoding = headers => Object.entries(headers).find(([k]) => k.toLowerCase() === 'content-encoding')?.[1];
async function bytesOfVisit(address) {
  const context = await browser.createBrowserContext();
  const p = await context.newPage();
  const client = await p.createCDPSession();
  await client.send('Network.enable');
  await client.send('Network.setCacheDisabled', { cacheDisabled: true });
  const urls = new Map();
  let total = 0;
  const list = [];
  client.on('Network.responseReceived', e => urls.set(e.requestId, e.response));
  client.on('Network.loadingFinished', e => {
    const r = urls.get(e.requestId);
    if (!r || r.url.includes('/flics/') || !r.url.startsWith(address)) return;
    total += e.encodedDataLength;
    list.push(`${path.basename(new URL(r.url).pathname) || '/'} ${e.encodedDataLength}` +
              (encoding(r.headers) ? ' ' + encoding(r.headers) : ''));
  });
  await p.goto(address, { waitUntil: 'networkidle0' });
  await until(p, () => !!navigator.serviceWorker && navigator.serviceWorker.ready.then(() => true));
  await sleep(300);
  await context.close();
  return { total, list };
}

test('the page and its engine: at most 120 KB over the wire, compressed', { timeout: 60000 }, async () => {
  const packed = await bytesOfVisit(url);
  const plain = await bytesOfVisit(`http://127.0.0.1:${server.address().port}/`);
  console.log(`# over the wire, page and engine: ${packed.total} bytes compressed (${packed.list.join(', ')}); ` +
              `${plain.total} bytes plain`);
  assert.ok(packed.list.some(l => /zindelo\.wasm \d+ (br|gzip)/.test(l)), `the engine went compressed: ${packed.list}`);
  assert.ok(plain.total > 2 * packed.total, 'the plain server sends them as they are');
  assert.ok(packed.total <= 120000, `${packed.total} bytes`);
});

// Last: it stops the project's server.
test('after one visit the page loads and plays with no network', { timeout: 60000 }, async () => {
  const p = await openPage(1280, 800);
  await p.goto(url, { waitUntil: 'load' });
  await p.evaluate(() => navigator.serviceWorker.ready);
  // Everything kept, once the worker has filled its cache.
  await until(p, () => caches.open('zindelo-1').then(c => c.keys()).then(k => k.length >= 11));
  project.child.kill();
  await new Promise(r => project.child.on('exit', r));
  project = null;
  const r = await fetch(url).then(() => 'up', () => 'down');
  assert.equal(r, 'down', 'the server is gone');
  await p.reload({ waitUntil: 'load' });
  await p.click('[data-flic="bounce.fli"]');
  await until(p, () => window.zweb.state === 'playing' && window.zweb.shown.length >= 3);
  assert.equal(await p.evaluate(() => document.getElementById('status').classList.contains('error')), false);
  await p.close();
  assert.deepEqual(errors, []);
});
