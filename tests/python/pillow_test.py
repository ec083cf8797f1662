#!/usr/bin/env python3
"""The Pillow plugin (import zindelo.pillow) against zplay's own captures
with one picture per frame (zplay --timing frames --frames-to): for every
bundled file and every sample zplay plays, every frame, visited in reverse
and then in a scattered order, is the capture of the same index in indices
and palette; n_frames, mode, info["duration"] (summing to what zplay --info
says a pass lasts under that timing) and info["loop"].  The plugin is tried
before Pillow's own, however Pillow was started, and opens files by their
content as well as by name, from a path or a file object; a file the
library refuses is an OSError with its message."""

import io
import os
import re
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import support  # noqa: E402

import zindelo.pillow  # noqa: E402,F401
from PIL import Image  # noqa: E402


def pass_ms(path):
    """What zplay --info says one pass lasts with one picture per frame."""
    out = subprocess.run([support.ZPLAY, "--info", path], capture_output=True, text=True, check=True).stdout
    m = re.search(r"^one pass, frames +([0-9]+)\.([0-9]{3}) s", out, re.M)
    assert m, out
    return int(m.group(1)) * 1000 + int(m.group(2))


class Frames(unittest.TestCase):
    def test_every_frame_is_the_capture(self):
        checked = 0
        for path in support.playing_files():
            caps = support.captures(path)
            if caps is None:
                continue  # zplay does not play it: nothing to compare with
            with self.subTest(os.path.basename(path)):
                self.addCleanup(shutil.rmtree, os.path.dirname(os.path.dirname(caps[0])))
                wanted = [Image.open(c) for c in caps]
                with Image.open(path) as im:
                    self.assertEqual(im.format, zindelo.pillow.FORMAT)
                    self.assertEqual(im.mode, "P")
                    self.assertEqual(im.n_frames, len(caps))
                    self.assertEqual(im.is_animated, len(caps) > 1)
                    self.assertEqual(im.size, wanted[0].size)
                    self.assertEqual(im.info["loop"], 0)
                    durations = {}
                    n = im.n_frames
                    # Backwards, then every seventh: any order gives the frame.
                    order = list(range(n - 1, -1, -1)) + [(k * 7) % n for k in range(n)]
                    for k in order:
                        im.seek(k)
                        self.assertEqual(im.tell(), k)
                        want = wanted[k]
                        self.assertEqual(im.tobytes(), want.tobytes(), "frame %d's indices" % k)
                        self.assertEqual(im.getpalette()[:768], want.getpalette()[:768], "frame %d's palette" % k)
                        self.assertGreater(im.info["duration"], 0)
                        durations.setdefault(k, im.info["duration"])
                        self.assertEqual(durations[k], im.info["duration"], "frame %d's duration changed" % k)
                    # Machine time against the nominal: within its clock's rounding.
                    self.assertAlmostEqual(sum(durations.values()), pass_ms(path), delta=max(2, pass_ms(path) // 1000))
                    with self.assertRaises(EOFError):
                        im.seek(n)
                checked += 1
        self.assertGreaterEqual(checked, 3)

    def test_ahead_of_pillows_own_plugin_however_it_started(self):
        # Pillow started in full (every plugin loaded) before the import:
        # ours is still the first tried.
        code = textwrap.dedent("""
            import sys
            from PIL import Image
            Image.init()
            import zindelo.pillow
            with Image.open(sys.argv[1]) as im:
                print(im.format, Image.MIME[im.format], Image.EXTENSION[".fli"], Image.EXTENSION[".flc"])
        """)
        env = dict(os.environ, PYTHONPATH=os.path.join(support.BUILD, "python"))
        r = subprocess.run([sys.executable, "-c", code, support.bundled("crusher.flc")], env=env,
                           capture_output=True, text=True, timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        f = zindelo.pillow.FORMAT
        self.assertEqual(r.stdout, "%s video/x-flic %s %s\n" % (f, f, f))

    def test_by_content_from_a_file_object_too(self):
        path = support.bundled("tower400.flc")
        with Image.open(path) as im:
            want = [im.seek(k) or im.tobytes() for k in range(im.n_frames)]
        d = tempfile.mkdtemp(prefix="zpypil_")
        self.addCleanup(shutil.rmtree, d)
        bare = os.path.join(d, "tower")
        shutil.copy(path, bare)
        with open(path, "rb") as f:
            data = f.read()
        for source in (bare, io.BytesIO(data), open(bare, "rb")):
            with self.subTest(type(source).__name__), Image.open(source) as im:
                self.assertEqual(im.format, zindelo.pillow.FORMAT)
                self.assertEqual([im.seek(k) or im.tobytes() for k in range(im.n_frames - 1, -1, -1)], want[::-1])
            if hasattr(source, "close"):
                source.close()

    def test_a_refused_file_is_an_oserror_with_the_librarys_message(self):
        d = tempfile.mkdtemp(prefix="zpypil_")
        self.addCleanup(shutil.rmtree, d)
        # A FLIC header's magic, and then no frame where one must be.
        bad = os.path.join(d, "bad.flc")
        with open(bad, "wb") as f:
            f.write(b"\x00\x10\x00\x00\x12\xaf\x02\x00" + b"\x00" * 120 + b"\x10\x00\x00\x00\x34\x12" + b"\x00" * 200)
        with self.assertRaises(OSError) as e:
            Image.open(bad)
        self.assertIn("bad.flc", str(e.exception))
        self.assertRegex(str(e.exception), "(?i)flicfile")


if __name__ == "__main__":
    unittest.main()
