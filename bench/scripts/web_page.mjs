// The web page's figures for bench/README.md (not run by CI): the time from
// choosing a file to its first picture, and the CPU time a pass of a file
// costs every Chromium process together, against an idle page.
//   node bench/scripts/web_page.mjs WEBDIR FILE [PASSES]
// WEBDIR: build-web/web; puppeteer-core from tests/web (npm ci there).
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';

const require = createRequire(new URL('../../tests/web/package.json', import.meta.url));
const puppeteer = require('puppeteer-core');
const [webDir, file, passesArg] = process.argv.slice(2);
const passes = Number(passesArg || 4);
const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm' };
const root = path.resolve(webDir);
const server = http.createServer((req, res) => {
  const p = path.join(root, new URL(req.url, 'http://x').pathname.replace(/\/$/, '/index.html'));
  if (!p.startsWith(root) || !fs.existsSync(p)) return res.writeHead(404).end();
  res.writeHead(200, { 'Content-Type': types[path.extname(p)] || 'application/octet-stream' });
  fs.createReadStream(p).pipe(res);
});
await new Promise(r => server.listen(0, '127.0.0.1', r));
const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'zweb-bench-'));
const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
              '--disable-component-update', '--disable-sync', `--user-data-dir=${profile}`];
if (process.getuid() === 0) args.push('--no-sandbox');
const browser = await puppeteer.launch({ executablePath: '/usr/bin/chromium', headless: false, args });
const page = await browser.newPage();
await page.goto(`http://127.0.0.1:${server.address().port}/`);

// CPU seconds of the browser and every process under it.
const tick = 100;
function cpu() {
  const pids = [browser.process().pid];
  for (let i = 0; i < pids.length; ++i) {
    for (const t of fs.readdirSync(`/proc/${pids[i]}/task`)) {
      try {
        for (const c of fs.readFileSync(`/proc/${pids[i]}/task/${t}/children`, 'utf8').split(' ').filter(Boolean))
          pids.push(Number(c));
      } catch { /* gone */ }
    }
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

const firsts = [];
for (let i = 0; i < 5; ++i) {
  const input = await page.$('#file');
  await input.uploadFile(file);
  await page.waitForFunction(() => window.zweb.firstPictureMs != null && window.zweb.state === 'playing');
  firsts.push(await page.evaluate(() => window.zweb.firstPictureMs));
  await page.keyboard.press('q');
  await page.waitForFunction(() => window.zweb.state === 'stopped');
}
const passMs = await (async () => {
  const input = await page.$('#file');
  await input.uploadFile(file);
  await page.waitForFunction(() => window.zweb.state === 'playing');
  const report = await page.$eval('#facts', e => e.textContent);
  return parseFloat(/one pass\s+([\d.]+) s/.exec(report)[1]) * 1000;
})();
await new Promise(r => setTimeout(r, 1000));
const c0 = cpu(), t0 = Date.now();
await new Promise(r => setTimeout(r, passes * passMs));
const c1 = cpu(), t1 = Date.now();
await page.keyboard.press('q');
await page.waitForFunction(() => window.zweb.state === 'stopped');
await new Promise(r => setTimeout(r, 1000));
const i0 = cpu(), u0 = Date.now();
await new Promise(r => setTimeout(r, passes * passMs));
const i1 = cpu(), u1 = Date.now();
const playing = (c1 - c0) / ((t1 - t0) / passMs), idle = (i1 - i0) / ((u1 - u0) / passMs);
console.log(`first picture after choosing (ms): ${firsts.map(f => f.toFixed(0)).join(' ')}`);
console.log(`CPU per pass of ${(passMs / 1000).toFixed(3)} s: playing ${playing.toFixed(3)} s, idle page ${idle.toFixed(3)} s, ` +
            `the playback ${(playing - idle).toFixed(3)} s`);
await browser.close();
server.close();
fs.rmSync(profile, { recursive: true, force: true });
