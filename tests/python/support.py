"""What the Python tests share: the build, the module from it, and zplay's
own captures of a file (the pictures the module must give)."""

import os
import shutil
import subprocess
import sys
import tempfile

BUILD = os.environ["Z_BUILD"]
SOURCE = os.environ["Z_SOURCE"]
SAMPLES = os.environ.get("Z_SAMPLES", "")
ZPLAY = os.path.join(BUILD, "bin", "zplay")
sys.path.insert(0, os.path.join(BUILD, "python"))


def bundled(name):
    return os.path.join(BUILD, "share", name)


def captures(path, timing="frames"):
    """zplay --timing T --frames-to of one pass: the list of PNG paths in a
    fresh directory (the caller removes it with shutil.rmtree on
    os.path.dirname of any of them), or None when zplay does not play it."""
    d = tempfile.mkdtemp(prefix="zpycaps_")
    out = os.path.join(d, "caps")
    r = subprocess.run([ZPLAY, "--timing", timing, "--frames-to", out, path], stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE)
    if r.returncode != 0:
        shutil.rmtree(d)
        return None
    return [os.path.join(out, n) for n in sorted(os.listdir(out))]


def playing_files():
    """The bundled files and every sample zplay plays."""
    files = [bundled(n) for n in ("crusher.flc", "tower400.flc", "bounce.fli")]
    if SAMPLES and os.path.isdir(SAMPLES):
        files += [os.path.join(SAMPLES, n) for n in sorted(os.listdir(SAMPLES)) if n.lower().endswith((".fli", ".flc"))]
    return files
