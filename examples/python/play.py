#!/usr/bin/env python3
"""Plays a FLIC file with libzindelo.so through ctypes until a key is pressed."""
import argparse
import ctypes.util  # and ctypes
import signal
import sys

parser = argparse.ArgumentParser(description=__doc__)
parser.add_argument("file")
parser.add_argument("--library", default=ctypes.util.find_library("zindelo"), help="libzindelo.so's path")
args = parser.parse_args()
if not args.library:
    parser.error("libzindelo.so not found; give its path with --library")
# Python's own Ctrl+C handler only runs between Python's steps, never while
# ZINDELO plays: with the default back, the library's handler puts the
# terminal back and Ctrl+C ends the program, as it ends any player.
signal.signal(signal.SIGINT, signal.SIG_DFL)
lib = ctypes.CDLL(args.library)
u8, u16, buf = ctypes.c_uint8, ctypes.c_uint16, ctypes.c_uint8 * 256
for name, result, types in [("INITFLIC", u8, [buf]), ("NUMBEROFFRAMES", u16, []), ("READFRAMES", u8, [u16, u16]),
                            ("ZINDELO", u8, [u16]), ("DONEFLIC", None, []), ("FLICERRORSTR", None, [u8, buf]),
                            # the host side (zindelo_host.h); the machine takes the VPC_* settings itself
                            ("zindelo_player_keys", ctypes.c_int, [ctypes.c_int]),
                            ("zindelo_text_mode", ctypes.c_int, []), ("zindelo_take_key", ctypes.c_int32, [])]:
    getattr(lib, name).restype, getattr(lib, name).argtypes = result, types
lib.zindelo_player_keys(1)  # q or Esc stop it at once (ZINDELO returns), space pauses

text = args.file.encode()  # strings: a length byte, then the text
if len(text) > 255:
    parser.error("FILE is longer than 255 bytes")
rc = lib.INITFLIC(buf(len(text), *text))
if rc == 0:
    rc = lib.READFRAMES(1, 0)  # every frame into memory
if rc == 0:
    print(lib.NUMBEROFFRAMES(), "frames; any key ends", flush=True)
    rc = lib.ZINDELO(0)  # 0: the file's own speed
lib.zindelo_text_mode()  # the library leaves the picture's mode on
lib.zindelo_take_key()  # and the key that ended playback waiting
lib.DONEFLIC()
if rc != 0:
    message = buf()
    lib.FLICERRORSTR(rc, message)
    print(f"{args.file}: {bytes(message[1:1 + message[0]]).decode()}", file=sys.stderr)
sys.exit(rc)
