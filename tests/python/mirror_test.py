"""The module's ctypes copies of the C headers, checked against the headers.

Every ctypes.Structure the module declares and every integer constant at a
module's top level is found in the module's files (so a new one is seen),
then a small C program is generated from them, compiled with the system's cc
against the build's zindelo.h, zindelo_host.h and zindelo_export.h, and run:
it prints each record's size and alignment, each field's offset, size and
signedness, and each constant's value, which must equal what ctypes and the
module say.  A field the header lacks does not compile; a constant the
header lacks is reported by name.  The functions the module binds (each
one's restype and argtypes, as _bind sets them) are compared the same way
with the headers' prototypes, by a C++ program: the count of arguments, and
each argument's and result's size, signedness and whether it is a pointer.
The module's display constants (_DISPLAY_*, _SHOWING_*) are compared with
the display choice's one table too (library/displays.h): the value and the
showing bit of the choice of that name."""

import ast
import ctypes
import glob
import importlib
import os
import re
import shutil
import subprocess
import sys
import tempfile

import support

# The module as built (its files copied into the build tree), as imported.
MODULE_DIR = os.path.join(support.BUILD, "python", "zindelo")

# Each record of the module and the C struct it copies.
STRUCTS = {
    "_Settings": "zindelo_settings",
    "_Picture": "zindelo_picture",
    "_Playback": "zindelo_playback",
    "_PlaybackResult": "zindelo_playback_result",
    "_Result": "zindelo_export_result",
}

# Constants named otherwise than ZINDELO + their name.
CONSTANT_NAMES = {
    "_MAJOR": "ZINDELO_VERSION_MAJOR",
}

# Dictionaries of names to header values: the header's name of each key.
CONSTANT_TABLES = {
    "_TIMINGS": "ZINDELO_TIMING_%s",
}

# The module's own numbers, which no header defines, and why.
OWN = {
    "_STOPPED": "what the module's loaded hook returns when the host's code raised",
    "_MAX_PASSES": "the largest passes the module accepts (a Python int bound)",
}

# The numbers of python -m zindelo that are zplay's exit statuses.
ZPLAY_STATUSES = {
    "_USAGE_STATUS": "kUsageStatus",
    "_LIBRARY_STATUS": "kLibraryStatus",
    "_CANT_CREATE_STATUS": "kCaptureStatus",
}

INTEGER_TYPES = {ctypes.c_int8, ctypes.c_uint8, ctypes.c_int16, ctypes.c_uint16, ctypes.c_int32, ctypes.c_uint32,
                 ctypes.c_int64, ctypes.c_uint64, ctypes.c_int, ctypes.c_uint, ctypes.c_long, ctypes.c_ulong}


def is_structure(node):
    for base in node.bases:
        name = base.attr if isinstance(base, ast.Attribute) else getattr(base, "id", "")
        if name in ("Structure", "Union", "BigEndianStructure", "LittleEndianStructure"):
            return True
    return False


def constant_value(node):
    """The value of a constant expression of numbers (or a dict of them),
    else None."""
    try:
        value = eval(compile(ast.Expression(node), "<constant>", "eval"), {"__builtins__": {}})
    except Exception:
        return None
    if isinstance(value, bool):
        return None
    if isinstance(value, int):
        return value
    if isinstance(value, dict) and value and all(isinstance(v, int) for v in value.values()):
        return value
    return None


def declarations():
    """(module name, structure class names, {constant name: value}) for each
    file of the module."""
    found = []
    for path in sorted(glob.glob(os.path.join(MODULE_DIR, "*.py"))):
        base = os.path.splitext(os.path.basename(path))[0]
        module = "zindelo" if base == "__init__" else "zindelo." + base
        with open(path, encoding="utf-8") as f:
            tree = ast.parse(f.read(), path)
        structs, constants = [], {}
        for node in tree.body:
            if isinstance(node, ast.ClassDef) and is_structure(node):
                structs.append(node.name)
            if not isinstance(node, ast.Assign) or len(node.targets) != 1:
                continue
            target, value = node.targets[0], node.value
            pairs = [(target, value)]
            if isinstance(target, ast.Tuple) and isinstance(value, ast.Tuple) and len(target.elts) == len(value.elts):
                pairs = list(zip(target.elts, value.elts))
            for t, v in pairs:
                if isinstance(t, ast.Name) and re.fullmatch(r"_?[A-Z][A-Z0-9_]*", t.id):
                    c = constant_value(v)
                    if c is not None:
                        constants[t.id] = c
        found.append((module, structs, constants))
    return found


def zplay_constants():
    values = {}
    for path in glob.glob(os.path.join(support.SOURCE, "tools", "zplay", "*.cpp")):
        with open(path, encoding="utf-8") as f:
            for name, value in re.findall(r"constexpr int (k\w+) = (-?\d+);", f.read()):
                values[name] = int(value)
    return values


class _Recorded:
    """A stand-in for a loaded library: what _bind sets on each function."""

    def __init__(self):
        self.functions = {}

    def __getattr__(self, name):
        if name.startswith("__"):
            raise AttributeError(name)
        return self.functions.setdefault(name, _RecordedFunction())


class _RecordedFunction:
    restype, argtypes = None, None

    def __call__(self, *args):
        return 0


def bindings():
    """{function: (restype, argtypes)} as the module's _bind sets them, with
    no library loaded."""
    zindelo = importlib.import_module("zindelo")
    libs = {}
    saved = zindelo._load, zindelo._lib, zindelo._xlib
    zindelo._load = lambda name: libs.setdefault(name, _Recorded())
    zindelo._lib = zindelo._xlib = None
    try:
        zindelo._bind()
    finally:
        zindelo._load, zindelo._lib, zindelo._xlib = saved
    out = {}
    for lib in libs.values():
        for name, f in lib.functions.items():
            if f.argtypes is not None:
                out[name] = (f.restype, list(f.argtypes))
    return out


def describe(ctype):
    """(size, signed, pointer) of a ctypes type, or None for a type this
    check does not know."""
    if ctype in INTEGER_TYPES:
        return ctypes.sizeof(ctype), int(ctype(-1).value < 0), 0
    if ctype in (ctypes.c_char_p, ctypes.c_void_p) or (isinstance(ctype, type) and
                                                       issubclass(ctype, (ctypes._Pointer, ctypes._CFuncPtr))):
        return ctypes.sizeof(ctypes.c_void_p), 0, 1
    return None


CXX_PRELUDE = r"""#include <cstdio>
#include <tuple>
#include <type_traits>
#include <zindelo.h>
#include <zindelo_host.h>
#include <zindelo_export.h>
template <class F> struct Sig;
template <class R, class... A> struct Sig<R (*)(A...)> {
  using Ret = R;
  using Args = std::tuple<A...>;
};
template <class T> void Put(int i) {
  if constexpr (std::is_void_v<T>)
    std::printf("%d void\n", i);
  else
    std::printf("%d %zu %d %d\n", i, sizeof(T), int(std::is_signed_v<T>), int(std::is_pointer_v<T>));
}
int main() {
"""


def compile_and_run(compiler, std, includes, name, source):
    """SOURCE compiled as NAME by COMPILER (-std=STD, warnings as errors) in a
    scratch directory and run: (the lines it printed, "") or (None, the
    compiler's errors)."""
    d = tempfile.mkdtemp(prefix="zmirror_")
    try:
        src, exe = os.path.join(d, name), os.path.join(d, os.path.splitext(name)[0])
        with open(src, "w", encoding="utf-8") as f:
            f.write(source)
        r = subprocess.run([compiler, "-std=" + std, "-Wall", "-Werror"] + ["-I" + i for i in includes] + [src, "-o", exe],
                           capture_output=True, text=True)
        if r.returncode != 0:
            return None, r.stderr
        out = subprocess.run([exe], capture_output=True, text=True, check=True).stdout.split("\n")
        return [line for line in out if line], ""
    finally:
        shutil.rmtree(d)


def function_checks(cxx, includes, problems):
    """The module's bindings against the prototypes: how many parts were
    compared; what differs is appended to problems."""
    lines = []
    expected = []  # (label, ("count", n) or (size, signed, pointer))
    for name, (res, args) in sorted(bindings().items()):
        sig = "Sig<decltype(&%s)>" % name
        lines.append('  std::printf("%d %%zu\\n", std::tuple_size_v<%s::Args>);' % (len(expected), sig))
        expected.append(("%s: the count of arguments" % name, ("count", len(args))))
        if res is not None:
            want = describe(res)
            if want is None:
                problems.append("%s: result type %s unknown to this check" % (name, res))
            else:
                lines.append("  Put<%s::Ret>(%d);" % (sig, len(expected)))
                expected.append(("%s: the result" % name, want))
        for k, a in enumerate(args):
            want = describe(a)
            if want is None:
                problems.append("%s: argument %d's type %s unknown to this check" % (name, k + 1, a))
                continue
            lines.append("  if constexpr (%d < std::tuple_size_v<%s::Args>) Put<std::tuple_element_t<%d, %s::Args>>(%d);"
                         % (k, sig, k, sig, len(expected)))
            expected.append(("%s: argument %d" % (name, k + 1), want))
    out, errors = compile_and_run(cxx, "c++20", includes, "functions.cpp",
                                  CXX_PRELUDE + "\n".join(lines) + "\n  return 0;\n}\n")
    if out is None:
        problems.append("the module's bindings do not compile against the headers:\n" + errors)
        return 0
    for line in out:
        i, *got = line.split(" ")
        label, want = expected[int(i)]
        if want[0] == "count":
            if int(got[0]) != want[1]:
                problems.append("%s: the module says %d, the header %s" % (label, want[1], got[0]))
        elif got == ["void"]:
            problems.append("%s: the module expects a value, the header returns void" % label)
        else:
            for part, w, g in zip(("size", "signedness", "pointer"), want, got):
                if int(g) != w:
                    problems.append("%s: %s %d in the module, %s in the header" % (label, part, w, g))
    return len(expected)


def display_checks(displays, problems):
    """Each _DISPLAY_X of the module against the table's value of "x", each
    _SHOWING_X against its showing bit."""
    if not displays:
        problems.append("the display table (library/displays.h) has no choice")
    for module, _, constants in declarations():
        for name, value in constants.items():
            m = re.fullmatch(r"_(DISPLAY|SHOWING)_([A-Z]+)", name)
            if not m:
                continue
            row = displays.get(m.group(2).lower())
            if row is None:
                problems.append("%s.%s: no display choice %r in the table" % (module, name, m.group(2).lower()))
                continue
            want = row[0] if m.group(1) == "DISPLAY" else row[1]
            if value != want:
                problems.append("%s.%s: the module says %d, the display table %d" % (module, name, value, want))


def main():
    problems = []
    checks = []  # (label, C expression, expected value)
    for module, structs, constants in declarations():
        for name in structs:
            if name not in STRUCTS:
                problems.append("%s.%s: a structure with no C struct named in STRUCTS" % (module, name))
                continue
            cls = getattr(importlib.import_module(module), name)
            c = "struct " + STRUCTS[name]
            checks.append(("sizeof(%s)" % c, "sizeof(%s)" % c, ctypes.sizeof(cls)))
            checks.append(("_Alignof(%s)" % c, "_Alignof(%s)" % c, ctypes.alignment(cls)))
            for field in cls._fields_:
                fname, ftype = field[0], field[1]
                member = "((%s *)0)->%s" % (c, fname)
                descr = getattr(cls, fname)
                checks.append(("offsetof(%s, %s)" % (c, fname), "offsetof(%s, %s)" % (c, fname), descr.offset))
                checks.append(("sizeof %s.%s" % (c, fname), "sizeof(%s)" % member, descr.size))
                if ftype in INTEGER_TYPES:
                    signed = int(ftype(-1).value < 0)
                    checks.append(("signedness of %s.%s" % (c, fname), "(__typeof__(%s))-1 < 0" % member, signed))
        for name, value in constants.items():
            if name in OWN:
                continue
            if name in ZPLAY_STATUSES:
                statuses = zplay_constants()
                k = ZPLAY_STATUSES[name]
                if statuses.get(k) != value:
                    problems.append("%s.%s = %d, zplay's %s = %s" % (module, name, value, k, statuses.get(k)))
                continue
            if isinstance(value, dict):
                if name not in CONSTANT_TABLES:
                    problems.append("%s.%s: a table of numbers with no header names in CONSTANT_TABLES" % (module,
                                                                                                           name))
                    continue
                for key, v in value.items():
                    checks.append(("%s.%s[%r]" % (module, name, key), CONSTANT_TABLES[name] % key.upper(), v))
                continue
            macro = CONSTANT_NAMES.get(name, "ZINDELO" + name if name.startswith("_") else "ZINDELO_" + name)
            checks.append(("%s.%s" % (module, name), macro, value))

    lines = ["#include <stddef.h>", "#include <stdio.h>", "#include <zindelo.h>", "#include <zindelo_host.h>",
             "#include <zindelo_export.h>", "#include <displays.h>",
             "#define ROW(name, value, machine, showing, option) "
             "printf(\"display %s %d %d\\n\", name, (int)(value), (int)(showing));",
             "int main(void) {", "  ZINDELO_DISPLAYS(ROW)"]
    for i, (label, expr, _) in enumerate(checks):
        if re.fullmatch(r"ZINDELO_\w+", expr):
            lines += ["#ifdef %s" % expr, '  printf("%d %%lld\\n", (long long)(%s));' % (i, expr), "#else",
                      '  printf("%d missing\\n");' % i, "#endif"]
        else:
            lines.append('  printf("%d %%lld\\n", (long long)(%s));' % (i, expr))
    lines += ["  return 0;", "}"]

    cc = shutil.which("cc")
    if not cc:
        print("SKIP: no C compiler (cc) on PATH")
        return 77
    includes = [os.path.join(support.BUILD, "include", "library"), os.path.join(support.SOURCE, "library"),
                os.path.join(support.SOURCE, "export")]
    out, errors = compile_and_run(cc, "c11", includes, "mirror.c", "\n".join(lines) + "\n")
    if out is None:
        print("FAIL: the module's declarations do not compile against the headers:\n" + errors)
        return 1
    displays = {}
    for line in out:
        if line.startswith("display "):
            _, name, value, showing = line.split()
            displays[name] = (int(value), int(showing))
            continue
        i, got = line.split(" ", 1)
        label, expr, want = checks[int(i)]
        if got == "missing":
            problems.append("%s: no %s in the headers" % (label, expr))
        elif int(got) != want:
            problems.append("%s: the module says %d, the header %s" % (label, want, got))
    display_checks(displays, problems)
    cxx = shutil.which("c++")
    if not cxx:
        print("SKIP: no C++ compiler (c++) on PATH")
        return 77
    functions = function_checks(cxx, includes, problems)
    for p in problems:
        print("FAIL:", p)
    print("%d values and %d parts of function signatures compared with the headers, %d differ" %
          (len(checks), functions, len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
