// The page in Debian's Chromium, headless, served from 127.0.0.1 by a plain
// static server (no special headers): a file chosen through the file input
// plays, the canvas at a picture holds the native capture's pixels, space
// pauses it, a pass takes the native pass's time, q stops, a malformed file
// shows its message and the page goes on.  A screenshot of the page playing
// goes to Z_SHOTS.
//   Z_WEB: the page (build-web/web); Z_NATIVE: a native build; Z_SAMPLES;
//   Z_SHOTS: where the screenshot goes.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import puppeteer from 'puppeteer-core';
import { readPng } from './png.mjs';

const web = process.env.Z_WEB;
const native = process.env.Z_NATIVE;
const samples = process.env.Z_SAMPLES;
const shots = process.env.Z_SHOTS || os.tmpdir();
const crusher = path.join(native, 'share', 'crusher.flc');

const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css',
                '.wasm': 'application/wasm' };

function serve(root) {
  const server = http.createServer((req, res) => {
    const name = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    const file = path.join(root, name.endsWith('/') ? name + 'index.html' : name);
    if (!file.startsWith(root) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'Content-Type': types[path.extname(file)] || 'application/octet-stream' });
    fs.createReadStream(file).pipe(res);
  });
  return new Promise(r => server.listen(0, '127.0.0.1', () => r(server)));
}

function nativeCaptures(file) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zweb-native-'));
  const r = spawnSync(path.join(native, 'bin', 'zplay'), ['--frames-to', dir, file], { stdio: 'ignore' });
  assert.equal(r.status, 0);
  const pngs = fs.readdirSync(dir).filter(n => /^\d+\.png$/.test(n)).sort();
  const pictures = pngs.map(n => readPng(fs.readFileSync(path.join(dir, n))));
  fs.rmSync(dir, { recursive: true, force: true });
  return pictures;
}

// The pass's length on the machine's clock, as native zplay --info gives it.
function nativePassMs(file) {
  const r = spawnSync(path.join(native, 'bin', 'zplay'), ['--info', file], { encoding: 'utf8' });
  const m = /one pass\s+([\d.]+) s/.exec(r.stdout);
  assert.ok(m, r.stdout);
  return parseFloat(m[1]) * 1000;
}

const sleep = ms => new Promise(r => setTimeout(r, ms));

async function until(page, fn, arg, timeout = 30000) {
  await page.waitForFunction(fn, { timeout, polling: 50 }, arg);
}

// The canvas's pixels as RGB, and the picture it shows.
function canvasNow(page) {
  return page.evaluate(() => {
    const c = document.getElementById('screen');
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    const rgb = [];
    for (let i = 0; i < d.length; i += 4) rgb.push(d[i], d[i + 1], d[i + 2]);
    const s = window.zweb.shown;
    return { width: c.width, height: c.height, rgb, index: s.length ? s[s.length - 1].index : -1 };
  });
}

let server, browser, page, profile;
const errors = [];

test.before(async () => {
  assert.ok(web && native, 'Z_WEB and Z_NATIVE must be set');
  server = await serve(path.resolve(web));
  profile = fs.mkdtempSync(path.join(os.tmpdir(), 'zweb-chromium-'));
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
                '--disable-background-networking', '--disable-component-update', '--disable-sync',
                `--user-data-dir=${profile}`, '--window-size=1280,900'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  browser = await puppeteer.launch({ executablePath: '/usr/bin/chromium', headless: false, args,
                                     protocolTimeout: 120000 });
  page = await browser.newPage();
  await page.setViewport({ width: 1280, height: 900 });
  page.on('pageerror', e => errors.push(String(e)));
  page.on('console', m => { if (m.type() === 'error') errors.push(m.text()); });
});

test.after(async () => {
  if (browser) await browser.close();
  if (server) server.close();
  if (profile) fs.rmSync(profile, { recursive: true, force: true });
});

test('the page loads from 127.0.0.1', async () => {
  const url = `http://127.0.0.1:${server.address().port}/`;
  const r = await page.goto(url, { waitUntil: 'load' });
  assert.equal(r.status(), 200);
  assert.match(await page.title(), /Zindelo/);
  assert.equal(await page.evaluate(() => window.zweb.state), 'idle');
  assert.deepEqual(errors, []);
});

test('a file chosen through the file input plays; space pauses on the native picture; a pass takes its time; q stops',
     { timeout: 120000 }, async () => {
  const want = nativeCaptures(crusher);
  const passMs = nativePassMs(crusher);
  const input = await page.$('#file');
  await input.uploadFile(crusher);
  await until(page, () => window.zweb.state === 'playing' && window.zweb.shown.length >= 10);
  const facts = await page.$eval('#facts', e => e.textContent);
  assert.match(facts, /crusher\.flc/);
  assert.match(facts, /one pass\s+5\.040 s/);
  const first = await page.evaluate(() => window.zweb.firstPictureMs);
  assert.ok(first > 0, 'the time to the first picture is known');
  console.log(`# crusher.flc: first picture ${first.toFixed(0)} ms after the file was chosen`);

  // Paused, the canvas holds, and holds the native capture of the picture
  // it shows.
  await page.keyboard.press('Space');
  await until(page, () => window.zweb.state === 'paused');
  await sleep(300);
  const held = await canvasNow(page);
  await sleep(1200);
  const later = await canvasNow(page);
  assert.equal(later.index, held.index, 'no picture while paused');
  assert.ok(held.index >= 0 && held.index < want.length, `picture ${held.index} of the first pass`);
  const w = want[held.index];
  assert.deepEqual([held.width, held.height], [w.width, w.height]);
  assert.ok(Buffer.from(held.rgb).equals(w.rgb), `the canvas at picture ${held.index} differs from the native capture`);
  assert.ok(Buffer.from(later.rgb).equals(w.rgb), 'the canvas changed while paused');
  await page.keyboard.press('Space');
  await until(page, () => window.zweb.state === 'playing');

  // A pass after the pause, from picture `per` on: where its machine time
  // reaches the native pass's, its time on the page's clock.
  const per = want.length;
  await until(page, n => window.zweb.shown.some(s => s.index === 2 * n + 5), per, 60000);
  await page.screenshot({ path: path.join(shots, 'web-playing.png') });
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

  await page.keyboard.press('q');
  await until(page, () => window.zweb.state === 'stopped', null, 5000);
  const count = await page.evaluate(() => window.zweb.shown.length);
  await sleep(500);
  assert.equal(await page.evaluate(() => window.zweb.shown.length), count, 'pictures after q');
  assert.deepEqual(errors, []);
});

// A third-party sample: absent from a clone without ../shared beside it.
const malformed = samples && path.join(samples, '2422.FLC');
const noMalformed = !(malformed && fs.existsSync(malformed)) && `no sample ${malformed || '(Z_SAMPLES is not set)'}`;

test('a malformed file shows the library\'s message, and the page goes on', { timeout: 60000, skip: noMalformed }, async () => {
  const input = await page.$('#file');
  await input.uploadFile(malformed);
  await until(page, () => window.zweb.state === 'refused');
  const said = await page.$eval('#status', e => e.textContent);
  assert.match(said, /2422\.FLC: Not a flicfile/);
  assert.match(said, /prefix chunk/);
  await page.screenshot({ path: path.join(shots, 'web-refused.png') });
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

test('another file chosen during playback plays at once', { timeout: 60000 }, async () => {
  await page.click('[data-flic="crusher.flc"]');
  await until(page, () => window.zweb.state === 'playing' && window.zweb.shown.length >= 3);
  await page.click('[data-flic="bounce.fli"]');
  // Well within crusher.flc's pass (5 s): the first playback did not run on.
  await until(page, () => window.zweb.file === 'bounce.fli' && window.zweb.shown.length >= 3, null, 2000);
  assert.deepEqual(errors, []);
});

test('a file dropped on the picture plays', { timeout: 60000 }, async () => {
  const bytes = [...fs.readFileSync(path.join(native, 'share', 'tower400.flc'))];
  await page.evaluate(b => {
    const dt = new DataTransfer();
    dt.items.add(new File([new Uint8Array(b)], 'dropped.flc'));
    document.getElementById('box').dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
  }, bytes);
  await until(page, () => window.zweb.file === 'dropped.flc' && window.zweb.state === 'playing' &&
                          window.zweb.shown.length >= 2);
  assert.match(await page.$eval('#facts', e => e.textContent), /320x400/);
  assert.deepEqual(errors, []);
});

test('any other key ends playback at the end of the pass', { timeout: 60000 }, async () => {
  await page.click('[data-flic="bounce.fli"]');
  await until(page, () => window.zweb.state === 'playing' && window.zweb.shown.length >= 5);
  await page.keyboard.press('x');
  await until(page, () => window.zweb.state === 'ended', null, 10000);
  const r = await page.evaluate(() => ({ result: window.zweb.result, left: window.zweb.left }));
  assert.equal(r.result.code, 0);
  // The pass was played out: the key did not cut it short.
  const machine = r.left.reduce((a, l) => a + l.ms, 0);
  const passMs = nativePassMs(path.join(native, 'share', 'bounce.fli'));
  assert.ok(machine >= passMs - 1, `played ${machine} ms of machine time, a pass is ${passMs} ms`);
  assert.deepEqual(errors, []);
});
