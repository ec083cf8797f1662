"""zplay's symbol tables (the function pointers it binds with dlsym, typed by
hand) checked against the headers' declarations.

Each field of zplay's Api and ExportApi is matched to the symbol it is bound
to (the name tables and the Bind calls of zplay.cpp), and a generated C++
file asserts that the field's type is exactly the type of that function as
zindelo.h, zindelo_host.h and zindelo_export.h declare it; it is compiled
with the system's c++.  A field bound to no symbol fails, and so does an
export whose place in the by-name table is not its ordinal in the library's
table.

    symbols_test.py SOURCE BUILD [CXX]"""

import os
import re
import shutil
import subprocess
import sys
import tempfile


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def fields(text, struct):
    """{field: (return type, arguments)} of `struct NAME { ... };`."""
    m = re.search(r"^struct %s \{\n(.*?)^\};" % struct, text, re.S | re.M)
    if not m:
        return None
    out = {}
    for line in m.group(1).splitlines():
        f = re.match(r"\s*(.+?)\s*\(\*(\w+)\)\((.*)\) = nullptr;", line)
        if f:
            out[f.group(2)] = (f.group(1), f.group(3))
    return out


def main(source, build, cxx=None):
    zplay = read(os.path.join(source, "tools", "zplay", "zplay.cpp"))
    problems = []
    structs = {}
    for name in ("Api", "ExportApi"):
        structs[name] = fields(zplay, name)
        if not structs[name]:
            problems.append("no struct %s of function pointers in zplay.cpp" % name)
    bound = {}  # field -> symbol
    for symbol, field in re.findall(r'\{"(\w+)", reinterpret_cast<void\*\*>\(&\w+\.(\w+)\)\}', zplay):
        bound[field] = symbol
    for field, symbol in re.findall(r'\w+\.(\w+) = reinterpret_cast<[^;]*>\(dlsym\(\w+, "(\w+)"\)\)', zplay):
        bound[field] = symbol
    names = re.search(r"kNames\[\] = \{([^}]*)\}", zplay)
    by_name = re.findall(r'"(\w+)"', names.group(1)) if names else []
    if not by_name:
        problems.append("no kNames table of the exports in zplay.cpp")
    for field, k in re.findall(r"Bind\(\w+\.(\w+), entries\[(\d+)\]\)", zplay):
        if int(k) < len(by_name):
            bound[field] = by_name[int(k)]

    # The by-name table stands for ordinals 1, 2, ...: the library's table
    # must give each name that ordinal.
    ordinals = {n: int(o) for o, n in re.findall(r'\{(\d+), "(\w+)"', read(os.path.join(source, "library",
                                                                                          "zindelo.cpp")))}
    for k, n in enumerate(by_name):
        if ordinals.get(n) != k + 1:
            problems.append("zplay binds ordinal %d as %s, the library's table gives %s ordinal %s" %
                            (k + 1, n, n, ordinals.get(n)))

    asserts = []
    for struct, table in structs.items():
        for field, (ret, args) in (table or {}).items():
            if field not in bound:
                problems.append("%s::%s is bound to no symbol zplay.cpp names" % (struct, field))
                continue
            symbol = bound[field]
            asserts.append('static_assert(std::is_same_v<%s (*)(%s), decltype(&%s)>, "%s::%s is not %s as declared");' %
                           (ret, args, symbol, struct, field, symbol))
    if not asserts:
        problems.append("no function pointer of zplay's tables found")

    cxx = cxx or shutil.which("c++")
    if not cxx:
        print("SKIP: no C++ compiler (c++) on PATH")
        return 77
    d = tempfile.mkdtemp(prefix="zsymbols_")
    try:
        src = os.path.join(d, "symbols.cpp")
        with open(src, "w", encoding="utf-8") as f:
            f.write("#include <cstdint>\n#include <type_traits>\n#include \"export/zindelo_export.h\"\n"
                    "#include \"library/zindelo.h\"\n#include \"library/zindelo_host.h\"\n" + "\n".join(asserts) + "\n")
        r = subprocess.run([cxx, "-std=c++20", "-fsyntax-only", "-I" + source, "-I" + os.path.join(source, "library"),
                            "-I" + os.path.join(build, "include"), src], capture_output=True, text=True)
        if r.returncode != 0:
            problems += [line for line in r.stderr.splitlines() if "static assertion failed" in line or "error" in line]
    finally:
        shutil.rmtree(d)
    for p in problems:
        print("FAIL:", p)
    print("%d function pointers of zplay checked against the headers" % len(asserts))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:4]))
