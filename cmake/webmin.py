#!/usr/bin/env python3
"""webmin.py SRC DST: the page's own script or style sheet without what only
its readers need: whole-line // comments and /* */ comments, indentation and
blank lines (every line stays a line, so no statement runs into another).
The page's files are written so that this is safe: no template strings, no
comment markers inside strings that begin a line."""
import re
import sys

src, dst = sys.argv[1], sys.argv[2]
text = open(src, encoding="utf-8").read()
if src.endswith(".css"):
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
out = []
for line in text.split("\n"):
    s = line.strip()
    if not s or s.startswith("//"):
        continue
    out.append(s)
data = "\n".join(out) + "\n"
try:
    if open(dst, encoding="utf-8").read() == data:
        sys.exit(0)
except OSError:
    pass
open(dst, "w", encoding="utf-8").write(data)
