// The page: chooses a file, plays it in a fresh instance of the player's
// module (one playback, one instance, as one zplay is one process), draws
// the pictures the module hands over on the canvas and passes keys to it.
// A look through the pass on the simulated clock (zlook.js, in a worker)
// tells where each picture of the pass stands: the position bar, the
// picture's number, a step back and a seek come from it.  A seek, a step
// back and a change of timing start a fresh instance at that moment.
// window.zweb tells what the page is doing (the tests read it).
'use strict';
(function () {
  const PIT_HZ = 1193181;  // the machine's clocks per second
  const $ = id => document.getElementById(id);
  const player = $('player'), box = $('box'), controls = $('controls');
  // The pictures go to the canvas's offscreen side where the browser has
  // one: its frames reach the compositor by themselves, without a frame of
  // the page's own (style, layout, paint, commit) for each picture.
  const screen = $('screen');
  const canvas = screen.transferControlToOffscreen ? screen.transferControlToOffscreen() : screen;
  const ctx = canvas.getContext('2d', { alpha: false });
  const status = $('status'), facts = $('facts');
  const progress = $('progress'), bar = $('bar'), progressText = $('progress-text');
  const playButton = $('play'), stopButton = $('stop'), backButton = $('back'), nextButton = $('next');
  const fullButton = $('full'), seekBar = $('seek'), timeText = $('time'), pictureText = $('picture');
  const keysShown = $('keys-shown');

  // What the page is doing: idle, reading, loading, playing, paused, stopped
  // (q or Esc), ended (a key, after the pass), refused (the library's code).
  const zweb = window.zweb = {
    state: 'idle', file: null, result: null, facts: null, shown: [], left: [], look: null,
    sought: null, runs: 0,
    // The canvas's pixels, as RGBA.
    pixels: () => ({ width: canvas.width, height: canvas.height,
                     data: Array.from(ctx.getImageData(0, 0, canvas.width, canvas.height).data) }),
  };
  let compiled = null;  // the module's code, compiled once for every instance
  let current = null;   // the playing instance: { module, ended, quiet }
  let session = null;   // the file chosen: { name, bytes, timing, look }
  let generation = 0;
  let image = null;     // the canvas's ImageData over the module's memory
  let last = null;      // the picture up: { index, clocks, at }
  let stepping = false; // a step asked for: its picture's number is told
  let hintTimer = 0;
  // What the status line says of a paused picture, in the words of the key
  // that paused it.
  let pausedWords = null;
  const pauseWords = p => 'Paused: ' + pictureWords(p).toLowerCase() + ', ' + seconds(p.clocks) + '.';
  const stepWords = p => pictureWords(p) + ' (paused, ' + seconds(p.clocks) + ').';

  const ms = clocks => clocks * 1000 / PIT_HZ;
  const seconds = clocks => (clocks / PIT_HZ).toFixed(2) + ' s';

  function say(text, error) {
    status.textContent = text;
    status.classList.toggle('error', !!error);
  }

  function setState(s) {
    zweb.state = s;
    const playable = !!(session && session.bytes && s !== 'refused' && s !== 'reading');
    playButton.disabled = !playable || s === 'loading';
    const paused = s !== 'playing';
    playButton.setAttribute('aria-label', paused ? 'Play' : 'Pause');
    playButton.classList.toggle('playing', !paused);
    stopButton.disabled = !(s === 'playing' || s === 'paused');
    nextButton.disabled = !(s === 'playing' || s === 'paused');
    const look = session && session.look;
    backButton.disabled = !(look && (s === 'playing' || s === 'paused'));
    seekBar.disabled = !(look && playable && s !== 'loading');
  }

  function showProgress(done, total, text) {
    if (total <= 0) {
      progress.hidden = true;
      return;
    }
    progress.hidden = false;
    bar.style.width = (100 * done / total).toFixed(1) + '%';
    progressText.textContent = text;
  }

  const mb = n => (n / 1e6).toFixed(n < 1e7 ? 2 : 1);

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

  // --- Where the pass is -------------------------------------------------

  // The pass's pictures, by where each starts (clocks from the first), from
  // the look; null until it is there.
  function passLook() { return session && session.look; }

  // Where the picture up stands in the pass, and its number there: by its
  // index where the stream told it (exact), else by the moment.
  function position() {
    const look = passLook();
    if (!last) return null;
    let clocks = last.clocks;
    if (zweb.state === 'playing' && !stepping)
      clocks += (performance.now() - last.at) * PIT_HZ / 1000;
    if (!look) return { clocks, number: last.index + 1, of: 0 };
    const count = look.starts.length;
    const inPass = look.end > 0 ? clocks % look.end : clocks;
    if (last.index >= 0) return { clocks: inPass, number: last.index % count + 1, of: count };
    let j = 0;
    for (let lo = 0, hi = count - 1; lo <= hi;) {
      const mid = (lo + hi) >> 1;
      if (look.starts[mid] <= inPass) { j = mid; lo = mid + 1; } else hi = mid - 1;
    }
    return { clocks: inPass, number: j + 1, of: count };
  }

  function pictureWords(p) {
    return 'Picture ' + p.number + (p.of ? ' of ' + p.of : '');
  }

  let dragging = false;
  function showPosition() {
    const p = position();
    const look = passLook();
    if (!p) {
      timeText.textContent = '0.00 s';
      pictureText.textContent = '';
      return;
    }
    timeText.textContent = seconds(p.clocks) + (look ? ' of ' + seconds(look.end) : '');
    pictureText.textContent = p.of ? p.number + '/' + p.of : '';
    if (look && !dragging) {
      seekBar.value = String(Math.round(ms(p.clocks)));
      seekBar.setAttribute('aria-valuetext', seconds(p.clocks) + ', ' + pictureWords(p).toLowerCase());
    }
  }

  // The bar moves with the picture while it plays, once a second: each
  // move is a layout and a paint of the controls, which cost the page more
  // than its pictures when made at every picture.
  let ticking = 0;
  function tick() {
    ticking = 0;
    showPosition();
    if (zweb.state === 'playing') ticking = setTimeout(tick, 1000);
  }
  function startTicking() { if (!ticking) ticking = setTimeout(tick, 1000); }

  // --- The module --------------------------------------------------------

  // The picture's shape, width to height: its size times its pixels' shape.
  let shape = 4 / 3;
  function setShape(width, height, shapeX, shapeY) {
    const s = width * shapeX / (height * shapeY);
    if (!(s > 0) || s === shape) return;
    shape = s;
    box.style.setProperty('--shape', width * shapeX + ' / ' + height * shapeY);
    fit();
  }
  // The canvas in the largest box of the picture's shape inside #box
  // (the whole screen in full screen), centred.
  function fit() {
    const w = box.clientWidth, h = box.clientHeight;
    if (!w || !h) return;
    const wide = w / h > shape;
    screen.style.width = (wide ? h * shape : w) + 'px';
    screen.style.height = (wide ? h : w / shape) + 'px';
  }
  if (typeof ResizeObserver !== 'undefined') new ResizeObserver(fit).observe(box);

  function draw(rgba, width, height, index, from, to, shapeX, shapeY) {
    setShape(width, height, shapeX, shapeY);
    if (canvas.width !== width || canvas.height !== height) {
      canvas.width = width;
      canvas.height = height;
      image = null;
    }
    if (!current) return;
    const heap = current.module.HEAPU8.buffer;
    // A view of the module's picture, made again only when its memory grew.
    if (!image || image.data.buffer !== heap || image.data.byteOffset !== rgba)
      image = new ImageData(new Uint8ClampedArray(heap, rgba, width * height * 4), width, height);
    if (to > from) ctx.putImageData(image, 0, 0, 0, from, width, to - from);
    zweb.drawn = index;
  }

  function shown(index, clocks) {
    box.classList.add('used');  // the drop hint no longer
    last = { index, clocks, at: performance.now() };
    zweb.shown.push({ index, clocks, at: last.at });
    if (zweb.shown.length === 1 && zweb.chosenAt) zweb.firstPictureMs = performance.now() - zweb.chosenAt;
    if (stepping && zweb.seeking == null) {
      stepping = false;
      setState('paused');
      pausedWords = stepWords;
      say(pausedWords(position()));
    } else if (zweb.state === 'paused' && zweb.seeking == null) {
      // The picture the machine had made when it stood.
      say(pausedWords(position()));
    }
    if (zweb.state !== 'playing') showPosition();
  }

  // Stops the playing instance, as q does, and waits for its end; quiet:
  // the page says nothing of it (another playback takes its place).
  async function stop(quiet) {
    if (!current) return;
    const c = current;
    c.quiet = quiet;
    try { c.module._zweb_key(0x1071); } catch (e) { /* ended meanwhile */ }
    await c.ended;
  }

  // Starts an instance on the session's file: at the start of the pass, or
  // at `seek` clocks into it (held there when `paused`).  `then`: what the
  // status line says once it plays.
  async function start({ seek = null, paused = false, then = null } = {}) {
    const mine = ++generation;
    await stop(true);
    if (mine !== generation || !session) return;  // another file was chosen meanwhile
    const s = session;
    zweb.file = s.name;
    zweb.result = null;
    zweb.shown = [];
    zweb.left = [];
    zweb.sought = null;
    zweb.seeking = seek;
    zweb.runs++;
    last = null;
    stepping = false;
    if (seek == null) ctx.clearRect(0, 0, canvas.width, canvas.height);
    setState('loading');
    if (seek == null) say('Loading ' + s.name + '…');
    let wasm;
    try {
      wasm = await code();
    } catch (e) {
      setState('idle');
      say('The player cannot be loaded: ' + e.message + (location.protocol === 'file:'
          ? ' (a browser loads it only from a web server: scripts/web.sh serves it)' : ''), true);
      return;
    }
    if (mine !== generation) return;
    let endedNow;
    const ended = new Promise(r => { endedNow = r; });
    const me = { module: null, ended, quiet: false };
    // Loaded: it plays (a seek says so where it gets to).
    const playing = () => {
      progress.hidden = true;
      if (seek != null || zweb.state !== 'loading' || mine !== generation) return;
      setState('playing');
      say(then || 'Playing ' + s.name + '.');
      startTicking();
    };
    const args = ['/' + s.name, '--timing', s.timing];
    if (seek != null) args.push('--seek', String(Math.max(0, Math.round(seek))));
    if (seek != null && paused) args.push('--paused');
    if (s.record) args.push('--record');
    const module = await createZindelo({
      noInitialRun: true,
      instantiateWasm(imports, ok) {
        WebAssembly.instantiate(wasm, imports).then(i => ok(i, wasm));
        return {};
      },
      print: t => console.log(t),
      printErr: t => console.warn(t),
      zwebFacts(report, f) {
        zweb.facts = f;
        if (!s.factsShown) {
          s.factsShown = true;
          facts.textContent = s.name + '\n' + report;
        }
      },
      zwebProgress(done, total) {
        if (seek == null) showProgress(done, total, 'Loading: ' + done + ' of ' + total + ' frames');
        if (done === total) playing();
      },
      zwebDraw: draw,
      // A file the system refuses is shown without the loading's steps: its
      // first picture says it plays.
      zwebShown(index, clocks) {
        if (zweb.state === 'loading') playing();
        shown(index, clocks);
      },
      zwebLeft(index, leftMs) { zweb.left.push({ index, ms: leftMs }); },
      zwebSought(clocks) {
        zweb.seeking = null;
        zweb.sought = clocks;
        last = { index: -1, clocks, at: performance.now() };
        setState(paused ? 'paused' : 'playing');
        const p = position();
        pausedWords = then || pauseWords;
        say(paused ? pausedWords(p) : 'Playing from ' + seconds(p.clocks) + ', ' + pictureWords(p).toLowerCase() + '.');
        showPosition();
        if (!paused) startTicking();
      },
      zwebPicture: s.record ? s.record : undefined,
      zwebResult(code, message, library) {
        zweb.result = { code, message, library };
      },
      onExit() {
        if (current === me) current = null;
        if (me.quiet) {
          endedNow();
          return;
        }
        progress.hidden = true;
        const r = zweb.result;
        if (!r) {
          setState('stopped');
          say('Stopped.');
        } else if (r.code === 0) {
          setState('ended');
          say('Played ' + s.name + ' to the end of the pass.');
        } else {
          refused(s, r);
        }
        showPosition();
        endedNow();
      },
      // The instance ends, not the page.
      quit: (code, toThrow) => { throw toThrow; },
    });
    me.module = module;
    current = me;
    module.FS.writeFile('/' + s.name, s.bytes);
    try {
      module.callMain(args);
    } catch (e) {
      if (!(e && e.name === 'ExitStatus')) {
        current = null;
        setState('idle');
        say('The player stopped with a fault: ' + e, true);
        endedNow();
      }
    }
  }

  // The library's words first; zplay's reason after them, where it has one
  // (it repeats those words at its start).
  function refused(s, r) {
    let why = r.message;
    if (why.toLowerCase().startsWith(r.library.toLowerCase())) why = why.slice(r.library.length).replace(/^: /, '');
    s.bytes = null;
    setState('refused');
    say(s.name + ': ' + r.library + (why ? ': ' + why : ''), true);
    if (!s.flic) facts.textContent = s.name + '\n' + s.truth;
  }

  // The pass's pictures on the simulated clock, in a worker (the page plays
  // meanwhile): where each starts and where the pass ends.
  function lookThrough(s) {
    code().then(wasm => {
      if (session !== s || typeof Worker === 'undefined') return;
      const w = new Worker('zlook.js');
      w.onmessage = e => {
        w.terminate();
        if (session !== s || !e.data || !e.data.starts || !e.data.starts.length) return;
        s.look = zweb.look = { starts: e.data.starts, end: e.data.end };
        seekBar.max = String(Math.round(ms(e.data.end)));
        setState(zweb.state);
        showPosition();
      };
      w.onerror = () => w.terminate();
      w.postMessage({ wasm, name: s.name, bytes: s.bytes, timing: s.timing });
    }).catch(() => {});
  }

  // --- Choosing a file ---------------------------------------------------

  function safeName(name) {
    return (name.replace(/[^A-Za-z0-9._-]/g, '_') || 'file').slice(-200);
  }

  const isFlic = head => head.length >= 6 && (head[5] === 0xAF && (head[4] === 0x11 || head[4] === 0x12));

  // What a file that is no FLIC is, as far as its first bytes tell.
  function whatItIs(h) {
    const at = (sig, off = 0) => sig.every((b, i) => h[off + i] === b);
    const text = s => [...s].map(c => c.charCodeAt(0));
    const be32 = o => ((h[o] << 24) | (h[o + 1] << 16) | (h[o + 2] << 8) | h[o + 3]) >>> 0;
    if (at([0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A]))
      return 'a PNG image' + (h.length >= 24 ? ', ' + be32(16) + 'x' + be32(20) : '');
    if (at(text('GIF8'))) return 'a GIF image' + (h.length >= 10 ? ', ' + (h[6] | h[7] << 8) + 'x' + (h[8] | h[9] << 8) : '');
    if (at([0xFF, 0xD8, 0xFF])) return 'a JPEG image';
    if (at(text('RIFF')) && at(text('WEBP'), 8)) return 'a WebP image';
    if (at(text('RIFF')) && at(text('AVI '), 8)) return 'an AVI video';
    if (at(text('BM'))) return 'a BMP image, perhaps';
    if (at(text('%PDF'))) return 'a PDF document';
    if (at([0x50, 0x4B, 0x03, 0x04])) return 'a ZIP archive';
    if (at([0x1F, 0x8B])) return 'a gzip file';
    if (at(text('ftyp'), 4)) return 'an MP4 or QuickTime video';
    if (h.length && h.every(b => b === 0)) return 'zeros (its first ' + h.length + ' bytes are all 0)';
    if (h.length && h.every(b => b === 9 || b === 10 || b === 13 || (b >= 32 && b < 127))) return 'text';
    return 'not known (no FLIC magic at offset 4)';
  }

  // Each choice of a file; a choice whose file comes after a later one's
  // (a slow fetch, a long read) gives way to it.
  let choices = 0;
  function begin(name) {
    zweb.chosenAt = performance.now();
    zweb.shown = [];
    zweb.firstPictureMs = null;
    zweb.refusedMs = null;
    zweb.file = name;
    zweb.look = null;
    facts.textContent = '—';
    say('Reading ' + name + '…');
    setState('reading');
  }

  // The header first, through a slice: a file that is no FLIC is refused
  // from it alone, whatever its size, and the rest is never read.
  async function readFile(file) {
    const name = safeName(file.name);
    begin(name);
    const choice = ++choices;
    const mine = ++generation;
    await stop(true);
    let head;
    try {
      head = new Uint8Array(await file.slice(0, 128).arrayBuffer());
    } catch (e) {
      setState('idle');
      say(file.name + ': ' + e.message, true);
      return;
    }
    if (mine !== generation || choice !== choices) return;
    const size = file.size.toLocaleString('en') + ' bytes' + (file.size >= 1e6 ? ' (' + mb(file.size) + ' MB)' : '');
    if (!isFlic(head)) {
      // The library's own refusal, from the bytes it looks at.
      session = { name, bytes: head, timing: $('timing').value, flic: false,
                  truth: 'size   ' + size + '\nwhat   ' + whatItIs(head) };
      await start();
      zweb.refusedMs = performance.now() - zweb.chosenAt;
      return;
    }
    const reader = new FileReader();
    const total = mb(file.size);
    reader.onprogress = e => showProgress(e.loaded, e.total, 'Reading: ' + mb(e.loaded) + ' of ' + total + ' MB');
    reader.onerror = () => { setState('idle'); say(file.name + ': ' + reader.error.message, true); };
    reader.onload = () => {
      if (mine !== generation || choice !== choices) return;
      progress.hidden = true;
      play(name, new Uint8Array(reader.result));
    };
    reader.readAsArrayBuffer(file);
  }

  function play(name, bytes) {
    session = { name, bytes, timing: $('timing').value, flic: isFlic(bytes), look: null,
                truth: 'size   ' + bytes.length.toLocaleString('en') + ' bytes\nwhat   ' + whatItIs(bytes.subarray(0, 128)) };
    zweb.look = null;
    seekBar.value = '0';
    if (session.flic) lookThrough(session);
    return start();
  }

  // Compiled while the user chooses: the first file starts as soon as the rest.
  code().catch(() => {});

  $('choose').addEventListener('click', () => $('file').click());
  $('file').addEventListener('change', e => {
    if (e.target.files.length) readFile(e.target.files[0]);
    e.target.value = '';
    box.focus();
  });

  for (const b of document.querySelectorAll('[data-flic]')) {
    b.addEventListener('click', async () => {
      const name = b.dataset.flic;
      begin(name);
      const choice = ++choices;
      try {
        const r = await fetch('flics/' + name);
        if (!r.ok) throw new Error(r.status + ' ' + r.statusText);
        const bytes = new Uint8Array(await r.arrayBuffer());
        if (choice !== choices) return;
        box.focus();
        await play(name, bytes);
      } catch (e) {
        if (choice !== choices) return;
        setState('idle');
        say(name + ': ' + e.message, true);
      }
    });
  }

  // A timing change applies at once: the pass starts again in it.
  $('timing').addEventListener('change', () => {
    if (!session || !session.bytes) return;
    const running = zweb.state === 'playing' || zweb.state === 'paused' || zweb.state === 'loading';
    session.timing = $('timing').value;
    session.look = zweb.look = null;
    lookThrough(session);
    if (!running) return;
    const words = $('timing').selectedOptions[0].textContent;
    start({ then: 'Timing: ' + words + '; the pass starts again.' });
  });

  box.addEventListener('dragover', e => { e.preventDefault(); box.classList.add('over'); });
  box.addEventListener('dragleave', () => box.classList.remove('over'));
  box.addEventListener('drop', e => {
    e.preventDefault();
    box.classList.remove('over');
    if (e.dataTransfer.files.length) readFile(e.dataTransfer.files[0]);
  });

  // --- Controls and keys -------------------------------------------------

  const running = () => !!current && (zweb.state === 'playing' || zweb.state === 'paused');

  function pause() {
    if (!running()) {
      if (session && session.bytes) start();  // stopped or ended: from the start again
      return;
    }
    current.module._zweb_key(0x1970);  // p
    stepping = false;
    if (zweb.state === 'paused') {
      if (last) last.at = performance.now();
      setState('playing');
      say('Playing ' + zweb.file + '.');
      startTicking();
    } else {
      if (last) {
        last.clocks += (performance.now() - last.at) * PIT_HZ / 1000;
        last.at = performance.now();
      }
      setState('paused');
      pausedWords = pauseWords;
      say(pausedWords(position()));
    }
    if (zweb.state !== 'playing') showPosition();
  }

  function step() {
    if (!running()) return;
    current.module._zweb_key(0x342E);  // .
    stepping = true;
  }

  // Back to the picture before, paused there: that picture's moment on the
  // simulated clock, in a fresh instance.
  function stepBack() {
    const look = passLook();
    if (!look || !session || !session.bytes) return;
    const p = position();
    const j = p ? p.number - 1 : 0;
    const to = j > 0 ? j - 1 : look.starts.length - 1;
    start({ seek: look.starts[to], paused: true, then: stepWords });
  }

  function seekTo(msInPass) {
    const look = passLook();
    if (!look || !session || !session.bytes) return;
    const paused = zweb.state !== 'playing';
    // At most the last picture's first moment: past it the clock's next
    // wait may be the next pass's.
    const last = look.starts[look.starts.length - 1];
    start({ seek: Math.min(Math.ceil(msInPass * PIT_HZ / 1000), last), paused });
  }

  function fullScreen() {
    if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
    else if (player.requestFullscreen) player.requestFullscreen().then(() => box.focus()).catch(() => {});
  }
  const full = () => document.fullscreenElement === player;
  // Full screen: the controls over the picture while the pointer moves, a
  // control has the focus or the playback stands; gone a while after.
  let quietTimer = 0;
  function wake() {
    player.classList.remove('quiet');
    clearTimeout(quietTimer);
    if (full()) quietTimer = setTimeout(quieten, 2500);
  }
  function quieten() {
    if (full() && zweb.state === 'playing' && !controls.contains(document.activeElement) && !controls.matches(':hover'))
      player.classList.add('quiet');
    else if (full()) wake();
  }
  for (const e of ['pointermove', 'pointerdown']) player.addEventListener(e, wake);
  controls.addEventListener('focusin', wake);
  document.addEventListener('fullscreenchange', () => {
    const on = full();
    wake();
    fullButton.setAttribute('aria-label', on ? 'Leave full screen' : 'Full screen');
    say(on ? 'Full screen (f or Esc leaves it).' : 'Full screen off.');
  });

  function showKeys() {
    keysShown.hidden = false;
    clearTimeout(hintTimer);
    hintTimer = setTimeout(() => { keysShown.hidden = true; }, 4000);
    say('Keys: ' + window.zplayKeys.map(k => k.keys.join(' or ') + ' ' + k.words).join('; ') + '.');
  }

  playButton.addEventListener('click', pause);
  stopButton.addEventListener('click', () => { if (running()) stop(false); });
  nextButton.addEventListener('click', step);
  backButton.addEventListener('click', stepBack);
  fullButton.addEventListener('click', fullScreen);
  seekBar.addEventListener('input', () => {
    dragging = true;
    const look = passLook();
    if (look) timeText.textContent = seconds(seekBar.value * PIT_HZ / 1000) + ' of ' + seconds(look.end);
  });
  seekBar.addEventListener('change', () => {
    dragging = false;
    seekTo(Number(seekBar.value));
  });

  // The keys' table, as zplay's help and manual page give it.
  const keyName = { Esc: 'Escape', space: ' ' };
  const actions = {};
  for (const k of window.zplayKeys) for (const key of k.keys) actions[(keyName[key] || key).toLowerCase()] = k.action;
  const list = $('keys-list');
  const shownList = document.createElement('ul');
  for (const k of window.zplayKeys) {
    const li = document.createElement('li');
    k.keys.forEach((key, i) => {
      if (i) li.append(' or ');
      const kbd = document.createElement('kbd');
      kbd.textContent = key;
      li.append(kbd);
    });
    li.append(' ' + k.words);
    list.append(li);
    shownList.append(li.cloneNode(true));
  }
  keysShown.append(shownList);

  // A key as the BIOS gives it (scan code << 8 | ASCII code), 0 for a key
  // that is no key to the player.
  const named = { Escape: 0x011B, Enter: 0x1C0D, Backspace: 0x0E08, ArrowUp: 0x4800,
                  ArrowDown: 0x5000, ArrowLeft: 0x4B00, ArrowRight: 0x4D00, Home: 0x4700, End: 0x4F00 };
  const scans = { q: 0x10, Q: 0x10, ' ': 0x39, p: 0x19, P: 0x19, '.': 0x34 };
  function biosKey(e) {
    if (named[e.key]) return named[e.key];
    if (e.key.length === 1 && e.key.charCodeAt(0) < 256) return (scans[e.key] || 0) << 8 | e.key.charCodeAt(0);
    return 0;
  }

  // The player's keys only while the picture has the focus or is full
  // screen: elsewhere keys are the page's, and Tab always moves on.
  document.addEventListener('keydown', e => {
    // Full screen, Tab brings the controls, whose own keys are theirs.
    if (full() && e.key === 'Tab') wake();
    if (document.activeElement !== box && !(full() && !controls.contains(document.activeElement))) return;
    if (e.key === 'Tab' || e.ctrlKey || e.metaKey || e.altKey) return;
    const action = actions[e.key.toLowerCase()];
    const key = biosKey(e);
    if (!action && !key) return;
    e.preventDefault();
    if (action === 'full') return fullScreen();
    if (action === 'keys') return showKeys();
    if (action === 'pause') return pause();
    if (action === 'back') return stepBack();
    if (action === 'step' || (key === 0x4D00 && zweb.state === 'paused')) return step();
    if (!running()) return;
    if (action === 'quit') return stop(false);
    say('Playback ends at the end of this pass.');
    current.module._zweb_key(key);
  });

  // Kept for a visit with no network: the page, its engine and the bundled
  // animations (sw.js).
  if ('serviceWorker' in navigator && location.protocol !== 'file:')
    navigator.serviceWorker.register('sw.js').catch(() => {});
})();
