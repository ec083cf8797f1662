"""python -m zindelo [options] FILE: what zplay FILE does, from Python.

    python -m zindelo crusher.flc                  plays it (q ends it)
    python -m zindelo --export crusher.gif crusher.flc
    python -m zindelo --info crusher.flc

Playing and exporting go through this module (zindelo.play, zindelo.export);
--info is zplay's own report, from the zplay beside the library this module
loads (or on PATH).  The exit status is zplay's: 0, the library's result
code 1..8, 64 for a bad command line, 70 when the library or zplay cannot be
found, 73 when an export cannot be written.
"""

import argparse
import os
import shutil
import sys
from typing import List, Optional

from . import Error, export, play

_USAGE_STATUS = 64
_LIBRARY_STATUS = 70
_CANT_CREATE_STATUS = 73


def _zplay() -> Optional[str]:
    """The zplay of the tree this module lies in (a build, an installed
    prefix), else the one on PATH."""
    here = os.path.dirname(os.path.abspath(__file__))
    try:
        from . import _where
        beside = os.path.normpath(os.path.join(here, _where.LIBDIR, "..", "bin", "zplay"))
        if os.access(beside, os.X_OK):
            return beside
    except ImportError:
        pass
    return shutil.which("zplay")


def _number(text: str) -> int:
    if not text.isdigit():
        raise argparse.ArgumentTypeError("wants a number, not %r" % text)
    return int(text)


def main(argv: Optional[List[str]] = None) -> int:
    parser = argparse.ArgumentParser(prog="python -m zindelo",
                                     description="Plays a FLIC animation, exports it, or tells what it holds.")
    parser.add_argument("file", metavar="FILE")
    what = parser.add_mutually_exclusive_group()
    what.add_argument("--info", action="store_true", help="tell what FILE holds (zplay --info)")
    what.add_argument("--export", metavar="OUT", help="write the animation to OUT (.gif or .webp)")
    parser.add_argument("--loop", type=_number, default=0, help="with --export: times it plays, 0 for ever")
    parser.add_argument("--passes", type=_number, help="stop after N passes (default: until a key; 1 for --export)")
    parser.add_argument("--speed", type=_number, default=0, help="frame delay in the file's unit, 0: the file's")
    parser.add_argument("--timing", choices=("system", "frames"), default="system")
    try:
        args = parser.parse_args(argv)
    except SystemExit as e:
        return _USAGE_STATUS if e.code else 0
    if args.passes == 0:
        parser.print_usage(sys.stderr)
        print("python -m zindelo: --passes wants a number of at least 1", file=sys.stderr)
        return _USAGE_STATUS

    if args.info:
        zplay = _zplay()
        if not zplay:
            print("python -m zindelo: --info needs zplay, which is not beside the library nor on PATH",
                  file=sys.stderr)
            return _LIBRARY_STATUS
        sys.stdout.flush()
        os.execv(zplay, [zplay, "--info", "--speed", str(args.speed), "--timing", args.timing, "--", args.file])

    try:
        if args.export is not None:
            r = export(args.file, args.export, timing=args.timing, passes=args.passes or 1, loop=args.loop,
                       speed=args.speed, note=True)
            line = "%s: %d frames, %.3f s" % (args.export, r["frames"], r["milliseconds"] / 1000.0)
            if r["merged_short"]:
                line += "; %d picture%s shorter than the format allows merged into the next" % (
                    r["merged_short"], "" if r["merged_short"] == 1 else "s")
            print(line)
        else:
            play(args.file, passes=args.passes, speed=args.speed, timing=args.timing, note=True)
    except Error as e:
        print("python -m zindelo: %s" % e, file=sys.stderr)
        if e.code:
            return e.code
        return _CANT_CREATE_STATUS if args.export is not None else _LIBRARY_STATUS
    except KeyboardInterrupt:
        return 130
    return 0


if __name__ == "__main__":
    sys.exit(main())
