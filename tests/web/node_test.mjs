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
import { nativeCaptures, nativePassMs } from './native.mjs';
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

test('there are files to compare', () => {
  assert.ok(web && native, 'Z_WEB and Z_NATIVE must be set');
  assert.ok(files.length >= 3, `only ${files.length} files found`);
});

for (const file of files) {
  test(`same pictures and result as native: ${path.relative(path.dirname(path.dirname(file)), file)}`,
       { timeout: 300000 }, async () => {
    const want = nativeCaptures(native, file);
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

// A seek held (paused) at a moment of the pass shows the picture the pass
// shows at that moment: each picture's first clock, a moment inside it and
// its last clock, against the native captures.  The canvas is built from
// the rows the module hands over, as the page draws them.
function canvasOf(width, height) {
  return { width, height, rgb: Buffer.alloc(width * height * 3) };
}
async function heldAt(file, clocks, extra = []) {
  let c = null, sought = null;
  const got = await play(web, path.basename(file), fs.readFileSync(file), ['--seek', String(clocks), '--paused', ...extra], {
    zwebDraw(rgba, width, height, index, from, to) {
      if (!c || c.width !== width || c.height !== height) c = canvasOf(width, height);
      const heap = this.HEAPU8;
      for (let i = from * width; i < to * width; ++i) c.rgb.set(heap.subarray(rgba + i * 4, rgba + i * 4 + 3), i * 3);
    },
    zwebSought(at) {
      sought = at;
      setTimeout(() => this._zweb_key(0x1071), 0);  // q, once it stands
    },
  });
  return { got, canvas: c, sought };
}
async function lookAt(file, extra = []) {
  const starts = [];
  let end = 0;
  await play(web, path.basename(file), fs.readFileSync(file), ['--simulated', '--passes', '1', '--look', ...extra], {
    zwebShown: (i, clocks) => { starts[i] = clocks; },
    zwebLeft: (i, ms, clocks) => { end = clocks; },
  });
  return { starts, end };
}

for (const [name, timing] of [['crusher.flc', 'system'], ['bounce.fli', 'system'], ['crusher.flc', 'frames']]) {
  test(`a paused seek shows the pass's picture at that moment: ${name}, --timing ${timing}`,
       { timeout: 120000 }, async () => {
    const file = path.join(native, 'share', name);
    const t = ['--timing', timing];
    const look = await lookAt(file, t);
    // The native captures are of the system's timing; for the frames'
    // timing the look's own pictures are held against a seek.
    const want = timing === 'system' ? nativeCaptures(native, file).pictures : null;
    if (want) assert.equal(look.starts.length, want.length, 'the look sees the pass\'s pictures');
    const moments = [];
    const n = look.starts.length;
    for (let k = 0; k < n; k += timing === 'system' ? 1 : 7) {
      const next = k + 1 < n ? look.starts[k + 1] : look.end;
      moments.push([k, look.starts[k]], [k, Math.floor((look.starts[k] + next) / 2)], [k, next - 1]);
    }
    const pictures = new Map();
    for (const [k, at] of moments) {
      const r = await heldAt(file, at, t);
      assert.equal(r.got.exit, 0, `held at ${at}: ${r.got.output.join('\n')}`);
      // The clock stands at the last tick at or before the moment, where
      // the pass shows picture k.
      assert.ok(r.sought <= at && at - r.sought < 1193 && r.sought >= look.starts[k],
                `sought ${at}, stood at ${r.sought}`);
      let j = 0;
      while (j + 1 < n && look.starts[j + 1] <= r.sought) ++j;
      assert.equal(j, k, `sought ${at}, stood at ${r.sought}: picture ${j + 1}`);
      assert.ok(r.canvas, `a picture at ${at}`);
      if (want) {
        assert.ok(r.canvas.rgb.equals(want[j].rgb), `held at ${r.sought} (asked ${at}): not picture ${j + 1}`);
      } else {
        if (pictures.has(j)) assert.ok(r.canvas.rgb.equals(pictures.get(j)), `picture ${j + 1} held twice, differs`);
        pictures.set(j, r.canvas.rgb);
      }
    }
  });
}

// A file that is no FLIC is refused from its header alone (the page reads
// nothing more): the same result and words as from the whole file.
test('a file that is no FLIC: its first 128 bytes give the whole file\'s refusal', async () => {
  const png = (() => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zweb-png-'));
    spawnSync(path.join(native, 'bin', 'zplay'), ['--frames-to', dir, path.join(native, 'share', 'bounce.fli')]);
    const b = fs.readFileSync(path.join(dir, '000001.png'));
    fs.rmSync(dir, { recursive: true, force: true });
    return b;
  })();
  const flic = fs.readFileSync(path.join(native, 'share', 'crusher.flc'));
  const wrongMagic = Buffer.from(flic);
  wrongMagic[5] = 0x00;
  const cases = [['a PNG', png], ['zeros', Buffer.alloc(300000)], ['text', Buffer.from('hello\n'.repeat(10000))],
                 ['a FLIC with its magic broken', wrongMagic]];
  for (const [what, bytes] of cases) {
    const whole = await play(web, 'x.flc', bytes, ['--simulated', '--passes', '1']);
    const head = await play(web, 'x.flc', bytes.subarray(0, 128), ['--simulated', '--passes', '1']);
    assert.equal(whole.result.code, 1, `${what}: refused as no FLIC`);
    assert.deepEqual(head.result, whole.result, `${what}: the header alone`);
  }
});

// The player's keys come from one table: zplay's --help and its manual
// page name each key of it, and it holds every key they name.
test('zplay\'s help and manual page name the keys of the keys table, and no others', () => {
  const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../..');
  const table = fs.readFileSync(path.join(root, 'tools/zplay/keys.tsv'), 'utf8').split('\n')
    .filter(l => l && !l.startsWith('#')).map(l => l.split('\t'))
    .map(([action, keys, words, where]) => ({ action, keys: keys.split(' '), words, where }));
  assert.ok(table.length >= 5 && table.every(r => r.words && ['all', 'page', 'zplay'].includes(r.where)));
  const help = spawnSync(path.join(native, 'bin', 'zplay'), ['--help'], { encoding: 'utf8' }).stdout;
  const block = help.slice(help.indexOf('Keys:'), help.indexOf('\n\n'));
  const lines = block.split('\n').slice(1).map(l => l.trim().split(/\s{2,}/)[0])
    .filter(k => !/^any other/.test(k))
    .map(k => k.replace(/[()]/g, '').split(/,\s+|\s+/).filter(Boolean));
  const man = fs.readFileSync(path.join(root, 'tools/zplay/zplay.1.in'), 'utf8');
  const para = man.slice(man.indexOf('Keys come from'), man.indexOf('Any other key'));
  const bold = new Set([...para.matchAll(/^\.BR? (\S+?)(?:\\&)?(?: ,)?$/gm)].map(m => m[1]));
  for (const row of table.filter(r => r.where !== 'page')) {
    assert.ok(lines.some(l => row.keys.every(k => l.includes(k))), `--help has no line for ${row.keys.join(', ')}`);
    for (const k of row.keys)
      assert.ok(bold.has(k) || (k === 'space' && /\bspace\b/i.test(para)), `the manual page does not name ${k}`);
  }
  for (const l of lines)
    assert.ok(table.some(r => r.keys.includes(l[0])), `--help's key ${l[0]} is not in the keys table`);
});
