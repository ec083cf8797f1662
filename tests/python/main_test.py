#!/usr/bin/env python3
"""python -m zindelo FILE against zplay FILE: --info prints the same report,
--export writes the same bytes and says the same line, playing plays (one
pass, nothing shown, a file the system refuses after zplay's line about
it), and a refused file or a bad command line ends with zplay's status."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import support  # noqa: E402


def module(*args):
    env = dict(os.environ, PYTHONPATH=os.path.join(support.BUILD, "python"))
    return subprocess.run([sys.executable, "-m", "zindelo", *args], env=env, capture_output=True, text=True,
                          timeout=300)


def zplay(*args):
    return subprocess.run([support.ZPLAY, *args], capture_output=True, text=True, timeout=300)


class Main(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="zpymain_")
        self.addCleanup(shutil.rmtree, self.dir)

    def test_info_is_zplays(self):
        for f in (support.bundled("crusher.flc"), support.bundled("bounce.fli")):
            for extra in ([], ["--timing", "frames"]):
                with self.subTest(f, extra=extra):
                    got, want = module("--info", *extra, f), zplay("--info", *extra, f)
                    self.assertEqual((got.returncode, got.stdout), (want.returncode, want.stdout), got.stderr)

    def test_export_is_zplays(self):
        f = support.bundled("crusher.flc")
        for name, extra in (("a.gif", []), ("b.webp", ["--loop", "3", "--timing", "frames"])):
            with self.subTest(name):
                mine, theirs = os.path.join(self.dir, "m-" + name), os.path.join(self.dir, "z-" + name)
                got, want = module("--export", mine, *extra, f), zplay("--export", theirs, *extra, f)
                self.assertEqual(got.returncode, 0, got.stderr)
                self.assertEqual(want.returncode, 0, want.stderr)
                self.assertEqual(got.stdout.replace(mine, "OUT"), want.stdout.replace(theirs, "OUT"))
                with open(mine, "rb") as a, open(theirs, "rb") as b:
                    self.assertEqual(a.read(), b.read(), "the exports differ")

    def test_plays_and_fails_as_zplay_does(self):
        f = support.bundled("bounce.fli")
        r = module("--passes", "1", f)
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, "", ""))
        # A file the system refuses (cut off inside a frame) plays after
        # the line zplay says of it.
        cut = os.path.join(self.dir, "cut.flc")
        with open(f, "rb") as a, open(cut, "wb") as b:
            whole = a.read()
            b.write(whole[:len(whole) // 2])
        r, z = module("--passes", "1", cut), zplay("--passes", "1", cut)
        self.assertEqual(z.returncode, 0, z.stderr)
        self.assertIn("the file ends inside frame", z.stderr)
        self.assertEqual((r.returncode, r.stderr), (0, z.stderr[len("zplay: "):]))
        os.remove(cut)
        junk = os.path.join(self.dir, "junk.flc")
        with open(junk, "wb") as out:
            out.write(b"j" * 300)
        for args, status in ((["--passes", "1", junk], 1), (["--passes", "1", os.path.join(self.dir, "none.flc")], 5),
                             (["--passes", "1", "--export", os.path.join(self.dir, "x.png"), f], 73),
                             (["--passes", "0", f], 64), (["--speed", "fast", f], 64), ([], 64)):
            with self.subTest(args):
                r = module(*args)
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertNotEqual(r.stderr, "")
        self.assertEqual(os.listdir(self.dir), ["junk.flc"])


if __name__ == "__main__":
    unittest.main()
