#!/usr/bin/env python3
"""The README's Python example ends on Ctrl+C while it plays.

python_ctrl_c.py PLAY_PY LIBRARY FILE: starts the example with nothing shown
and the real clock (it would play until a key), sends SIGINT once it plays,
and expects it to end by that signal within 10 s."""
import os
import signal
import subprocess
import sys

play, library, flic = sys.argv[1:4]
env = dict(os.environ, VPC_DISPLAY="none", VPC_CLOCK="real", VPC_KEYS="none")
p = subprocess.Popen([sys.executable, play, "--library", library, flic], env=env, stdin=subprocess.DEVNULL,
                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
line = p.stdout.readline()
if "frames; any key ends" not in line:
    p.kill()
    sys.exit(f"the example did not start playing: {line!r} {p.stderr.read()!r}")
p.send_signal(signal.SIGINT)
try:
    p.wait(timeout=10)
except subprocess.TimeoutExpired:
    p.kill()
    p.wait()
    sys.exit("Ctrl+C (SIGINT) did not end the example within 10 s")
if p.returncode != -signal.SIGINT:
    sys.exit(f"ended with {p.returncode}, not by SIGINT: {p.stderr.read()!r}")
