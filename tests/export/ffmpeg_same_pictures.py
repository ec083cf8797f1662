#!/usr/bin/env python3
"""Our GIF at --timing frames against the pictures ffmpeg decodes from the
same file (what `ffmpeg -i FILE OUT.gif` puts in its GIF), our GIF read back
with Pillow: every picture of ffmpeg's first pass (ffmpeg also shows the
ring frame stored after the last counted one, which the player never loads)
is one of our GIF's frames, at or after the one the picture before matched,
every component within 3 (our palette is the file's 6-bit one widened,
ffmpeg's the file's bits shifted).  The conformance test's rule, on the
exported file.  (ffmpeg's decoded pictures, not its GIF read back: its GIF
writer changes some, e.g. the last two rows of crusher.flc's first picture
come out black.)

    ffmpeg_same_pictures.py ZPLAY FILE
Exit 77 (skipped) without Pillow, ffmpeg or FILE."""

import os
import shutil
import struct
import subprocess
import sys
import tempfile

try:
    from PIL import Image, ImageChops
except ImportError:
    print("Pillow (python3-pil) is not installed: no reader for the GIFs; skipped")
    sys.exit(77)

zplay, flic = sys.argv[1:3]
if not os.path.exists(flic):
    print("%s is not there; skipped" % flic)
    sys.exit(77)
if shutil.which("ffmpeg") is None:
    print("ffmpeg is not installed; skipped")
    sys.exit(77)


def frames(path):
    out = []
    with Image.open(path) as im:
        for k in range(getattr(im, "n_frames", 1)):
            im.seek(k)
            out.append(im.convert("RGB"))
    return out


def decoded(path, width, height):
    """Every picture ffmpeg decodes, as RGB images."""
    r = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgb24",
                        "-"], capture_output=True)
    if r.returncode != 0:
        print("ffmpeg failed: " + r.stderr.decode(errors="replace").strip())
        sys.exit(1)
    n = width * height * 3
    return [Image.frombytes("RGB", (width, height), r.stdout[k:k + n]) for k in range(0, len(r.stdout) - n + 1, n)]


def within(a, b, d):
    return a.size == b.size and max(hi for _, hi in ImageChops.difference(a, b).getextrema()) <= d


with open(flic, "rb") as f:
    counted, width, height = struct.unpack("<HHH", f.read(12)[6:12])
scratch = tempfile.mkdtemp(prefix="export_ffmpeg_")
try:
    ours_gif = os.path.join(scratch, "ours.gif")
    r = subprocess.run([zplay, "--timing", "frames", "--export", ours_gif, flic], stdin=subprocess.DEVNULL,
                       capture_output=True, text=True)
    if r.returncode != 0:
        print("zplay failed: " + r.stderr.strip())
        sys.exit(1)
    theirs, ours = decoded(flic, width, height)[:counted], frames(ours_gif)
    at = 0
    for i, t in enumerate(theirs):
        k = at
        while k < len(ours) and not within(t, ours[k], 3):
            k += 1
        if k == len(ours):
            print("FAIL %s: ffmpeg's frame %d of %d is not among our frames %d..%d" %
                  (os.path.basename(flic), i + 1, len(theirs), at + 1, len(ours)))
            sys.exit(1)
        at = k
    print("%s: ffmpeg's %d pictures found in order among our %d frames" %
          (os.path.basename(flic), len(theirs), len(ours)))
finally:
    shutil.rmtree(scratch)
