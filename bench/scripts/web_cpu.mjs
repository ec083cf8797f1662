// The page's CPU per pass against the native window's, side by side in one
// run (not run by CI): the page plays FILE in headless Chromium while
// native zplay plays it in a window under Xvfb, both for PASSES passes.
// The page's figure is every Chromium process playing, less the same
// page idle afterwards; zplay's is its user + sys time (and Xvfb's beside).
//   node bench/scripts/web_cpu.mjs WEBDIR NATIVE FILE [PASSES]
// WEBDIR: build-web/web; NATIVE: a native build (build); puppeteer-core
// from tests/web (npm ci there).
import path from 'node:path';
import { spawn } from 'node:child_process';
import { cpuPerPass, cpuSeconds, openPage } from './web_bench.mjs';

const [webDir, native, file, passesArg] = process.argv.slice(2);
const passes = Number(passesArg || 5);
const { browser, page, close } = await openPage(webDir);

const input = await page.$('#file');
await input.uploadFile(file);
await page.waitForFunction(() => window.zweb.state === 'playing' && window.zweb.look);
const passMs = await page.evaluate(() => window.zweb.look.end * 1000 / 1193181);

// The native window, beside it, for the same passes.
const nativeRun = () => new Promise(resolve => {
  const child = spawn('xvfb-run', ['-a', '-s', '-screen 0 1280x800x24', '/usr/bin/time', '-f', 'ZCPU %U %S',
                                   path.join(native, 'bin', 'zplay'), '--passes', String(passes), file],
                      { stdio: ['ignore', 'ignore', 'pipe'], detached: true });
  let err = '';
  child.stderr.on('data', d => { err += d; });
  const started = Date.now();
  let xvfb = 0;
  const watch = setInterval(() => { xvfb = Math.max(xvfb, cpuSeconds(child.pid)); }, 200);
  child.on('exit', () => {
    clearInterval(watch);
    const m = /ZCPU ([\d.]+) ([\d.]+)/.exec(err);
    const zplay = m ? Number(m[1]) + Number(m[2]) : NaN;
    resolve({ zplay, all: xvfb, wall: Date.now() - started });
  });
});
const { playing, idle, beside: n } = await cpuPerPass(browser, page, passMs, passes, nativeRun);
const page1 = playing - idle;
console.log(`pass ${(passMs / 1000).toFixed(3)} s, ${passes} passes side by side`);
console.log(`page: ${page1.toFixed(3)} s CPU a pass (playing ${playing.toFixed(3)}, idle page ${idle.toFixed(3)})`);
console.log(`zplay window: ${(n.zplay / passes).toFixed(3)} s CPU a pass (with Xvfb and xvfb-run: ` +
            `${(n.all / passes).toFixed(3)}; ${(n.wall / 1000).toFixed(1)} s wall)`);
console.log(`ratio page / zplay: ${(page1 / (n.zplay / passes)).toFixed(2)}; ` +
            `page / (zplay + Xvfb): ${(page1 / (n.all / passes)).toFixed(2)}`);
await close();
