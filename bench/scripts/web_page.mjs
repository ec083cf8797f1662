// The web page's figures for bench/README.md (not run by CI): the time from
// choosing a file to its first picture, and the CPU time a pass of a file
// costs every Chromium process together, against an idle page.
//   node bench/scripts/web_page.mjs WEBDIR FILE [PASSES]
// WEBDIR: build-web/web; puppeteer-core from tests/web (npm ci there).
import { cpuPerPass, openPage } from './web_bench.mjs';

const [webDir, file, passesArg] = process.argv.slice(2);
const passes = Number(passesArg || 4);
const { browser, page, close } = await openPage(webDir);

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
const { playing, idle } = await cpuPerPass(browser, page, passMs, passes);
console.log(`first picture after choosing (ms): ${firsts.map(f => f.toFixed(0)).join(' ')}`);
console.log(`CPU per pass of ${(passMs / 1000).toFixed(3)} s: playing ${playing.toFixed(3)} s, idle page ${idle.toFixed(3)} s, ` +
            `the playback ${(playing - idle).toFixed(3)} s`);
await close();
