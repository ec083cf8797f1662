# A host of libzindelo.so in Python, loaded with ctypes as a person loads it
# (RTLD_LOCAL, the default): opens a file, loads its frames and plays them
# until a key is pressed, then closes it.  The exit status is the library's
# result code.
#   python3 play_host.py LIBRARY FILE
import ctypes
import sys

lib = ctypes.CDLL(sys.argv[1])
for name in ("INITFLIC", "READFRAMES", "ZINDELO"):
    getattr(lib, name).restype = ctypes.c_uint8
lib.INITFLIC.argtypes = (ctypes.c_char_p,)
lib.READFRAMES.argtypes = (ctypes.c_uint16, ctypes.c_uint16)
lib.ZINDELO.argtypes = (ctypes.c_uint16,)
lib.DONEFLIC.restype = None

file = sys.argv[2].encode()
rc = lib.INITFLIC(bytes([len(file)]) + file)
if rc == 0:
    rc = lib.READFRAMES(1, 0)
if rc == 0:
    rc = lib.ZINDELO(0)
lib.DONEFLIC()
sys.exit(rc)
