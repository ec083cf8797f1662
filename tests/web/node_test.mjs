// The web build against the native one, under node: every file the player
// accepts gives the same pictures as the native captures (zplay --frames-to),
// pixel for pixel in RGB, and every file it refuses the same result code.
//   Z_WEB: the web build's page (build-web/web); Z_NATIVE: a native build;
//   Z_SAMPLES: the third-party samples.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { readPng } from './png.mjs';
import { play, rgbOf } from './zweb.mjs';

const web = process.env.Z_WEB;
const native = process.env.Z_NATIVE;
const samples = process.env.Z_SAMPLES;

function filesIn(dir) {
  if (!dir || !fs.existsSync(dir)) return [];
  return fs.readdirSync(dir).filter(n => /\.fl[ic]$/i.test(n)).sort().map(n => path.join(dir, n));
}

const files = [
  ...filesIn(path.join(native, 'share')),
  ...filesIn(samples),
  ...filesIn(samples && path.join(samples, 'malformed')),
];

function nativeCapture(file) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zweb-native-'));
  const env = { ...process.env };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const r = spawnSync(path.join(native, 'bin', 'zplay'), ['--frames-to', dir, file],
                      { env, stdio: ['ignore', 'ignore', 'pipe'], timeout: 120000 });
  const pngs = fs.readdirSync(dir).filter(n => /^\d+\.png$/.test(n)).sort();
  const pictures = pngs.map(n => readPng(fs.readFileSync(path.join(dir, n))));
  fs.rmSync(dir, { recursive: true, force: true });
  return { status: r.status, stderr: r.stderr.toString(), pictures };
}

test('there are files to compare', () => {
  assert.ok(web && native, 'Z_WEB and Z_NATIVE must be set');
  assert.ok(files.length >= 3, `only ${files.length} files found`);
});

for (const file of files) {
  test(`same pictures and result as native: ${path.relative(path.dirname(path.dirname(file)), file)}`,
       { timeout: 300000 }, async () => {
    const want = nativeCapture(file);
    // --frames-to plays one pass at the shortest delay on the simulated
    // clock: the page's command line for the same.
    const got = await play(web, path.basename(file), fs.readFileSync(file),
                           ['--simulated', '--passes', '1', '--speed', '1', '--record']);
    assert.ok(got.result, `no result (exit ${got.exit}): ${got.output.join('\n')}`);
    assert.equal(got.result.code, want.status, `result code (native said: ${want.stderr.trim()})`);
    if (want.status !== 0) {
      assert.ok(got.result.library.length > 0, 'a refused file has the library\'s message');
      assert.match(want.stderr, new RegExp(got.result.message.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')));
    }
    if (want.status === 0) assert.ok(want.pictures.length > 0, 'a file that plays shows a picture');
    assert.equal(got.pictures.length, want.pictures.length, 'pictures');
    for (let i = 0; i < want.pictures.length; ++i) {
      const w = want.pictures[i], g = got.pictures[i];
      assert.equal(g.index, i);
      assert.deepEqual([g.width, g.height], [w.width, w.height], `picture ${i + 1}'s size`);
      assert.ok(rgbOf(g).equals(w.rgb), `picture ${i + 1} differs from the native capture`);
    }
  });
}

// The page's clock held back for a second (as a hidden tab's timers are):
// playback goes on from where it stood, with no burst of the pictures it
// missed.
test('a page that falls behind goes on without a burst of pictures', { timeout: 60000 }, async () => {
  const file = path.join(native, 'share', 'crusher.flc');
  const shown = [];
  let stalled = null;
  const got = await play(web, 'crusher.flc', fs.readFileSync(file), ['--passes', '1'], {
    zwebDraw(rgba, width, height, index) {
      shown.push({ index, at: performance.now() });
      if (index === 20) {
        const until = performance.now() + 1000;
        while (performance.now() < until) { /* the page's event loop held */ }
        stalled = performance.now();
      }
    },
  });
  assert.equal(got.result && got.result.code, 0);
  assert.ok(stalled, 'picture 20 was shown');
  // crusher.flc shows a picture every 70 ms or more: caught up, the missed
  // second would come as about 14 at once.
  const burst = shown.filter(s => s.at > stalled && s.at < stalled + 100).length;
  assert.ok(burst <= 2, `${burst} pictures in the 100 ms after the stall`);
  const after = shown.filter(s => s.at > stalled);
  assert.ok(after.length > 10, 'playback went on');
});

// The page's timing choice is the library's: a pass under each timing lasts
// what native zplay --info says it does.
for (const [timing, label] of [['system', 'one pass'], ['frames', 'one pass, frames']]) {
  test(`a pass under --timing ${timing} lasts what native zplay --info says`, async () => {
    const file = path.join(native, 'share', 'crusher.flc');
    const info = spawnSync(path.join(native, 'bin', 'zplay'), ['--info', file], { encoding: 'utf8' }).stdout;
    const m = new RegExp(`^${label}\\s+([\\d.]+) s`, 'm').exec(info);
    assert.ok(m, info);
    const got = await play(web, 'crusher.flc', fs.readFileSync(file),
                           ['--simulated', '--passes', '1', '--timing', timing, '--record']);
    assert.equal(got.result && got.result.code, 0);
    const ms = got.pictures.reduce((a, p) => a + p.ms, 0);
    assert.ok(Math.abs(ms - parseFloat(m[1]) * 1000) <= 1, `${ms} ms, native ${m[1]} s`);
  });
}
