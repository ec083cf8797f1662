// The page: chooses a file, plays it in a fresh instance of the player's
// module (one playback, one instance, as one zplay is one process), draws
// the pictures the module hands over on the canvas and passes keys to it.
// window.zweb tells what the page is doing (the tests read it).
'use strict';
(function () {
  const $ = id => document.getElementById(id);
  const box = $('box'), canvas = $('screen'), ctx = canvas.getContext('2d');
  const status = $('status'), facts = $('facts');
  const progress = $('progress'), bar = $('bar'), progressText = $('progress-text');

  // What the page is doing: idle, reading, loading, playing, paused, stopped
  // (q or Esc), ended (a key, after the pass), refused (the library's code).
  const zweb = window.zweb = { state: 'idle', file: null, result: null, facts: null, shown: [], left: [] };
  let compiled = null;  // the module's code, compiled once for every instance
  let current = null;   // the playing instance: { module, ended }
  let generation = 0;

  function say(text, error) {
    status.textContent = text;
    status.classList.toggle('error', !!error);
  }

  function setState(s) {
    zweb.state = s;
    box.classList.toggle('playing', s === 'playing' || s === 'paused' || s === 'loading');
  }

  function showProgress(done, total, what) {
    if (total <= 0) {
      progress.hidden = true;
      return;
    }
    progress.hidden = false;
    bar.style.width = (100 * done / total).toFixed(1) + '%';
    progressText.textContent = what + ' ' + done + ' of ' + total;
  }

  function code() {
    if (!compiled) {
      compiled = fetch('zindelo.wasm').then(r => {
        if (!r.ok) throw new Error('zindelo.wasm: ' + r.status + ' ' + r.statusText);
        return r.arrayBuffer();
      }).then(b => WebAssembly.compile(b));
      compiled.catch(() => { compiled = null; });
    }
    return compiled;
  }

  function draw(rgba, width, height, index) {
    if (canvas.width !== width || canvas.height !== height) {
      canvas.width = width;
      canvas.height = height;
    }
    ctx.putImageData(new ImageData(new Uint8ClampedArray(rgba.buffer, rgba.byteOffset, rgba.length), width, height), 0, 0);
    zweb.shown.push({ index, at: performance.now() });
    if (zweb.shown.length === 1) zweb.firstPictureMs = performance.now() - zweb.chosenAt;
  }

  // Stops the playing instance, as q does, and waits for its end.
  async function stop() {
    if (!current) return;
    const c = current;
    try { c.module._zweb_key(0x1071); } catch (e) { /* ended meanwhile */ }
    await c.ended;
  }

  async function play(name, bytes) {
    const mine = ++generation;
    await stop();
    if (mine !== generation) return;  // another file was chosen meanwhile
    zweb.file = name;
    zweb.result = null;
    zweb.facts = null;
    zweb.shown = [];
    zweb.left = [];
    facts.textContent = '—';
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    setState('loading');
    say('Loading ' + name + '…');
    let wasm;
    try {
      wasm = await code();
    } catch (e) {
      setState('idle');
      say('The player cannot be loaded: ' + e.message + (location.protocol === 'file:'
          ? ' (a browser loads it only from a web server: scripts/web.sh serves it)' : ''), true);
      return;
    }
    let endedNow;
    const ended = new Promise(r => { endedNow = r; });
    const timing = $('timing').value;
    const module = await createZindelo({
      noInitialRun: true,
      instantiateWasm(imports, ok) {
        WebAssembly.instantiate(wasm, imports).then(i => ok(i, wasm));
        return {};
      },
      print: s => console.log(s),
      printErr: s => console.warn(s),
      zwebFacts(report, f) {
        zweb.facts = f;
        facts.textContent = name + '\n' + report;
      },
      zwebProgress(done, total) {
        showProgress(done, total, 'frames loaded:');
        if (done === total) {
          progress.hidden = true;
          setState('playing');
          say('Playing ' + name + '.');
        }
      },
      zwebDraw: draw,
      zwebPicture(index, ms) { zweb.left.push({ index, ms }); },
      zwebResult(code, message, library) {
        zweb.result = { code, message, library };
      },
      onExit() {
        if (current && current.module === module) current = null;
        progress.hidden = true;
        const r = zweb.result;
        if (!r) {
          setState('stopped');
          say('Stopped.');
        } else if (r.code === 0) {
          setState('ended');
          say('Played ' + name + ' to the end of the pass.');
        } else {
          // The library's words first; zplay's reason after them, where it
          // has one (it repeats those words at its start).
          let why = r.message;
          if (why.toLowerCase().startsWith(r.library.toLowerCase())) why = why.slice(r.library.length).replace(/^: /, '');
          setState('refused');
          say(name + ': ' + r.library + (why ? ': ' + why : ''), true);
        }
        endedNow();
      },
      // The instance ends, not the page.
      quit: (status, toThrow) => { throw toThrow; },
    });
    current = { module, ended };
    module.FS.writeFile('/' + name, bytes);
    try {
      module.callMain(['/' + name, '--timing', timing, '--record']);
    } catch (e) {
      if (!(e && e.name === 'ExitStatus')) {
        current = null;
        setState('idle');
        say('The player stopped with a fault: ' + e, true);
        endedNow();
      }
    }
  }

  function safeName(name) {
    return (name.replace(/[^A-Za-z0-9._-]/g, '_') || 'file').slice(-200);
  }

  function readFile(file) {
    zweb.chosenAt = performance.now();
    zweb.firstPictureMs = null;
    say('Reading ' + file.name + '…');
    setState('reading');
    const reader = new FileReader();
    reader.onprogress = e => showProgress(e.loaded, e.total, 'bytes read:');
    reader.onerror = () => { setState('idle'); say(file.name + ': ' + reader.error.message, true); };
    reader.onload = () => play(safeName(file.name), new Uint8Array(reader.result));
    reader.readAsArrayBuffer(file);
  }

  // Compiled while the user chooses: the first file starts as soon as the rest.
  code().catch(() => {});

  $('file').addEventListener('change', e => {
    if (e.target.files.length) readFile(e.target.files[0]);
    e.target.value = '';
    box.focus();
  });

  for (const b of document.querySelectorAll('[data-flic]')) {
    b.addEventListener('click', async () => {
      zweb.chosenAt = performance.now();
      zweb.firstPictureMs = null;
      const name = b.dataset.flic;
      try {
        const r = await fetch('flics/' + name);
        if (!r.ok) throw new Error(r.status + ' ' + r.statusText);
        await play(name, new Uint8Array(await r.arrayBuffer()));
      } catch (e) {
        say(name + ': ' + e.message, true);
      }
      box.focus();
    });
  }

  box.addEventListener('dragover', e => { e.preventDefault(); box.classList.add('over'); });
  box.addEventListener('dragleave', () => box.classList.remove('over'));
  box.addEventListener('drop', e => {
    e.preventDefault();
    box.classList.remove('over');
    if (e.dataTransfer.files.length) readFile(e.dataTransfer.files[0]);
  });

  // A key as the BIOS gives it (scan code << 8 | ASCII code), 0 for a key
  // that is no key to the player.
  const named = { Escape: 0x011B, Enter: 0x1C0D, Backspace: 0x0E08, Tab: 0x0F09, ArrowUp: 0x4800,
                  ArrowDown: 0x5000, ArrowLeft: 0x4B00, ArrowRight: 0x4D00, Home: 0x4700, End: 0x4F00 };
  const scans = { q: 0x10, Q: 0x10, ' ': 0x39 };
  function biosKey(e) {
    if (e.ctrlKey || e.metaKey || e.altKey) return 0;
    if (named[e.key]) return named[e.key];
    if (e.key.length === 1 && e.key.charCodeAt(0) < 256) return (scans[e.key] || 0) << 8 | e.key.charCodeAt(0);
    return 0;
  }

  document.addEventListener('keydown', e => {
    if (e.target instanceof HTMLSelectElement || e.target instanceof HTMLInputElement) return;
    if (e.key === 'f' || e.key === 'F') {
      if (document.fullscreenElement) document.exitFullscreen();
      else if (box.requestFullscreen) box.requestFullscreen().catch(() => {});
      e.preventDefault();
      return;
    }
    if (!current || (zweb.state !== 'playing' && zweb.state !== 'paused')) return;
    const key = biosKey(e);
    if (!key) return;
    e.preventDefault();
    if (key === 0x3920) {
      setState(zweb.state === 'paused' ? 'playing' : 'paused');
      say(zweb.state === 'paused' ? 'Paused (space goes on).' : 'Playing ' + zweb.file + '.');
    } else if (key !== 0x1071 && key !== 0x011B) {
      say('Playback ends at the end of this pass.');
    }
    current.module._zweb_key(key);
  });
})();
