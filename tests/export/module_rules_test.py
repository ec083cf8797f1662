#!/usr/bin/env python3
"""The Python module's rules for a caller that can get them wrong: values
ctypes would cut are refused before anything is set up; two threads'
playbacks take turns and give each the file it asked for; Ctrl+C during
pictures(), export() and play() stops the playback and reaches the caller;
the same export twice in one process is the same file.

    module_rules_test.py BUILD_DIR [ROUNDS]"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest

build = sys.argv.pop(1)
ROUNDS = int(sys.argv.pop(1)) if len(sys.argv) > 1 and sys.argv[1].isdigit() else 300
MODULE_DIR = os.environ.get("Z_MODULE_DIR", os.path.join(build, "python"))
sys.path.insert(0, MODULE_DIR)
import zindelo  # noqa: E402

SHARE = os.path.join(build, "share")
CRUSHER = os.path.join(SHARE, "crusher.flc")
BOUNCE = os.path.join(SHARE, "bounce.fli")


class Values(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="zrules_")

    def tearDown(self):
        shutil.rmtree(self.dir)

    def test_refused_before_anything_is_set_up(self):
        out = os.path.join(self.dir, "x.gif")
        cases = [
            ("passes=2**32", lambda: list(zindelo.pictures(CRUSHER, passes=2**32)), ValueError),
            ("passes=2**31", lambda: list(zindelo.pictures(CRUSHER, passes=2**31)), ValueError),
            ("passes=-1", lambda: list(zindelo.pictures(CRUSHER, passes=-1)), ValueError),
            ("passes=0", lambda: list(zindelo.pictures(CRUSHER, passes=0)), ValueError),
            ("passes=1.5", lambda: list(zindelo.pictures(CRUSHER, passes=1.5)), TypeError),
            ("passes='2'", lambda: zindelo.export(CRUSHER, out, passes="2"), TypeError),
            ("speed=2**70", lambda: list(zindelo.pictures(CRUSHER, speed=2**70)), ValueError),
            ("speed=-1", lambda: zindelo.export(CRUSHER, out, speed=-1), ValueError),
            ("speed=65536", lambda: zindelo.export(CRUSHER, out, speed=65536), ValueError),
            ("loop=2**32+3", lambda: zindelo.export(CRUSHER, out, loop=2**32 + 3), ValueError),
            ("loop=-1", lambda: zindelo.export(CRUSHER, out, loop=-1), ValueError),
            ("loop=1.0", lambda: zindelo.export(CRUSHER, out, loop=1.0), TypeError),
            ("out with NUL", lambda: zindelo.export(CRUSHER, os.path.join(self.dir, "ok.gif\0evil.webp")),
             ValueError),
            ("path with NUL", lambda: list(zindelo.pictures(CRUSHER + "\0x")), ValueError),
            ("path None", lambda: list(zindelo.pictures(None)), TypeError),
        ]
        for what, call, error in cases:
            with self.subTest(what), self.assertRaises(error):
                call()
        self.assertEqual(os.listdir(self.dir), [])
        # Nothing was left registered or open: the next playback is whole.
        self.assertEqual(len(list(zindelo.pictures(CRUSHER))), 63)
        self.assertEqual(zindelo.export(CRUSHER, out)["frames"], 63)

    def test_the_largest_values_taken(self):
        got = zindelo.pictures(CRUSHER, passes=2**31 - 1, speed=65535)
        first = next(got)
        self.assertEqual(len(first.pixels), 320 * 200)
        got.close()  # the playback of 2^31-1 passes is stopped, not run out
        r = zindelo.export(CRUSHER, os.path.join(self.dir, "l.gif"), loop=65535)
        self.assertEqual(r["frames"], 63)


class Threads(unittest.TestCase):
    """Each thread exports its own file to its own name, ROUNDS times: every
    export equal to the one made alone first, or refused with an exception."""

    def test_two_threads_exporting(self):
        d = tempfile.mkdtemp(prefix="zthreads_")
        self.addCleanup(shutil.rmtree, d)
        jobs = [(CRUSHER, os.path.join(d, "c.gif")), (BOUNCE, os.path.join(d, "b.webp"))]
        want = {}
        for f, out in jobs:
            zindelo.export(f, out)
            with open(out, "rb") as o:
                want[out] = o.read()
        wrong, refused = [], []

        def exports(f, out):
            for i in range(ROUNDS):
                try:
                    zindelo.export(f, out)
                except zindelo.Error as e:
                    refused.append(str(e))
                    continue
                with open(out, "rb") as o:
                    if o.read() != want[out]:
                        wrong.append((out, i))

        threads = [threading.Thread(target=exports, args=job) for job in jobs]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        print("%d exports on 2 threads: %d wrong, %d refused" % (2 * ROUNDS, len(wrong), len(refused)))
        self.assertEqual(wrong, [])


# The child of each Ctrl+C case: SIGINT to itself once the playback runs,
# then what the caller saw, as one JSON line.
CHILD = r"""
import json, os, signal, sys, threading, time
sys.path.insert(0, sys.argv[1])
import zindelo
call, flic, out, delay = sys.argv[2], sys.argv[3], sys.argv[4], float(sys.argv[5])
seen = {"interrupted": False, "yielded": 0}
def sigint_later(delay):
    time.sleep(delay)
    seen["sent"] = time.monotonic()
    os.kill(os.getpid(), signal.SIGINT)
try:
    if call == "pictures":
        for p in zindelo.pictures(flic, passes=700):
            seen["yielded"] += 1
            if seen["yielded"] == 100:
                threading.Thread(target=sigint_later, args=(0.2,)).start()
    else:
        threading.Thread(target=sigint_later, args=(delay,)).start()
        if call == "export":
            zindelo.export(flic, out, passes=700)
        else:
            zindelo.play(flic, passes=700)
except KeyboardInterrupt:
    seen["interrupted"] = True
    seen["ms"] = round((time.monotonic() - seen["sent"]) * 1000, 1)
seen["after"] = True  # the line after the call runs
seen["out_exists"] = os.path.exists(out)
if call != "play":
    seen["next"] = len(list(zindelo.pictures(flic)))  # the module still whole
print(json.dumps(seen))
"""


class CtrlC(unittest.TestCase):
    def run_child(self, call, clock, delay=0.5):
        d = tempfile.mkdtemp(prefix="zctrlc_")
        self.addCleanup(shutil.rmtree, d)
        out = os.path.join(d, "o.gif")
        env = dict(os.environ, VPC_DISPLAY="none", VPC_CLOCK=clock, VPC_KEYS="none")
        p = subprocess.run([sys.executable, "-c", CHILD, MODULE_DIR, call, CRUSHER, out, str(delay)], env=env,
                           stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
        self.assertEqual(p.returncode, 0, p.stderr)
        seen = json.loads(p.stdout.strip().splitlines()[-1])
        print("Ctrl+C in %s: KeyboardInterrupt %.1f ms after SIGINT" % (call, seen.get("ms", -1)))
        self.assertTrue(seen["interrupted"], seen)
        self.assertTrue(seen["after"])
        self.assertFalse(seen["out_exists"], "an interrupted export left OUT")
        return seen

    def test_pictures(self):
        seen = self.run_child("pictures", "simulated")
        # What was yielded stays yielded; the 300 passes did not run out.
        self.assertGreaterEqual(seen["yielded"], 100)
        self.assertLess(seen["yielded"], 700 * 63)
        self.assertEqual(seen["next"], 63)

    def test_export(self):
        seen = self.run_child("export", "simulated")
        self.assertEqual(seen["next"], 63)

    def test_play(self):
        self.run_child("play", "real")

    def test_at_any_moment(self):
        # Before the playback begins, while the file loads, as it starts:
        # wherever the KeyboardInterrupt lands, the playback does not go on.
        for delay in (0.0, 0.002, 0.005, 0.01, 0.02, 0.03):
            with self.subTest(call="export", delay=delay):
                seen = self.run_child("export", "simulated", delay)
                self.assertEqual(seen["next"], 63)
            with self.subTest(call="play", delay=delay):
                self.run_child("play", "real", delay)


class SameExport(unittest.TestCase):
    def test_a_hundred_exports_of_one_file_are_one_file(self):
        d = tempfile.mkdtemp(prefix="zsame_")
        self.addCleanup(shutil.rmtree, d)
        for f, ext in ((CRUSHER, "gif"), (CRUSHER, "webp"), (BOUNCE, "webp")):
            files = set()
            for i in range(100):
                out = os.path.join(d, "s." + ext)
                zindelo.export(f, out)
                with open(out, "rb") as o:
                    files.add(o.read())
            self.assertEqual(len(files), 1, "%s as .%s: %d different files in 100 exports" % (f, ext, len(files)))


if __name__ == "__main__":
    unittest.main(verbosity=2)
