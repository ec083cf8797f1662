"""A Python host of libzindelo.so through ctypes and zindelo_host.h: the
display chosen by the call, a playback that ends by itself, the text mode back
and no key left behind.  Run as: host_ctypes.py LIBZINDELO LIBVPC FLIC"""
import ctypes
import os
import sys
import tempfile

ZINDELO_DISPLAY_CAPTURE = 4
ZINDELO_CLOCK_SIMULATED = 1
ZINDELO_KEYS_NONE = 1
ZINDELO_SHOWING_CAPTURE = 4


class Settings(ctypes.Structure):
    _fields_ = [("display", ctypes.c_uint8), ("clock", ctypes.c_uint8),
                ("keys", ctypes.c_uint8),
                ("replace_captures", ctypes.c_uint8), ("capture_dir", ctypes.c_char_p)]


def main():
    lib_path, vpc_path, flic = sys.argv[1:4]
    z = ctypes.CDLL(lib_path)
    # The machine under the library, for looking at it from outside only.
    vpc = ctypes.CDLL(vpc_path)
    bios_get_mode = vpc._ZN3vpc11BiosGetModeEv
    bios_get_mode.restype = ctypes.c_uint8
    key_pressed = vpc._ZN3vpc10KeyPressedEv
    key_pressed.restype = ctypes.c_bool

    z.INITFLIC.argtypes = [ctypes.c_char_p]
    z.INITFLIC.restype = ctypes.c_uint8
    z.READFRAMES.argtypes = [ctypes.c_uint16, ctypes.c_uint16]
    z.READFRAMES.restype = ctypes.c_uint8
    z.ZINDELO.argtypes = [ctypes.c_uint16]
    z.ZINDELO.restype = ctypes.c_uint8
    z.zindelo_default_settings.argtypes = [ctypes.POINTER(Settings)]
    z.zindelo_configure.argtypes = [ctypes.POINTER(Settings)]
    z.zindelo_configure.restype = ctypes.c_int
    z.zindelo_showing.restype = ctypes.c_uint
    z.zindelo_stop_after_passes.argtypes = [ctypes.c_uint32]
    z.zindelo_take_key.restype = ctypes.c_int32

    failures = []

    def check(cond, what):
        if not cond:
            failures.append(what)

    out = tempfile.mkdtemp(prefix="zpyhost")
    s = Settings()
    z.zindelo_default_settings(ctypes.byref(s))
    s.display = ZINDELO_DISPLAY_CAPTURE
    s.clock = ZINDELO_CLOCK_SIMULATED
    s.keys = ZINDELO_KEYS_NONE
    s.capture_dir = out.encode()
    check(z.zindelo_configure(ctypes.byref(s)) == 0, "configure before the first picture")
    check(z.zindelo_showing() == ZINDELO_SHOWING_CAPTURE, "the capture shows")

    name = os.fsencode(flic)
    check(z.INITFLIC(bytes([len(name)]) + name) == 0, "INITFLIC")
    check(z.READFRAMES(1, 0) == 0, "READFRAMES")
    z.zindelo_stop_after_passes(1)
    check(z.ZINDELO(0) == 0, "ZINDELO")
    check(bios_get_mode() != 3, "the picture's mode after ZINDELO")
    z.zindelo_text_mode()
    check(bios_get_mode() == 3, "text mode 3 back")
    check(z.zindelo_take_key() == 0x011B, "the key that ended playback")
    check(not key_pressed(), "no key left behind")
    z.DONEFLIC()
    pictures = sorted(os.listdir(out))
    check(len(pictures) >= 2 and pictures[0] == "000001.png", "pictures captured: %r" % pictures[:3])
    for p in pictures:
        os.unlink(os.path.join(out, p))
    os.rmdir(out)
    for f in failures:
        print("check failed:", f, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
