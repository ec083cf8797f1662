// What the native build says of a file, for the web build's tests to hold
// against: its captures (zplay --frames-to: each picture that stays on
// screen, as RGB) and its pass's length (zplay --info).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { PNG } from 'pngjs';

export function readPng(buf) {
  const png = PNG.sync.read(buf);
  const rgb = Buffer.alloc(png.width * png.height * 3);
  for (let i = 0, j = 0; i < png.data.length; i += 4, j += 3) png.data.copy(rgb, j, i, i + 3);
  return { width: png.width, height: png.height, rgb };
}

export function nativeCaptures(native, file) {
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

// The pass's length on the machine's clock in ms, as native zplay --info
// gives it (`label`: "one pass", or "one pass, frames" for the frames' timing).
export function nativePassMs(native, file, label = 'one pass') {
  const r = spawnSync(path.join(native, 'bin', 'zplay'), ['--info', file], { encoding: 'utf8' });
  const m = new RegExp(`^${label}\\s+([\\d.]+) s`, 'm').exec(r.stdout);
  assert.ok(m, r.stdout);
  return parseFloat(m[1]) * 1000;
}
