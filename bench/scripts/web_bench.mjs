// What the page's benchmarks share (web_cpu.mjs, web_page.mjs): the page
// served by scripts/webserve.py in headless Debian Chromium, and the CPU
// time of a process with every process under it.  puppeteer-core comes
// from tests/web (npm ci there).
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';

const require = createRequire(new URL('../../tests/web/package.json', import.meta.url));
const puppeteer = require('puppeteer-core');
const here = path.dirname(new URL(import.meta.url).pathname);

export const sleep = ms => new Promise(r => setTimeout(r, ms));

// The page of WEBDIR open in a browser of its own, at width x height.
export async function openPage(webDir, width = 1280, height = 800) {
  const server = spawn('python3', [path.join(here, '../../scripts/webserve.py'), path.resolve(webDir), '0']);
  const url = await new Promise(r => server.stdout.on('data', d => {
    const m = /http:\S+\//.exec(String(d));
    if (m) r(m[0]);
  }));
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'zweb-bench-'));
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
                '--disable-component-update', '--disable-sync', `--user-data-dir=${profile}`,
                `--window-size=${width},${height}`];
  if (process.getuid() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({ executablePath: '/usr/bin/chromium', headless: false, args });
  const page = await browser.newPage();
  await page.setViewport({ width, height });
  await page.goto(url);
  return {
    browser, page,
    async close() {
      await browser.close();
      server.kill();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

// CPU seconds (user + sys) of process `top` and every process under it.
const tick = 100;
export function cpuSeconds(top) {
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

// The CPU a pass of passMs costs every Chromium process while the page
// plays, for `passes` passes, then the same time with the playback stopped
// (q): seconds a pass, each.  `beside`: started with the measurement (a
// run of its own, waited for before the stop), its result returned too.
export async function cpuPerPass(browser, page, passMs, passes, beside = () => null) {
  const pid = browser.process().pid;
  await sleep(1000);
  const besideRun = beside();
  const c0 = cpuSeconds(pid), t0 = Date.now();
  await sleep(passes * passMs);
  const c1 = cpuSeconds(pid), t1 = Date.now();
  const besideResult = await besideRun;
  await page.keyboard.press('q');
  await page.waitForFunction(() => window.zweb.state === 'stopped');
  await sleep(1000);
  const i0 = cpuSeconds(pid), u0 = Date.now();
  await sleep(passes * passMs);
  const i1 = cpuSeconds(pid), u1 = Date.now();
  return { playing: (c1 - c0) / ((t1 - t0) / passMs), idle: (i1 - i0) / ((u1 - u0) / passMs), beside: besideResult };
}
