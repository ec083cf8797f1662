#!/usr/bin/env python3
"""The module's face: zindelo.Picture as pictures() yields it (against
zplay's captures of the same file), to_image() and to_numpy() and what they
say without Pillow or numpy, __version__, __all__ and dir(), type hints and
py.typed, true docstrings, play() after pictures() and export() in one
process, the window's title, the line said of a file the system refuses
(only when asked) and info() against zplay --info."""

import inspect
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import support  # noqa: E402

import zindelo  # noqa: E402
from PIL import Image  # noqa: E402


def run_python(code, env=None):
    """`code` in a fresh interpreter with the build's module on its path."""
    e = dict(os.environ)
    e.update(env or {})
    e["PYTHONPATH"] = os.path.join(support.BUILD, "python")
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], env=e, capture_output=True, text=True,
                          timeout=120)


class Pictures(unittest.TestCase):
    def test_each_picture_is_the_capture_of_its_index(self):
        for name in ("tower400.flc", "crusher.flc"):
            with self.subTest(name):
                path = support.bundled(name)
                caps = support.captures(path, timing="system")
                self.addCleanup(shutil.rmtree, os.path.dirname(os.path.dirname(caps[0])))
                got = list(zindelo.pictures(path))
                self.assertEqual(len(got), len(caps))
                for k, (pic, cap) in enumerate(zip(got, caps)):
                    self.assertIsInstance(pic, zindelo.Picture)
                    self.assertEqual(pic.index, k)
                    want = Image.open(cap)
                    self.assertEqual((pic.width, pic.height), want.size)
                    self.assertEqual(pic.pixels, want.tobytes(), "picture %d's indices" % k)
                    self.assertEqual(len(pic.palette), 256)
                    self.assertEqual([c for rgb in pic.palette for c in rgb], want.getpalette()[:768])
                    self.assertGreater(pic.duration_ms, 0)
                self.assertEqual(got[0].height, 400 if name == "tower400.flc" else 200)

    def test_to_image_and_to_numpy(self):
        import numpy
        pic = next(p for p in zindelo.pictures(support.bundled("crusher.flc")) if len(set(p.pixels)) > 1)
        im = pic.to_image()
        self.assertEqual((im.mode, im.size), ("P", (320, 200)))
        self.assertEqual(im.tobytes(), pic.pixels)
        self.assertEqual(im.getpalette()[:768], [c for rgb in pic.palette for c in rgb])
        a = pic.to_numpy()
        self.assertEqual((a.shape, a.dtype), ((200, 320), numpy.uint8))
        self.assertEqual(a.tobytes(), pic.pixels)
        rgb = pic.to_numpy(rgb=True)
        self.assertEqual(rgb.shape, (200, 320, 3))
        self.assertEqual(rgb.tobytes(), im.convert("RGB").tobytes())
        # Changing the array changes nothing of the picture.
        a[0, 0] ^= 0xFF
        self.assertEqual(pic.to_numpy().tobytes(), pic.pixels)

    def test_without_pillow_or_numpy_they_say_what_they_need(self):
        r = run_python("""
            import sys
            sys.modules["PIL"] = None
            sys.modules["numpy"] = None
            import zindelo
            pic = next(iter(zindelo.pictures(%r)))
            for f, need in ((pic.to_image, "Pillow"), (pic.to_numpy, "numpy")):
                try:
                    f()
                except ImportError as e:
                    assert need in str(e), str(e)
                else:
                    raise SystemExit("%%s worked without %%s" %% (f.__name__, need))
            print(pic.width, pic.height)
        """ % support.bundled("bounce.fli"))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, "320 200\n")


class Face(unittest.TestCase):
    def test_version_names_and_docstrings(self):
        self.assertEqual(zindelo.__version__, os.environ["Z_VERSION"])
        self.assertEqual(sorted(zindelo.__all__), sorted(["Error", "Picture", "pictures", "export", "play", "info"]))
        public = [n for n in dir(zindelo) if not n.startswith("_")]
        self.assertEqual(sorted(public), sorted(zindelo.__all__), "dir(zindelo) shows more than the API")
        for name in zindelo.__all__:
            obj = getattr(zindelo, name)
            self.assertTrue(inspect.getdoc(obj), "%s has no docstring" % name)
        for name in ("pictures", "export", "play", "info"):
            sig = inspect.signature(getattr(zindelo, name))
            self.assertIsNot(sig.return_annotation, inspect.Signature.empty, "%s has no return type" % name)
            for p in sig.parameters.values():
                self.assertIsNot(p.annotation, inspect.Parameter.empty, "%s(%s) has no type" % (name, p.name))
        self.assertTrue(os.path.isfile(os.path.join(os.path.dirname(zindelo.__file__), "py.typed")))
        # What play() says of q: it ends playback, not the process (a key
        # in the window goes to the library, which returns).
        self.assertNotIn("end the process", inspect.getdoc(zindelo.play))


class OneProcess(unittest.TestCase):
    def test_play_after_pictures_and_export_and_back(self):
        d = tempfile.mkdtemp(prefix="zpyone_")
        self.addCleanup(shutil.rmtree, d)
        r = run_python("""
            import os, zindelo
            f, d = %r, %r
            first = list(zindelo.pictures(f))
            zindelo.play(f, passes=1)
            zindelo.export(f, os.path.join(d, "a.gif"))
            zindelo.play(f, passes=1)
            again = list(zindelo.pictures(f))
            # The same pictures; their times are rounded against the
            # machine's clock, which ran on meanwhile.
            same = lambda ps: [(p.index, p.pixels, p.palette) for p in ps]
            assert same(again) == same(first), "the pictures after play() differ"
            assert abs(sum(p.duration_ms for p in again) - sum(p.duration_ms for p in first)) <= 2
            print(len(first))
        """ % (support.bundled("bounce.fli"), d))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertGreater(int(r.stdout), 1)
        self.assertTrue(os.path.getsize(os.path.join(d, "a.gif")) > 0)

    def test_the_window_is_named_after_the_file(self):
        if not (shutil.which("xvfb-run") and shutil.which("xwininfo")):
            self.skipTest("no xvfb-run or xwininfo (Debian packages xvfb, x11-utils)")
        d = tempfile.mkdtemp(prefix="zpytitle_")
        self.addCleanup(shutil.rmtree, d)
        flic = os.path.join(d, "a name.flc")
        shutil.copy(support.bundled("crusher.flc"), flic)
        # Plays two passes in real time in a window while the window list is
        # read, then the titles seen are printed.
        script = textwrap.dedent("""
            import subprocess, sys, threading, time, zindelo
            seen = set()
            def look():
                for _ in range(100):
                    out = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
                    seen.update(l.split('"')[1] for l in out.splitlines() if l.count('"') >= 2)
                    if any("crusher" in s or "name" in s for s in seen):
                        return
                    time.sleep(0.05)
            t = threading.Thread(target=look)
            t.start()
            zindelo.play(sys.argv[1], passes=1)
            t.join()
            print("\\n".join(sorted(seen)))
        """)
        env = dict(os.environ, PYTHONPATH=os.path.join(support.BUILD, "python"), VPC_DISPLAY="window")
        env.pop("VPC_CLOCK")
        r = subprocess.run(["xvfb-run", "-a", sys.executable, "-c", script, flic], env=env, capture_output=True,
                           text=True, timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("a name.flc", r.stdout.splitlines(), r.stdout)


class RefusedFiles(unittest.TestCase):
    """A file the system refuses and the module shows anyway: crusher.flc
    cut off inside a frame."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="zpyrefused_")
        self.addCleanup(shutil.rmtree, self.dir)
        with open(support.bundled("crusher.flc"), "rb") as f:
            whole = f.read()
        self.cut = os.path.join(self.dir, "cut.flc")
        with open(self.cut, "wb") as f:
            f.write(whole[:len(whole) * 2 // 3])

    def zplay_note(self, path):
        """The line zplay says of the file, without its "zplay: "."""
        r = subprocess.run([support.ZPLAY, "--display", "none", "--passes", "1", path], capture_output=True,
                           text=True, timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stderr[len("zplay: "):] if r.stderr.startswith("zplay: ") else r.stderr

    def test_the_note_is_said_only_when_asked(self):
        out = os.path.join(self.dir, "out.gif")
        want = self.zplay_note(self.cut)
        self.assertIn("the file ends inside frame", want)
        self.assertEqual(self.zplay_note(support.bundled("crusher.flc")), "")
        for call in ("list(zindelo.pictures(f{}))", "zindelo.export(f, %r{})" % out, "zindelo.play(f, passes=1{})"):
            for f, note, said in ((self.cut, "", ""), (self.cut, ", note=False", ""), (self.cut, ", note=True", want),
                                  (support.bundled("crusher.flc"), ", note=True", "")):
                with self.subTest(call.format(note), file=f):
                    r = run_python("import zindelo\nf = %r\n%s" % (f, call.format(note)))
                    self.assertEqual(r.returncode, 0, r.stderr)
                    self.assertEqual(r.stderr, said)
        with self.assertRaises(TypeError):
            zindelo.pictures(self.cut, note=1)

    def test_info_is_the_report_zplay_opens_with(self):
        for f in (support.bundled("crusher.flc"), support.bundled("bounce.fli"), self.cut):
            for speed in (0, 10):
                with self.subTest(f, speed=speed):
                    r = subprocess.run([support.ZPLAY, "--info", "--speed", str(speed), f], capture_output=True,
                                       text=True, timeout=120)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    got = zindelo.info(f, speed=speed)
                    self.assertIn("\none pass ", got)
                    self.assertTrue(r.stdout.startswith(f + "\n" + got), "%s\nagainst\n%s" % (got, r.stdout))
        junk = os.path.join(self.dir, "junk.flc")
        with open(junk, "wb") as f:
            f.write(b"j" * 300)
        for bad, why in ((junk, "not a flicfile"), (os.path.join(self.dir, "none.flc"), "No such file")):
            with self.subTest(bad), self.assertRaises(zindelo.Error) as e:
                zindelo.info(bad)
            self.assertIn(why, str(e.exception))


if __name__ == "__main__":
    unittest.main()
