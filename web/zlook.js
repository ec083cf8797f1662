// A look through one pass of a file on the simulated clock, in a worker so
// that the page plays meanwhile: where each picture starts (the machine's
// clocks from the first picture) and where the pass ends.  Nothing is drawn.
'use strict';
importScripts('zindelo.js');
onmessage = async e => {
  const { wasm, name, bytes, timing } = e.data;
  const starts = [];
  let end = 0, code = null;
  const m = await createZindelo({
    noInitialRun: true,
    instantiateWasm(imports, ok) {
      WebAssembly.instantiate(wasm, imports).then(i => ok(i, wasm));
      return {};
    },
    print() {},
    printErr() {},
    zwebShown(index, clocks) { starts[index] = clocks; },
    zwebLeft(index, ms, clocks) { end = clocks; },
    zwebResult(c) { code = c; },
    onExit() { postMessage(code === 0 ? { starts, end } : { code }); },
    quit: (status, toThrow) => { throw toThrow; },
  });
  m.FS.writeFile('/' + name, bytes);
  try {
    m.callMain(['/' + name, '--simulated', '--passes', '1', '--timing', timing, '--look']);
  } catch (err) {
    if (!(err && err.name === 'ExitStatus')) postMessage({ error: String(err) });
  }
};
