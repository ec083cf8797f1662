"""Zindelo from Python: play a FLIC animation, take its pictures, or export it
as an animated GIF or WebP.

    import zindelo
    for pixels, palette, ms in zindelo.pictures("crusher.flc"):
        ...
    zindelo.export("crusher.flc", "crusher.gif")
    zindelo.play("crusher.flc")

Built with ctypes over libzindelo.so and libzindelo_export.so (no compiled
extension).  The library runs the machine inside this process: one file at a
time, and the machine is set up once, for pictures and exports (nothing
shown, simulated time) or for play (a window or the terminal), whichever
comes first.  Every failure raises zindelo.Error with the library's message.
"""

import ctypes
import os

from . import _where

__all__ = ["Error", "pictures", "export", "play"]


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
                ("milliseconds", ctypes.c_uint32), ("index", ctypes.c_uint32)]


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
    for path in (os.path.join(here, _where.LIBDIR, soname), soname):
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
                                                            ctypes.POINTER(_PlaybackResult)])):
        f = getattr(lib, name)
        f.restype, f.argtypes = res, args
    for name, res, args in (("zindelo_export_begin", vp, [ctypes.c_char_p, ctypes.c_int, u32]),
                            ("zindelo_export_status", ctypes.c_int, [vp, ctypes.POINTER(_Result)]),
                            ("zindelo_export_end", ctypes.c_int, [vp, ctypes.POINTER(_Result)]),
                            ("zindelo_export_cancel", None, [vp]),
                            ("zindelo_export_format", ctypes.c_int, [ctypes.c_char_p]),
                            ("zindelo_export_check_length", ctypes.c_int,
                             [ctypes.c_int, u16, u32, ctypes.c_int, ctypes.POINTER(_Result)])):
        f = getattr(xlib, name)
        f.restype, f.argtypes = res, args
    _lib, _xlib = lib, xlib
    return lib, xlib


def _setup(mode):
    """The machine set up once per process: for "record" (nothing shown,
    simulated time) or "show" (the user's VPC_* settings)."""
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


def _playback(lib, path, timing, passes, speed, loaded, keys=0):
    """The library's playback sequence (zindelo_play): INITFLIC, READFRAMES,
    then ZINDELO with the picture callback that loaded() gives as (function,
    user), and DONEFLIC, held whole.  Returns how it ended (ZINDELO_ENDED_*)."""
    if timing not in _TIMINGS:
        raise ValueError("timing is 'system' or 'frames', not %r" % (timing,))
    if passes is not None and passes < 1:
        raise ValueError("passes is at least 1")
    try:
        # Opened here, so that a file of any name plays (the library takes
        # names of 255 bytes at most) and a missing one is told plainly.
        fd = os.open(path, os.O_RDONLY | os.O_CLOEXEC)
    except OSError as e:
        raise Error(5, "%s: %s" % (path, e.strerror)) from None
    raised = []

    def on_loaded(p, _user):
        try:
            fn, user = loaded()
            p.contents.on_picture, p.contents.user = fn, user
            return 0
        except BaseException as e:  # told after the playback, which closes the file
            raised.append(e)
            return _STOPPED

    try:
        if os.path.isdir("/proc/self/fd/%d" % fd):
            raise Error(5, "%s: %s" % (path, os.strerror(21)))
        name = b"/proc/self/fd/%d" % fd
        if not os.path.exists(name):  # no /proc
            name = os.fsencode(path)
        hook = _LoadedFn(on_loaded)
        p = _Playback(size=ctypes.sizeof(_Playback), file=name, speed=speed, timing=_TIMINGS[timing],
                      player_keys=keys, passes=passes or 0, loaded=hook)
        r = _PlaybackResult()
        code = lib.zindelo_play(ctypes.byref(p), ctypes.byref(r))
    finally:
        os.close(fd)
    if raised:
        raise raised[0]
    if code == 8:
        why = lib.zindelo_failure().decode("utf-8", "replace")
        raise Error(code, "%s: %s" % (path, why or _message(lib, code)))
    if code:
        message = _message(lib, code)
        raise Error(code, "%s: %s" % (path, message[:1].lower() + message[1:]))
    return r.ended_by


def pictures(path, timing="system", passes=1, speed=0):
    """Yields every picture of `passes` passes over the file, in order, as
    (pixels, palette, milliseconds): 320 x 200 or 320 x 400 palette indices
    as bytes, row after row; 256 x (r, g, b) as bytes; how long it stayed on
    screen on the machine's clock.  timing: "system" (one picture per chunk,
    the player's rule) or "frames" (one per frame, the file's speed).  The
    playback runs in simulated time before the first picture is yielded."""
    lib = _setup("record")
    got = []

    def take(p, _user):
        pic = p.contents
        n = pic.width * pic.height
        got.append((ctypes.string_at(pic.pixels, n), ctypes.string_at(pic.palette, 768), pic.milliseconds))

    callback = _PictureFn(take)
    _playback(lib, path, timing, passes, speed, lambda: (ctypes.cast(callback, ctypes.c_void_p), None))
    yield from got


def export(path, out, timing="system", passes=1, loop=0, speed=0):
    """Writes the file's animation to `out`: an animated GIF for a name
    ending in .gif, a lossless animated WebP for .webp, every picture in its
    exact colours for as long as it stayed on screen (the same file zplay
    --export writes).  loop: how many times it plays, 0 for ever.  Returns a
    dict: frames, milliseconds (the file's), pictures, merged_short (pictures
    too short for the format, merged into the next).  On failure nothing is
    left at `out`."""
    lib = _setup("record")
    _, xlib = _bind()
    handle = []

    def begin():
        # OUT is begun once the file has loaded: a refused file leaves nothing.
        e = xlib.zindelo_export_begin(os.fsencode(out), 0, loop)
        if not e:
            raise Error(0, "%s: out of memory" % out)
        r = _Result()
        if xlib.zindelo_export_status(e, ctypes.byref(r)) != 0:
            xlib.zindelo_export_end(e, ctypes.byref(r))
            raise Error(0, r.message.decode("utf-8", "replace"))
        handle.append(e)
        # The exporter's own entry is the callback: no Python between the
        # machine and the file.
        return ctypes.cast(xlib.zindelo_export_picture, ctypes.c_void_p), e

    if _format(out) == 0:
        raise Error(0, "%s: not a format known here (known: .gif, .webp)" % out)
    _check_length(xlib, path, timing, passes, speed)
    try:
        _playback(lib, path, timing, passes, speed, begin)
    except BaseException:
        if handle:
            xlib.zindelo_export_cancel(handle[0])
        raise
    return _finish(xlib, handle[0])


def _check_length(xlib, path, timing, passes, speed):
    """An export longer than the exporter takes is refused before it plays
    (the simulated clock would take minutes).  Values out of range, and a
    file that cannot be opened, are left to the playback to refuse."""
    if timing not in _TIMINGS or not all(isinstance(v, int) for v in (passes, speed)):
        return
    if not (1 <= passes <= 0xFFFFFFFF and 0 <= speed <= 0xFFFF):
        return
    try:
        fd = os.open(path, os.O_RDONLY | os.O_CLOEXEC)
    except (OSError, TypeError, ValueError):
        return
    try:
        r = _Result()
        refused = xlib.zindelo_export_check_length(fd, speed, passes, _TIMINGS[timing], ctypes.byref(r)) != 0
    finally:
        os.close(fd)
    if refused:
        raise Error(0, "%s: not exported: %s" % (path, r.message.decode("utf-8", "replace")))


def _format(out):
    _, xlib = _bind()
    return xlib.zindelo_export_format(os.fsencode(out))


def _finish(xlib, e):
    r = _Result()
    if xlib.zindelo_export_end(e, ctypes.byref(r)) != 0:
        raise Error(0, r.message.decode("utf-8", "replace"))
    return {"frames": r.frames, "milliseconds": r.file_milliseconds, "pictures": r.pictures,
            "merged_short": r.merged_short}


def play(path, passes=None, speed=0, timing="system"):
    """Plays the file in a window, or in the terminal, as the VPC_* settings
    choose (see zplay), until a key is pressed, or for `passes` passes.  q,
    Esc and closing the window end the process at once; space pauses.  A
    window lost while it plays (its display server ended) ends playback at
    once and raises Error with the reason."""
    lib = _setup("show")
    shown = lib.zindelo_showing()
    if passes is None and not shown & (_SHOWING_WINDOW | _SHOWING_TERMINAL | _KEYS_FROM_STDIN):
        raise Error(0, "%s: nothing can be shown here and no key can end playback; give passes" % path)
    del _display_failures[:]
    if _playback(lib, path, timing, passes, speed, lambda: (None, None), keys=_PLAYER_KEYS_PLAYING) == \
            _ENDED_BY_LOST_DISPLAY:
        lost = [w for w in _display_failures if w.startswith("the window was lost")]
        raise Error(0, "%s: %s" % (path, lost[-1] if lost else "the window was lost"))
