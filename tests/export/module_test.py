#!/usr/bin/env python3
"""The Python module from the build tree: what pictures() yields and how
passes and timing change it, what export() returns, and an exception with the
library's message for every failure, with nothing left at OUT.

    module_test.py BUILD_DIR"""

import os
import shutil
import sys
import tempfile
import unittest

build = sys.argv.pop(1)
sys.path.insert(0, os.path.join(build, "python"))
import zindelo  # noqa: E402

CRUSHER = os.path.join(build, "share", "crusher.flc")


class Module(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="zmodule_")

    def tearDown(self):
        shutil.rmtree(self.dir)

    def test_pictures(self):
        one = list(zindelo.pictures(CRUSHER))
        self.assertEqual(len(one), 63)
        for p in one:
            self.assertEqual((len(p.pixels), len(p.palette)), (320 * 200, 256))
            self.assertGreater(p.duration_ms, 0)
        # The machine's 70 ms per chunk, 72 waits, rounded once over the pass.
        self.assertAlmostEqual(sum(p.duration_ms for p in one), 72 * 70, delta=1)
        two = list(zindelo.pictures(CRUSHER, passes=2))
        self.assertEqual([p.pixels for p in two[:63]], [p.pixels for p in one])
        self.assertAlmostEqual(sum(p.duration_ms for p in two), 2 * 72 * 70, delta=2)
        frames = list(zindelo.pictures(CRUSHER, timing="frames"))
        self.assertEqual(len(frames), 62)  # one per frame: no picture of a colour map alone
        tall = list(zindelo.pictures(os.path.join(build, "share", "tower400.flc")))
        self.assertEqual(len(tall[0].pixels), 320 * 400)

    def test_a_size_the_system_refuses(self):
        # 100x100, a colour map and a black frame, then a frame of one
        # colour: shown at its own size, in the file's 8-bit colours.
        import struct
        path = os.path.join(self.dir, "unit.flc")
        colours = struct.pack("<IHHBB", 6 + 4 + 768, 4, 1, 0, 0) + bytes(range(256)) * 3
        fill = bytes([7]) * 100 * 100
        frames = [struct.pack("<IHH8x", 16 + len(colours) + 6, 0xF1FA, 2) + colours + struct.pack("<IH", 6, 13),
                  struct.pack("<IHH8x", 16 + 6 + len(fill), 0xF1FA, 1) + struct.pack("<IH", 6 + len(fill), 16) + fill]
        head = bytearray(128)
        struct.pack_into("<IHHHHHHi", head, 0, 128 + sum(map(len, frames)), 0xAF12, 2, 100, 100, 8, 3, 40)
        with open(path, "wb") as f:
            f.write(bytes(head) + b"".join(frames))
        got = list(zindelo.pictures(path, timing="frames"))
        self.assertEqual([(p.width, p.height) for p in got], [(100, 100), (100, 100)])
        self.assertEqual(got[0].pixels, bytes(100 * 100))
        self.assertEqual(got[1].pixels, fill)
        # Entry 7 as the file gives it (8 bits; the system's DAC would give 20, 20, 20).
        self.assertEqual(got[1].palette[7], (21, 22, 23))
        r = zindelo.export(path, os.path.join(self.dir, "unit.gif"), timing="frames")
        self.assertEqual(r["frames"], 2)

    def test_export(self):
        out = os.path.join(self.dir, "c.webp")
        r = zindelo.export(CRUSHER, out, loop=2)
        self.assertEqual((r["frames"], r["pictures"], r["merged_short"]), (63, 63, 0))
        self.assertAlmostEqual(r["milliseconds"], 72 * 70, delta=1)
        with open(out, "rb") as f:
            self.assertEqual(f.read(12)[8:], b"WEBP")

    def test_export_look(self):
        # The size and the transparent index as zplay --scale and
        # --transparent take them: 320x200 at 4:3 is 1600x1200, twice that
        # 3200x2400; the GIF's frames carry a transparent index.
        for scale, size in (("4:3", b"\x40\x06\xb0\x04"), (2, b"\x80\x0c\x60\x09")):
            out = os.path.join(self.dir, "s.gif")
            zindelo.export(CRUSHER, out, scale=scale, transparent="auto")
            with open(out, "rb") as f:
                self.assertEqual(f.read(10)[6:], size, scale)
        for bad in ({"scale": "5:4"}, {"scale": 0}, {"transparent": 256}, {"transparent": "top"}):
            with self.assertRaises(zindelo.Error, msg=str(bad)):
                zindelo.export(CRUSHER, os.path.join(self.dir, "bad.gif"), **bad)
            self.assertFalse(os.path.exists(os.path.join(self.dir, "bad.gif")))

    def test_failures(self):
        junk = os.path.join(self.dir, "junk.flc")
        with open(junk, "wb") as f:
            f.write(b"j" * 300)
        out = os.path.join(self.dir, "x.gif")
        os.mkdir(os.path.join(self.dir, "d.gif"))
        cases = [
            (lambda: list(zindelo.pictures(os.path.join(self.dir, "none.flc"))), 5, "No such file or directory"),
            (lambda: list(zindelo.pictures(self.dir)), 5, "Is a directory"),
            (lambda: list(zindelo.pictures(junk)), 1, "not a flicfile"),
            (lambda: zindelo.export(junk, out), 1, "not a flicfile"),
            (lambda: zindelo.export(CRUSHER, os.path.join(self.dir, "x.png")), 0, "not a format known here"),
            (lambda: zindelo.export(CRUSHER, os.path.join(self.dir, "no", "x.gif")), 0, "No such file or directory"),
            (lambda: zindelo.export(CRUSHER, os.path.join(self.dir, "d.gif")), 0, "Is a directory"),
            # After pictures, play() runs in a second interpreter: its refusal
            # comes back as this one's.
            (lambda: zindelo.play(CRUSHER), 0, "nothing can be shown here and no key can end playback"),
            # Over the hour an export may take, refused before it plays: 72
            # waits of 60 s, or 1000 passes of 5 s.
            (lambda: zindelo.export(CRUSHER, out, speed=60000), 0, "not exported: a pass of over an hour (4320.000 s"),
            (lambda: zindelo.export(CRUSHER, out, passes=1000), 0, "not exported: 1000 passes of over an hour"),
        ]
        for call, code, words in cases:
            with self.assertRaises(zindelo.Error) as e:
                call()
            self.assertEqual(e.exception.code, code, str(e.exception))
            self.assertIn(words, str(e.exception))
        with self.assertRaises(ValueError):
            list(zindelo.pictures(CRUSHER, timing="chunks"))
        self.assertEqual(sorted(os.listdir(self.dir)), ["d.gif", "junk.flc"])
        self.assertEqual(os.listdir(os.path.join(self.dir, "d.gif")), [])
        # The machine is still good for the next file.
        self.assertEqual(len(list(zindelo.pictures(CRUSHER))), 63)


if __name__ == "__main__":
    unittest.main()
