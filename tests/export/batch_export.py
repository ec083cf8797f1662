#!/usr/bin/env python3
"""zplay --export DIR/ FILE... over the samples folder, two bundled files and
two files no player takes (not a FLIC, and none at all),
against the same files exported one at a time: one output per file that
exports alone (DIR/NAME.gif, the same bytes), nothing for a file refused,
one line for each file and a last one that names every file not written,
and the worst status of them.  Then the same again: every output exists, so
each is refused and left as it is (status 73), and with --overwrite each is
replaced and nothing else in DIR is touched.

    batch_export.py ZPLAY SAMPLES_DIR BUNDLED_DIR
Exit 77 (skipped) without the samples folder."""

import os
import shutil
import subprocess
import sys
import tempfile

zplay, samples, bundled = sys.argv[1:4]
if not os.path.isdir(samples):
    print("%s is not there; skipped" % samples)
    sys.exit(77)
failures = []


def fail(msg):
    failures.append(msg)
    print("FAIL " + msg)


def run(args):
    return subprocess.run(args, stdin=subprocess.DEVNULL, capture_output=True, text=True)


files = sorted(os.path.join(samples, f) for f in os.listdir(samples)
               if os.path.isfile(os.path.join(samples, f)) and os.path.splitext(f)[1].lower() in (".fli", ".flc"))
files += [os.path.join(bundled, f) for f in ("bounce.fli", "tower400.flc")]
stem = lambda f: os.path.splitext(os.path.basename(f))[0]

scratch = tempfile.mkdtemp(prefix="export_batch_")
try:
    # Files refused whatever the player reads: not a FLIC, and none at all.
    junk = os.path.join(scratch, "junk.flc")
    with open(junk, "wb") as j:
        j.write(b"not a flic" * 40)
    files += [junk, os.path.join(scratch, "missing.fli")]
    # One at a time: what each gives alone.
    alone = {}
    for f in files:
        out = os.path.join(scratch, "alone_" + stem(f) + ".webp")
        r = run([zplay, "--timing", "frames", "--export", out, f])
        alone[f] = (r.returncode, open(out, "rb").read() if r.returncode == 0 else None)
        if r.returncode != 0 and os.path.exists(out):
            fail("%s: refused alone (%d) and still wrote %s" % (f, r.returncode, out))
    played = [f for f in files if alone[f][0] == 0]
    refused = [f for f in files if alone[f][0] != 0]
    if not played or not refused:
        fail("the samples should hold files that export and files refused: %d and %d" % (len(played), len(refused)))
    worst = max(code for code, _ in alone.values())

    out_dir = os.path.join(scratch, "out") + "/"
    os.mkdir(out_dir)
    with open(os.path.join(out_dir, "keep.txt"), "w") as k:
        k.write("not ours")
    r = run([zplay, "--timing", "frames", "--format", "webp", "--export", out_dir] + files)
    if r.returncode != worst:
        fail("batch: status %d, the worst alone is %d" % (r.returncode, worst))
    written = sorted(n for n in os.listdir(out_dir) if n != "keep.txt")
    if written != sorted(stem(f) + ".webp" for f in played):
        fail("batch wrote %s, alone %s" % (written, sorted(stem(f) + ".webp" for f in played)))
    for f in played:
        path = os.path.join(out_dir, stem(f) + ".webp")
        if os.path.exists(path) and open(path, "rb").read() != alone[f][1]:
            fail("%s: the batch's file is not the one written alone" % f)
    lines = r.stdout.splitlines() + r.stderr.splitlines()
    summary = [line for line in lines if "files exported to" in line]
    if len(summary) != 1:
        fail("not one closing line: %s" % lines)
    last = summary[0] if summary else ""
    for f in files:
        if not any(line != last and (f in line or os.path.join(out_dir, stem(f)) in line) for line in lines):
            fail("%s: no line of its own in %s" % (f, lines))
    if "%d of %d files" % (len(played), len(files)) not in last:
        fail("the last line does not count the files: %r" % last)
    for f in refused:
        if f not in last:
            fail("the last line does not name %s: %r" % (f, last))
    for f in played:
        if f + " (" in last:
            fail("the last line names %s, which was written: %r" % (f, last))

    # Again: every output exists.
    before = {n: os.stat(os.path.join(out_dir, n)).st_ino for n in os.listdir(out_dir)}
    r = run([zplay, "--timing", "frames", "--format", "webp", "--export", out_dir] + played)
    if r.returncode != 73:
        fail("batch over existing outputs: status %d, not 73" % r.returncode)
    if "File exists" not in r.stderr or "--overwrite" not in r.stderr:
        fail("an existing output is refused without saying so: %r" % r.stderr)
    after = {n: os.stat(os.path.join(out_dir, n)).st_ino for n in os.listdir(out_dir)}
    if after != before:
        fail("refused, yet the directory changed: %s -> %s" % (before, after))
    r = run([zplay, "--timing", "frames", "--format", "webp", "--overwrite", "--export", out_dir] + played)
    if r.returncode != 0:
        fail("batch with --overwrite: status %d: %s" % (r.returncode, r.stderr))
    if sorted(os.listdir(out_dir)) != sorted(before):
        fail("--overwrite changed the names in the directory: %s" % sorted(os.listdir(out_dir)))
    if open(os.path.join(out_dir, "keep.txt")).read() != "not ours":
        fail("--overwrite touched another file")
    for f in played:
        path = os.path.join(out_dir, stem(f) + ".webp")
        # A new file under the old name, the same pictures.
        if os.stat(path).st_ino == before[stem(f) + ".webp"] or open(path, "rb").read() != alone[f][1]:
            fail("%s: not replaced by the new export" % path)
    print("%d files: %d written, %d refused (worst status %d)" % (len(files), len(played), len(refused), worst))
finally:
    shutil.rmtree(scratch)
sys.exit(1 if failures else 0)
