"""Zindelo from Python: play a FLIC animation, take its pictures, or export it
as an animated GIF or WebP.

    import zindelo
    for picture in zindelo.pictures("crusher.flc"):
        picture.to_image().save("%03d.png" % picture.index)
    zindelo.export("crusher.flc", "crusher.gif")
    zindelo.play("crusher.flc")

Built with ctypes over libzindelo.so and libzindelo_export.so (no compiled
extension).  The library runs the machine inside this process: one file at a
time, and the machine is set up once, for pictures and exports (nothing
shown, simulated time) or for play (a window or the terminal), whichever
comes first; the other kind, asked for later, runs in a second interpreter
started for it.  `import zindelo.pillow` adds a Pillow plugin; `python -m
zindelo FILE` plays, exports or tells what a file holds, as zplay does.  Every failure raises zindelo.Error with the library's message.
"""

import ctypes
import operator
import os
import queue
import sys
import threading

from typing import Dict, Iterator, Optional

from . import _child
from .picture import Picture

try:  # laid out by the build or the package: where the libraries are
    from . import _where
except ImportError:  # installed with pip from the source tree
    _where = None
try:
    from ._version import VERSION as __version__
except ImportError:
    __version__ = "0"

__all__ = ["Error", "Picture", "pictures", "export", "play", "info"]


def __dir__():
    # The API only: not the modules it is made of (ctypes, os, ...).
    return sorted(__all__ + ["__version__"])


class Error(Exception):
    """A failure of the library: `code` is its result code (1..8, or 0 for a
    failure of the host side or the exporter), str() its message."""

    def __init__(self, code, message):
        super().__init__(message)
        self.code = code


class _Settings(ctypes.Structure):
    _fields_ = [("display", ctypes.c_uint8), ("clock", ctypes.c_uint8), ("keys", ctypes.c_uint8),
                ("replace_captures", ctypes.c_uint8), ("capture_dir", ctypes.c_char_p)]


class _Picture(ctypes.Structure):
    _fields_ = [("width", ctypes.c_uint16), ("height", ctypes.c_uint16),
                ("pixels", ctypes.POINTER(ctypes.c_uint8)), ("palette", ctypes.POINTER(ctypes.c_uint8)),
                ("milliseconds", ctypes.c_uint32), ("index", ctypes.c_uint32),
                ("pixel_x", ctypes.c_uint16), ("pixel_y", ctypes.c_uint16)]


class _Result(ctypes.Structure):
    _fields_ = [("pictures", ctypes.c_uint32), ("frames", ctypes.c_uint32),
                ("merged_equal", ctypes.c_uint32), ("merged_short", ctypes.c_uint32),
                ("milliseconds", ctypes.c_uint64), ("file_milliseconds", ctypes.c_uint64),
                ("error", ctypes.c_int32), ("message", ctypes.c_char * 1024)]


_PictureFn = ctypes.CFUNCTYPE(None, ctypes.POINTER(_Picture), ctypes.c_void_p)
_LoadingFn = ctypes.CFUNCTYPE(None, ctypes.c_uint, ctypes.c_uint, ctypes.c_void_p)
_DisplayFailedFn = ctypes.CFUNCTYPE(None, ctypes.c_int, ctypes.c_char_p)


class _Playback(ctypes.Structure):
    pass


_LoadedFn = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.POINTER(_Playback), ctypes.c_void_p)
_Playback._fields_ = [("size", ctypes.c_uint32), ("file", ctypes.c_char_p), ("speed", ctypes.c_uint16),
                      ("timing", ctypes.c_uint8), ("player_keys", ctypes.c_uint8), ("passes", ctypes.c_uint32),
                      ("load_steps", ctypes.c_uint32), ("loading", _LoadingFn), ("loaded", _LoadedFn),
                      ("on_picture", ctypes.c_void_p), ("on_picture_shown", ctypes.c_void_p),
                      ("user", ctypes.c_void_p)]


class _PlaybackResult(ctypes.Structure):
    _fields_ = [("played", ctypes.c_uint8), ("ended_by", ctypes.c_uint8), ("frames", ctypes.c_uint16),
                ("key", ctypes.c_int32)]


_DISPLAY_PICTURES = 5
_PLAYER_KEYS_PLAYING = 1
_STOPPED = 1000  # what the loaded hook returns when it raised
_CLOCK_SIMULATED = 1
_KEYS_NONE = 1
_SHOWING_WINDOW, _SHOWING_TERMINAL, _KEYS_FROM_STDIN = 1, 2, 8
_TIMINGS = {"system": 0, "frames": 1}
_MAX_PASSES = 2**31 - 1
_ENDED_BY_INTERRUPT = 2
_ENDED_BY_LOST_DISPLAY = 4
_MAJOR = 1

_lib = None
_xlib = None
_mode = None  # what the machine of this process was set up for
_display_failures = []  # what the library told of a display that failed, in words


def _on_display_failed(_display, why):
    _display_failures.append((why or b"").decode("utf-8", "replace"))


_display_failed = _DisplayFailedFn(_on_display_failed)  # kept: the library holds it


def _load(name):
    """The library beside this module's installed (or built) tree first, then
    wherever the system's loader looks."""
    soname = "%s.so.%d" % (name, _MAJOR)
    here = os.path.dirname(os.path.abspath(__file__))
    tried = []
    dirs = [os.environ.get("ZINDELO_LIBDIR", "")] + ([os.path.join(here, _where.LIBDIR)] if _where else [])
    for path in [os.path.join(d, soname) for d in dirs if d] + [soname]:
        try:
            return ctypes.CDLL(path)
        except OSError as e:
            tried.append(str(e))
    raise Error(0, "cannot load %s: %s" % (soname, "; ".join(tried)))


def _bind():
    global _lib, _xlib
    if _lib is not None:
        return _lib, _xlib
    lib, xlib = _load("libzindelo"), _load("libzindelo_export")
    u8, u16, u32, vp = ctypes.c_uint8, ctypes.c_uint16, ctypes.c_uint32, ctypes.c_void_p
    for name, res, args in (("INITFLIC", u8, [ctypes.c_char_p]), ("READFRAMES", u8, [u16, u16]),
                            ("ZINDELO", u8, [u16]), ("DONEFLIC", None, []),
                            ("FLICERRORSTR", None, [u8, ctypes.c_char_p]),
                            ("zindelo_default_settings", None, [ctypes.POINTER(_Settings)]),
                            ("zindelo_configure", ctypes.c_int, [ctypes.POINTER(_Settings)]),
                            ("zindelo_showing", ctypes.c_uint, []), ("zindelo_player_keys", None, [ctypes.c_int]),
                            ("zindelo_stop_after_passes", ctypes.c_int, [u32]), ("zindelo_text_mode", None, []),
                            ("zindelo_take_key", ctypes.c_int32, []), ("zindelo_on_picture", ctypes.c_int, [vp, vp]),
                            ("zindelo_set_timing", ctypes.c_int, [ctypes.c_int]),
                            ("zindelo_failure", ctypes.c_char_p, []),
                            ("zindelo_on_display_failed", ctypes.c_int, [_DisplayFailedFn]),
                            ("zindelo_play", ctypes.c_int, [ctypes.POINTER(_Playback),
                                                            ctypes.POINTER(_PlaybackResult)]),
                            ("zindelo_interrupt", ctypes.c_int, []),
                            ("zindelo_show_any", ctypes.c_int, [ctypes.c_int]),
                            ("zindelo_refused_note", ctypes.c_char_p, []),
                            ("zindelo_file_facts", ctypes.c_char_p, [ctypes.c_char_p, u16]),
                            ("zindelo_set_title", ctypes.c_int, [ctypes.c_char_p])):
        f = getattr(lib, name)
        f.restype, f.argtypes = res, args
    # Files the system refuses (another size, a prefix chunk, a frame of
    # magic F5FAh, a cut-off file) are shown too, at their own size.
    lib.zindelo_show_any(1)
    for name, res, args in (("zindelo_export_begin", vp, [ctypes.c_char_p, ctypes.c_int, u32]),
                            ("zindelo_export_status", ctypes.c_int, [vp, ctypes.POINTER(_Result)]),
                            ("zindelo_export_end", ctypes.c_int, [vp, ctypes.POINTER(_Result)]),
                            ("zindelo_export_cancel", ctypes.c_int, [vp]),
                            ("zindelo_export_format", ctypes.c_int, [ctypes.c_char_p]),
                            ("zindelo_export_scale", ctypes.c_int, [vp, ctypes.c_int]),
                            ("zindelo_export_transparent", ctypes.c_int, [vp, ctypes.c_int]),
                            ("zindelo_export_check_length", ctypes.c_int,
                             [ctypes.c_int, u16, u32, ctypes.c_int, ctypes.POINTER(_Result)])):
        f = getattr(xlib, name)
        f.restype, f.argtypes = res, args
    _lib, _xlib = lib, xlib
    return lib, xlib


def _setup(mode):
    """The machine set up once per process: for "record" (nothing shown,
    simulated time) or "show" (the user's VPC_* settings).  Under _lock."""
    global _mode
    lib, _ = _bind()
    if _mode == mode:
        return lib
    if _mode is not None:
        raise Error(0, "this process's machine is set up to %s; play and take pictures in separate processes"
                    % ("take pictures" if _mode == "record" else "play"))
    s = _Settings()
    lib.zindelo_default_settings(ctypes.byref(s))
    if mode == "record":
        s.display, s.clock, s.keys = _DISPLAY_PICTURES, _CLOCK_SIMULATED, _KEYS_NONE
    else:
        lib.zindelo_on_display_failed(_display_failed)
    if lib.zindelo_configure(ctypes.byref(s)) != 0:
        raise Error(0, "the machine cannot be set up any more (something played before in this process)")
    _mode = mode
    return lib


def _message(lib, code):
    buf = ctypes.create_string_buffer(256)
    lib.FLICERRORSTR(code, buf)
    return buf.raw[1:1 + buf.raw[0]].decode("latin-1")


# Playbacks take turns: one at a time in the process, whichever thread asks.
# A thread's second playback while its first is in progress (a loop over
# pictures() that exports) is refused rather than waited for.
_lock = threading.Lock()
_local = threading.local()


class _Turn:
    def __enter__(self):
        if getattr(_local, "playing", False):
            raise Error(8, "a playback of this thread is in progress (one at a time); refused")
        _lock.acquire()
        try:
            _local.playing = True
        except BaseException:
            _lock.release()
            raise
        return self

    def __exit__(self, *exc):
        _local.playing = False
        _lock.release()
        return False


def _number(name, value, low, high):
    """An int in low..high, checked before ctypes sees it (ctypes cuts
    silently)."""
    if isinstance(value, bool) or not hasattr(type(value), "__index__"):
        raise TypeError("%s is an int, not %s" % (name, type(value).__name__))
    n = operator.index(value)
    if not low <= n <= high:
        raise ValueError("%s is %d..%d, not %d" % (name, low, high, n))
    return n


def _path(name, value):
    b = os.fsencode(value)  # TypeError for what is no path
    if b"\0" in b:
        raise ValueError("%s holds a NUL byte" % name)
    return b


def _flag(name, value):
    if not isinstance(value, bool):
        raise TypeError("%s is True or False, not %r" % (name, value))
    return value


def _options(timing, passes, speed, until_key=False):
    if not isinstance(timing, str) or timing not in _TIMINGS:
        raise ValueError("timing is 'system' or 'frames', not %r" % (timing,))
    if passes is None and not until_key:
        raise TypeError("passes is an int, not NoneType")
    passes = 0 if passes is None else _number("passes", passes, 1, _MAX_PASSES)
    return _TIMINGS[timing], passes, _number("speed", speed, 0, 0xFFFF)


class _Run:
    """One playback on a thread of its own, so that the caller's thread
    stays free for Ctrl+C: on KeyboardInterrupt (or any exception while it
    waits) the playback is interrupted (zindelo_interrupt), waited for, and
    the exception goes on."""

    def __init__(self, lib, path, timing, passes, speed, keys=0, loaded=None, take=None, note=False):
        self.lib, self.path, self.note = lib, path, note
        self.stopping = False  # the caller asked the playback to end
        self.done = threading.Event()
        self.code, self.result, self.raised, self.failure, self.fd = None, _PlaybackResult(), [], "", None
        self.thread = None
        self.pictures = queue.Queue(maxsize=256)
        self._loaded, self._take = loaded, take
        self._hook = _LoadedFn(self._on_loaded)
        self._picture = _PictureFn(self._on_picture) if take else None
        self.descriptor = _Playback(size=ctypes.sizeof(_Playback), speed=speed, timing=timing,
                                    player_keys=keys, passes=passes, loaded=self._hook)
        if take:
            self.descriptor.on_picture = ctypes.cast(self._picture, ctypes.c_void_p)

    def _on_loaded(self, p, _user):
        try:
            # A file the system refuses, shown anyway: the line zplay says of
            # it, before its pictures.
            said = self.lib.zindelo_refused_note() if self.note else b""
            if said:
                sys.stderr.write("%s: %s\n" % (os.fsdecode(self.path), said.decode("utf-8", "replace")))
                sys.stderr.flush()
            if self._loaded:
                fn, user = self._loaded()
                p.contents.on_picture, p.contents.user = fn, user
            return 0
        except BaseException as e:  # told once the playback has closed the file
            self.raised.append(e)
            return _STOPPED

    def _on_picture(self, p, _user):
        if self.stopping:
            return
        try:
            pic = p.contents
            item = Picture(pic.width, pic.height, ctypes.string_at(pic.pixels, pic.width * pic.height),
                           ctypes.string_at(pic.palette, 768), pic.milliseconds, pic.index)
            while not self.stopping:
                try:
                    self.pictures.put(item, timeout=0.05)
                    return
                except queue.Full:
                    pass
        except BaseException as e:
            self.raised.append(e)
            self.stopping = True
            self.lib.zindelo_interrupt()

    def _play(self, name):
        try:
            self.descriptor.file = name
            self.code = self.lib.zindelo_play(ctypes.byref(self.descriptor), ctypes.byref(self.result))
            if self.code == 8:
                self.failure = self.lib.zindelo_failure().decode("utf-8", "replace")
        finally:
            self.done.set()

    def start(self):
        try:
            # Opened here, so that a file of any name plays (the library
            # takes names of 255 bytes at most) and a missing one is told
            # plainly.
            self.fd = os.open(self.path, os.O_RDONLY | os.O_CLOEXEC)
        except OSError as e:
            raise Error(5, "%s: %s" % (os.fsdecode(self.path), e.strerror)) from None
        if os.path.isdir("/proc/self/fd/%d" % self.fd):
            os.close(self.fd)
            self.fd = None
            raise Error(5, "%s: %s" % (os.fsdecode(self.path), os.strerror(21)))
        name = b"/proc/self/fd/%d" % self.fd
        if not os.path.exists(name):  # no /proc
            name = self.path
        self.thread = threading.Thread(target=self._play, args=(name,), name="zindelo playback")
        self.thread.start()

    def stop(self):
        """Ends the playback at once and waits for it."""
        self.stopping = True
        while not self.done.is_set():
            self.lib.zindelo_interrupt()
            self.done.wait(0.005)
        self.thread.join()

    def halt(self):
        """After an exception of the caller's (Ctrl+C, a generator closed):
        the playback, if it began, stopped and waited for; the file closed."""
        if self.thread is not None:
            if self.done.is_set():
                self.thread.join()
            else:
                self.stop()
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None

    def run(self):
        """The playback, waited for here; whatever interrupts the wait (Ctrl+C
        as KeyboardInterrupt, at any point once it began) stops it first."""
        try:
            self.start()
            while not self.done.wait(0.05):
                pass
            self.thread.join()
        except BaseException:
            self.halt()
            raise

    def finish(self):
        """After the playback: the file closed; the failure raised."""
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None
        if self.raised:
            raise self.raised[0]
        if self.stopping:
            return
        shown = os.fsdecode(self.path)
        code = self.code
        if code == 8:
            raise Error(code, "%s: %s" % (shown, self.failure or _message(self.lib, code)))
        if code:
            message = _message(self.lib, code)
            raise Error(code, "%s: %s" % (shown, message[:1].lower() + message[1:]))
        if self.result.played and self.result.ended_by == _ENDED_BY_INTERRUPT:
            # Not this module's doing: another caller of the library's.
            raise Error(0, "%s: the playback was interrupted by another caller of the library" % shown)


def pictures(path: "os.PathLike[str] | str | bytes", timing: str = "system", passes: int = 1,
             speed: int = 0, note: bool = False) -> Iterator[Picture]:
    """Yields every picture of `passes` passes over the file, in order, as
    zindelo.Picture objects (width, height, pixels, palette, duration_ms,
    index; to_image(), to_numpy()).  timing: "system" (one picture per chunk,
    the player's rule) or "frames" (one per frame, the file's speed); speed:
    the frame delay in the file's unit, 0 for the file's own.  The
    playback runs in simulated time on a thread of its own as the pictures
    are taken; one that is not taken to the end is stopped when the
    generator is closed (or dropped).  note: True writes the line zplay
    says of a file the system refuses and this shows anyway on standard
    error, before its pictures ("FILE: 640x480 is not a size the system
    plays (320x200, 320x400); shown with square pixels"); nothing by
    default.  Bad arguments raise at once."""
    name = _path("path", path)
    timing_code, passes, speed = _options(timing, passes, speed)
    note = _flag("note", note)
    if _mode == "show":
        got = _child.call("pictures", (path,), {"timing": timing, "passes": passes, "speed": speed, "note": note})
        return (Picture(*p) for p in got)
    return _pictures(name, timing_code, passes, speed, note)


def _pictures(name, timing, passes, speed, note):
    with _Turn():
        run = _Run(_setup("record"), name, timing, passes, speed, take=True, note=note)
        try:
            run.start()
            while True:
                try:
                    yield run.pictures.get(timeout=0.05)
                    continue
                except queue.Empty:
                    pass
                if run.done.is_set() and run.pictures.empty():
                    break
        except BaseException:
            run.halt()
            raise
        run.thread.join()
        run.finish()


def export(path: "os.PathLike[str] | str | bytes", out: "os.PathLike[str] | str | bytes", timing: str = "system",
           passes: int = 1, loop: int = 0, speed: int = 0, scale: "int | str | None" = None,
           transparent: "int | str | None" = None, note: bool = False) -> Dict[str, int]:
    """Writes the file's animation to `out`: an animated GIF for a name
    ending in .gif, a lossless animated WebP for .webp, every picture in its
    exact colours for as long as it stayed on screen (the same file zplay
    --export writes).  loop: how many times it plays, 0 for ever.  scale:
    None (as they are), "4:3" (320x200 and 320x400 by whole factors per axis
    to 1600x1200, other sizes in their own shape) or N, N times that.
    transparent: None, a palette index 0..255 shown transparent throughout,
    or "auto" (the first picture's top-left pixel's).  Returns a
    dict: frames, milliseconds (the file's), pictures, merged_short (pictures
    too short for the format, merged into the next).  note: as for
    pictures().  On failure, or Ctrl+C, nothing is left at `out`."""
    name = _path("path", path)
    target = _path("out", out)
    timing_name = timing
    timing, passes, speed = _options(timing, passes, speed)
    loop = _number("loop", loop, 0, 0xFFFF)
    note = _flag("note", note)
    scale_arg = 0 if scale is None else -1 if scale == "4:3" else scale
    if scale is not None and (type(scale_arg) is not int or not (scale_arg == -1 or 1 <= scale_arg <= 64)):
        raise Error(0, "scale: None, \"4:3\" or a number 1..64, not %r" % (scale,))
    key_arg = -1 if transparent is None else -2 if transparent == "auto" else transparent
    if transparent is not None and (type(key_arg) is not int or not (key_arg == -2 or 0 <= key_arg <= 255)):
        raise Error(0, "transparent: None, \"auto\" or a palette index 0..255, not %r" % (transparent,))
    if _mode == "show":
        return _child.call("export", (path, out),
                           {"timing": timing_name, "passes": passes, "loop": loop, "speed": speed, "note": note})
    with _Turn():
        lib = _setup("record")
        _, xlib = _bind()
        if xlib.zindelo_export_format(target) == 0:
            raise Error(0, "%s: not a format known here (known: .gif, .webp)" % os.fsdecode(out))
        handle = []

        def begin():
            # OUT is begun once the file has loaded: a refused file leaves
            # nothing.
            e = xlib.zindelo_export_begin(target, 0, loop)
            if not e:
                raise Error(0, "%s: out of memory" % os.fsdecode(out))
            r = _Result()
            if xlib.zindelo_export_status(e, ctypes.byref(r)) != 0:
                xlib.zindelo_export_end(e, ctypes.byref(r))
                raise Error(0, r.message.decode("utf-8", "replace"))
            handle.append(e)
            if (scale_arg and xlib.zindelo_export_scale(e, scale_arg) != 0) or \
                    (key_arg != -1 and xlib.zindelo_export_transparent(e, key_arg) != 0):
                raise Error(0, "%s: the exporter refuses scale or transparent" % os.fsdecode(out))
            # The exporter's own entry is the callback: no Python between
            # the machine and the file.
            return ctypes.cast(xlib.zindelo_export_picture, ctypes.c_void_p), e

        _check_length(xlib, name, timing, passes, speed)
        run = _Run(lib, name, timing, passes, speed, loaded=begin, note=note)
        try:
            run.run()
            run.finish()
            if run.stopping:
                raise KeyboardInterrupt
        except BaseException:
            run.halt()
            # The playback is over (zindelo_play unset the callback): the
            # handle is the exporter's alone.
            if handle:
                xlib.zindelo_export_cancel(handle[0])
            raise
        return _finish(xlib, handle[0])


def _check_length(xlib, name, timing, passes, speed):
    """An export longer than the exporter takes is refused before it plays
    (the simulated clock would take minutes).  A file that cannot be opened
    is left to the playback to refuse."""
    try:
        fd = os.open(name, os.O_RDONLY | os.O_CLOEXEC)
    except OSError:
        return
    try:
        r = _Result()
        refused = xlib.zindelo_export_check_length(fd, speed, passes, timing, ctypes.byref(r)) != 0
    finally:
        os.close(fd)
    if refused:
        raise Error(0, "%s: not exported: %s" % (os.fsdecode(name), r.message.decode("utf-8", "replace")))


def _finish(xlib, e):
    r = _Result()
    if xlib.zindelo_export_end(e, ctypes.byref(r)) != 0:
        raise Error(0, r.message.decode("utf-8", "replace"))
    return {"frames": r.frames, "milliseconds": r.file_milliseconds, "pictures": r.pictures,
            "merged_short": r.merged_short}


def play(path: "os.PathLike[str] | str | bytes", passes: Optional[int] = None, speed: int = 0,
         timing: str = "system", note: bool = False) -> None:
    """Plays the file in a window named after the file, or in the terminal,
    as the VPC_* settings choose (see zplay), until a key is pressed, or for
    `passes` passes.  q,
    Esc and closing the window end it at once; space pauses.  Ctrl+C (in
    the terminal, or as the window's key) ends it and raises
    KeyboardInterrupt.  A window lost while it plays (its display server
    ended) ends playback at once and raises Error with the reason.  After
    pictures() or export() in this process, the playback runs in a second
    interpreter (the machine of this one is set up for taking pictures),
    with this one's terminal.  note: as for pictures()."""
    name = _path("path", path)
    timing_name = timing
    timing, passes, speed = _options(timing, passes, speed, until_key=True)
    note = _flag("note", note)
    if _mode == "record":
        _child.call("play", (path,), {"passes": passes or None, "speed": speed, "timing": timing_name, "note": note})
        return
    with _Turn():
        lib = _setup("show")
        lib.zindelo_set_title(os.path.basename(os.fsdecode(path)).encode("utf-8", "replace"))
        shown = lib.zindelo_showing()
        if passes == 0 and not shown & (_SHOWING_WINDOW | _SHOWING_TERMINAL | _KEYS_FROM_STDIN):
            raise Error(0, "%s: nothing can be shown here and no key can end playback; give passes"
                        % os.fsdecode(path))
        del _display_failures[:]
        run = _Run(lib, name, timing, passes, speed, keys=_PLAYER_KEYS_PLAYING, note=note)
        run.run()
        if run.result.played and run.result.ended_by == _ENDED_BY_LOST_DISPLAY and not run.code:
            lost = [w for w in _display_failures if w.startswith("the window was lost")]
            raise Error(0, "%s: %s" % (os.fsdecode(path), lost[-1] if lost else "the window was lost"))
        ctrl_c = run.result.played and run.result.ended_by == _ENDED_BY_INTERRUPT
        if ctrl_c and not run.code:
            run.stopping = True  # Ctrl+C as the window's key: the caller's own
        run.finish()
        if run.stopping:
            raise KeyboardInterrupt


def info(path: "os.PathLike[str] | str | bytes", speed: int = 0) -> str:
    """What the file holds, in the lines zplay --info opens with: size and
    pixel shape, frames and whole frames, the chunks by type, a prefix
    chunk, whether the system plays it and why not, and how long one pass
    lasts under both timings (speed: the frame delay in the file's unit, 0
    for the file's own).  The library's report (the one zplay and the page
    give), read without playing; raises Error for a file that cannot be
    read or is no FLIC."""
    name = _path("path", path)
    speed = _number("speed", speed, 0, 0xFFFF)
    lib, _ = _bind()
    text = lib.zindelo_file_facts(name, speed)
    if not text:
        raise Error(0, lib.zindelo_failure().decode("utf-8", "replace"))
    return text.decode("utf-8", "replace")
