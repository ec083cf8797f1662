#!/usr/bin/env python3
"""zplay --export against zplay --frames-to, for one FLIC file: every frame
of the GIF and of the WebP, read back with Pillow (a reader of its own, not
the libraries that wrote them), equals in RGB one of the PNG captures of the
same playback, in order; the captures it passes over are the pictures too
short for the format (or equal to the frame before); and the file's running
time stays within 10 ms (GIF) or 1 ms (WebP) of the machine's at every frame.
The machine's times come from the picture stream through the zindelo module,
whose pictures must be the captures one for one.

    match_captures.py ZPLAY BUILD_PYTHON_DIR FILE [SPEED] [LOOK]
SPEED: zplay's --speed for the exports (a short one makes the GIF merge
pictures).  LOOK: scale, the exports at --scale 4:3, each frame's pixel
blocks (5x6 at 320x200, 5x3 at 320x400) all one capture pixel's colour;
transparent, the exports at --transparent INDEX (the index most shown in
the middle capture), that index transparent and every other pixel the
capture's colour; transparent-auto, the same at --transparent auto (the
first capture's top-left index).  Exit 77 (skipped) without Pillow or
without FILE."""

import os
import shutil
import subprocess
import sys
import tempfile

try:
    from PIL import Image
except ImportError:
    print("Pillow (python3-pil) is not installed: no independent reader for the exports; skipped")
    sys.exit(77)

if sys.argv[1] == "--stream":
    # One playback in a process of its own, as zplay's are: the pictures
    # and their times, as Python's repr.
    _, _, pydir, flic, timing, speed = sys.argv
    sys.path.insert(0, pydir)
    import zindelo
    print(repr([(p.pixels, p.palette_bytes, p.duration_ms)
                for p in zindelo.pictures(flic, timing=timing, speed=int(speed))]))
    sys.exit(0)

zplay, pydir, flic = sys.argv[1:4]
speed = int(sys.argv[4]) if len(sys.argv) > 4 else 0
look = sys.argv[5] if len(sys.argv) > 5 else ""
if not os.path.exists(flic):
    print("%s is not there; skipped" % flic)
    sys.exit(77)
SHORTEST = {"gif": 20, "webp": 1}  # the shortest frame, ms
WITHIN = {"gif": 10, "webp": 1}
failures = []


def fail(msg):
    failures.append(msg)
    print("FAIL " + msg)


def rgb_of(pixels, palette):
    return bytes(b for i in pixels for b in palette[i * 3:i * 3 + 3])


FACTORS = {(320, 200): (5, 6), (320, 400): (5, 3)}  # --scale 4:3


def shown(im, key):
    """A frame or a capture as compared: RGB, or with a key index RGBA
    where a transparent pixel is (0, 0, 0, 0) whatever its colour."""
    if key is None:
        return im.convert("RGB").tobytes()
    rgba = im.convert("RGBA").tobytes()
    out = bytearray(rgba)
    for i in range(3, len(out), 4):
        if out[i] == 0:
            out[i - 3:i + 1] = b"\0\0\0\0"
    return bytes(out)


def capture_shown(im, key):
    """A capture (8-bit indexed PNG) as compared: its key index transparent."""
    if key is None:
        return im.convert("RGB").tobytes()
    pal = im.getpalette()
    out = bytearray()
    for i in im.getdata():
        out += b"\0\0\0\0" if i == key else bytes(pal[i * 3:i * 3 + 3]) + b"\xff"
    return bytes(out)


def frames_of(path, size=None, key=None):
    """(bytes as compared, duration ms) for each frame, composed by Pillow.
    With `size` (the captures' width, height) each frame is that size times
    --scale 4:3's factors, every block of the factors' size one colour: the
    frame compared is one pixel per block."""
    out = []
    with Image.open(path) as im:
        n = getattr(im, "n_frames", 1)
        for k in range(n):
            im.seek(k)
            frame = im.convert("RGBA")
            if size:
                sx, sy = FACTORS[size]
                if frame.size != (size[0] * sx, size[1] * sy):
                    fail("%s: frame %d is %dx%d, not %dx%d" % (path, k + 1, frame.size[0], frame.size[1],
                                                                size[0] * sx, size[1] * sy))
                    return out
                # Each block's top-left pixel, then those blown up again:
                # the frame itself only where every block is one colour.
                small = frame.transform(size, Image.AFFINE, (sx, 0, 0, 0, sy, 0), resample=Image.NEAREST)
                if small.resize(frame.size, Image.NEAREST).tobytes() != frame.tobytes():
                    fail("%s: frame %d has a block of %dx%d pixels of more than one colour" % (path, k + 1, sx, sy))
                frame = small
            out.append((shown(frame, key), im.info.get("duration", 0)))
    return out


def check(kind, out, caps, ends, merged, what, size=None, key=None):
    frames = frames_of(out, size, key)
    n = len(caps)
    short = [ends[i] - (ends[i - 1] if i else 0) < 25 for i in range(n)]  # too short: under 2.5/100 s
    if kind == "webp":
        short = [ends[i] - (ends[i - 1] if i else 0) == 0 for i in range(n)]
    k, clock, skipped = 0, 0, 0
    for j, (rgb, ms) in enumerate(frames):
        while k < n and caps[k] != rgb:
            if not short[k]:
                fail("%s: capture %d (%d ms) is not in the file" % (what, k + 1, ends[k] - (ends[k - 1] if k else 0)))
                return
            skipped += 1
            k += 1
        if k == n:
            fail("%s: frame %d of %d is none of the captures from here on" % (what, j + 1, len(frames)))
            return
        # A short picture between two that show the same: all one frame.
        while k + 2 < n and short[k + 1] and caps[k + 2] == rgb:
            skipped += 2
            k += 2
        clock += ms
        if j + 1 < len(frames) and abs(clock - ends[k]) > WITHIN[kind]:
            fail("%s: after frame %d the file says %d ms, the machine %d ms" % (what, j + 1, clock, ends[k]))
        k += 1
    for i in range(k, n):
        if not short[i]:
            fail("%s: capture %d is not in the file" % (what, i + 1))
        skipped += 1
    if abs(clock - ends[-1]) > WITHIN[kind]:
        fail("%s: the file lasts %d ms, the machine %d ms" % (what, clock, ends[-1]))
    if skipped != merged:
        fail("%s: %d captures merged, zplay said %d" % (what, skipped, merged))
    print("%s: %d frames for %d captures, %d merged, %d ms against %d ms" %
          (what, len(frames), n, skipped, clock, ends[-1]))


def run(args):
    return subprocess.run(args, stdin=subprocess.DEVNULL, capture_output=True, text=True)


scratch = tempfile.mkdtemp(prefix="export_match_")
try:
    for timing in ("system", "frames"):
        name = os.path.basename(flic)
        caps_dir = os.path.join(scratch, "caps_" + timing)
        r = run([zplay, "--timing", timing, "--frames-to", caps_dir, flic])
        if r.returncode != 0:
            fail("%s, %s: the capture failed (%d): %s" % (name, timing, r.returncode, r.stderr.strip()))
            continue
        caps, indexed = [], []
        for png in sorted(os.listdir(caps_dir)):
            with Image.open(os.path.join(caps_dir, png)) as im:
                caps.append(im.convert("RGB").tobytes())
                indexed.append(im.copy())
        r = subprocess.run([sys.executable, __file__, "--stream", pydir, flic, timing, str(speed)],
                           stdin=subprocess.DEVNULL, capture_output=True, text=True)
        if r.returncode != 0:
            fail("%s, %s: the picture stream failed: %s" % (name, timing, r.stderr.strip()))
            continue
        stream = eval(r.stdout)
        if [rgb_of(p, pal) for p, pal, _ in stream] != caps:
            fail("%s, %s: the picture stream (%d pictures) is not the captures (%d)" %
                 (name, timing, len(stream), len(caps)))
            continue
        ends, t = [], 0
        for _, _, ms in stream:
            t += ms
            ends.append(t)
        extra, size, key = [], None, None
        if look == "scale":
            extra, size = ["--scale", "4:3"], indexed[0].size
        elif look.startswith("transparent"):
            if look == "transparent-auto":
                key = indexed[0].getpixel((0, 0))
                extra = ["--transparent", "auto"]
            else:
                counts = indexed[len(indexed) // 2].histogram()
                key = counts.index(max(counts))
                extra = ["--transparent", str(key)]
            # Pictures that differ only in the key index's colour show the
            # same: one capture, the time of both.
            caps2, ends2 = [], []
            for im, end in zip(indexed, ends):
                c = capture_shown(im, key)
                if caps2 and caps2[-1] == c:
                    ends2[-1] = end
                else:
                    caps2.append(c)
                    ends2.append(end)
            caps, ends = caps2, ends2
            shown_key = sum(1 for c in caps for i in range(3, len(c), 4) if c[i] == 0)
            if shown_key == 0:
                fail("%s, %s: index %d is not shown in any capture: nothing to see" % (name, timing, key))
        for kind in ("gif", "webp"):
            out = os.path.join(scratch, "out_%s.%s" % (timing, kind))
            r = run([zplay, "--timing", timing, "--speed", str(speed), "--export", out] + extra + [flic])
            what = "%s, %s, %s%s" % (name, timing, kind, ", speed %d" % speed if speed else "")
            if r.returncode != 0:
                fail("%s: the export failed (%d): %s" % (what, r.returncode, r.stderr.strip()))
                continue
            # The closing note: "OUT: N frames, S s[; M pictures ... merged into the next]".
            note = r.stdout.strip()
            merged = int(note.split("; ")[1].split()[0]) if "; " in note else 0
            check(kind, out, caps, ends, merged, what + (", " + look if look else ""), size, key)
finally:
    shutil.rmtree(scratch)
sys.exit(1 if failures else 0)
