#!/usr/bin/env python3
"""Every animated GIF or WebP named, read with Pillow (a reader of its own,
not the libraries that wrote them), holds exactly the frames of EXPECTED: a
file of the frames one after the other, each as a line "MS" then WIDTH x
HEIGHT x 3 bytes of RGB.

    same_frames.py EXPECTED WIDTH HEIGHT FILE...
Prints one line per file that differs and exits 1 if any does; 77 (skipped)
without Pillow."""

import sys

try:
    from PIL import Image
except ImportError:
    print("Pillow (python3-pil) is not installed: no independent reader")
    sys.exit(77)

expected_path, width, height = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
size = width * height * 3
expected = []
with open(expected_path, "rb") as f:
    while True:
        line = f.readline()
        if not line:
            break
        expected.append((int(line), f.read(size)))

bad = 0
for path in sys.argv[4:]:
    try:
        with Image.open(path) as im:
            got = []
            for k in range(getattr(im, "n_frames", 1)):
                im.seek(k)
                rgb = im.convert("RGB").tobytes()  # loads the frame, and with it its duration
                got.append((im.info.get("duration", 0), rgb))
    except Exception as e:  # any reader's refusal is the finding
        print("%s: Pillow cannot read it: %s" % (path, e))
        bad += 1
        continue
    if len(got) != len(expected):
        print("%s: %d frames, not %d" % (path, len(got), len(expected)))
        bad += 1
        continue
    for k, ((ms, rgb), (want_ms, want_rgb)) in enumerate(zip(got, expected)):
        if rgb != want_rgb or ms != want_ms:
            print("%s: frame %d differs (%d ms, want %d ms%s)" % (path, k, ms, want_ms,
                                                                 "" if rgb == want_rgb else "; other pixels"))
            bad += 1
            break
print("%d files read, %d differ" % (len(sys.argv) - 4, bad))
sys.exit(1 if bad else 0)
