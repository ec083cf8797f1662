// The page's CPU per pass against the native window's, side by side in one
// run (not run by CI): the page plays FILE in headless Chromium while
// native zplay plays it in a window under Xvfb, both for PASSES passes.
// The page's figure is every Chromium process playing, less the same
// page idle afterwards; zplay's is its user + sys time (and Xvfb's beside).
//   node bench/scripts/web_cpu.mjs WEBDIR NATIVE FILE [PASSES]
// WEBDIR: build-web/web; NATIVE: a native build (build); puppeteer-core
// from tests/web (npm ci there).
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';

const require = createRequire(new URL('../../tests/web/package.json', import.meta.url));
const puppeteer = require('puppeteer-core');
const [webDir, native, file, passesArg] = process.argv.slice(2);
const passes = Number(passesArg || 5);
const here = path.dirname(new URL(import.meta.url).pathname);

const server = spawn('python3', [path.join(here, '../../scripts/webserve.py'), path.resolve(webDir), '0']);
const url = await new Promise(r => server.stdout.on('data', d => { const m = /http:\S+\//.exec(String(d)); if (m) r(m[0]); }));
const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'zweb-bench-'));
const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
              '--disable-component-update', '--disable-sync', `--user-data-dir=${profile}`, '--window-size=1280,800'];
if (process.getuid() === 0) args.push('--no-sandbox');
const browser = await puppeteer.launch({ executablePath: '/usr/bin/chromium', headless: false, args });
const page = await browser.newPage();
await page.setViewport({ width: 1280, height: 800 });
await page.goto(url);

// CPU seconds of a process and every process under it.
const tick = 100;
function cpu(top) {
  const pids = [top];
  for (let i = 0; i < pids.length; ++i) {
    try {
      for (const t of fs.readdirSync(`/proc/${pids[i]}/task`))
        for (const c of fs.readFileSync(`/proc/${pids[i]}/task/${t}/children`, 'utf8').split(' ').filter(Boolean))
          pids.push(Number(c));
    } catch { /* gone */ }
  }
  let s = 0;
  for (const p of pids) {
    try {
      const f = fs.readFileSync(`/proc/${p}/stat`, 'utf8').split(') ')[1].split(' ');
      s += (Number(f[11]) + Number(f[12])) / tick;
    } catch { /* gone */ }
  }
  return s;
}
const sleep = ms => new Promise(r => setTimeout(r, ms));

const input = await page.$('#file');
await input.uploadFile(file);
await page.waitForFunction(() => window.zweb.state === 'playing' && window.zweb.look);
const passMs = await page.evaluate(() => window.zweb.look.end * 1000 / 1193181);
await sleep(1000);

// The native window, beside it, for the same passes.
const nativeRun = new Promise(resolve => {
  const child = spawn('xvfb-run', ['-a', '-s', '-screen 0 1280x800x24', '/usr/bin/time', '-f', 'ZCPU %U %S',
                                   path.join(native, 'bin', 'zplay'), '--passes', String(passes), file],
                      { stdio: ['ignore', 'ignore', 'pipe'], detached: true });
  let err = '';
  child.stderr.on('data', d => { err += d; });
  const started = Date.now();
  let xvfb = 0;
  const watch = setInterval(() => { xvfb = Math.max(xvfb, cpu(child.pid)); }, 200);
  child.on('exit', () => {
    clearInterval(watch);
    const m = /ZCPU ([\d.]+) ([\d.]+)/.exec(err);
    const zplay = m ? Number(m[1]) + Number(m[2]) : NaN;
    resolve({ zplay, all: xvfb, wall: Date.now() - started });
  });
});
const c0 = cpu(browser.process().pid), t0 = Date.now();
await sleep(passes * passMs);
const c1 = cpu(browser.process().pid), t1 = Date.now();
const n = await nativeRun;
await page.keyboard.press('q');
await page.waitForFunction(() => window.zweb.state === 'stopped');
await sleep(1000);
const i0 = cpu(browser.process().pid), u0 = Date.now();
await sleep(passes * passMs);
const i1 = cpu(browser.process().pid), u1 = Date.now();
const playing = (c1 - c0) / ((t1 - t0) / passMs), idle = (i1 - i0) / ((u1 - u0) / passMs);
const page1 = playing - idle;
console.log(`pass ${(passMs / 1000).toFixed(3)} s, ${passes} passes side by side`);
console.log(`page: ${page1.toFixed(3)} s CPU a pass (playing ${playing.toFixed(3)}, idle page ${idle.toFixed(3)})`);
console.log(`zplay window: ${(n.zplay / passes).toFixed(3)} s CPU a pass (with Xvfb and xvfb-run: ` +
            `${(n.all / passes).toFixed(3)}; ${(n.wall / 1000).toFixed(1)} s wall)`);
console.log(`ratio page / zplay: ${(page1 / (n.zplay / passes)).toFixed(2)}; ` +
            `page / (zplay + Xvfb): ${(page1 / (n.all / passes)).toFixed(2)}`);
await browser.close();
server.kill();
fs.rmSync(profile, { recursive: true, force: true });
