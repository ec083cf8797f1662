// The web build's module under node: one playback is one instance, as on
// the page.
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const cache = new Map();

function load(webDir) {
  if (!cache.has(webDir)) {
    cache.set(webDir, {
      create: require(path.join(webDir, 'zindelo.js')),
      wasm: new WebAssembly.Module(fs.readFileSync(path.join(webDir, 'zindelo.wasm'))),
    });
  }
  return cache.get(webDir);
}

// Plays `bytes` as `name` with the page's command line `args`; resolves when
// the instance ends, with what the page would have been told.
// `hooks` go to the module as they are (zwebDraw, ...).
export async function play(webDir, name, bytes, args = [], hooks = {}) {
  const { create, wasm } = load(webDir);
  const run = { pictures: [], result: null, facts: null, exit: null, output: [] };
  let done;
  const ended = new Promise(r => { done = r; });
  const m = await create({
    noInitialRun: true,
    instantiateWasm(imports, ok) {
      WebAssembly.instantiate(wasm, imports).then(i => ok(i, wasm));
      return {};
    },
    print: s => run.output.push(s),
    printErr: s => run.output.push(s),
    zwebFacts: (report, facts) => { run.facts = { report, ...facts }; },
    zwebResult: (code, message, library) => { run.result = { code, message, library }; },
    zwebPicture: (index, ms, width, height, pixels, palette) =>
      run.pictures.push({ index, ms, width, height, pixels, palette }),
    ...hooks,
    onExit: code => { run.exit = code; done(); },
    // The instance ends, not the process that holds it.
    quit: (status, toThrow) => { throw toThrow; },
  });
  m.FS.writeFile('/' + name, bytes);
  try {
    m.callMain(['/' + name, ...args]);
  } catch (e) {
    if (!(e && e.name === 'ExitStatus')) throw e;
  }
  await ended;
  return run;
}

// A picture of the stream as 8-bit RGB, by its palette.
export function rgbOf(p) {
  const rgb = Buffer.alloc(p.width * p.height * 3);
  for (let i = 0; i < p.width * p.height; ++i) {
    const c = p.pixels[i] * 3;
    rgb[i * 3] = p.palette[c];
    rgb[i * 3 + 1] = p.palette[c + 1];
    rgb[i * 3 + 2] = p.palette[c + 2];
  }
  return rgb;
}
