"""A call of the module in a fresh interpreter, for the other kind of work.

The library runs one machine per process, set up once: for taking pictures
(nothing shown, simulated time) or for playing (a window or the terminal),
and it cannot be set up again once it has worked.  A process that has done
one kind and asks for the other gets it from a child interpreter that loads
the same module and library: its standard input, output and error are this
process's (the terminal it plays in, the keys), and what it returns or
raises comes back through a pipe.
"""

import os
import pickle
import subprocess
import sys
from typing import Any, Dict, Tuple

_CHILD = r"""
import os, pickle, sys
out = os.fdopen(int(sys.argv[1]), "wb")
name, args, kwargs = pickle.loads(bytes.fromhex(sys.argv[2]))
import zindelo
try:
    r = getattr(zindelo, name)(*args, **kwargs)
    if name == "pictures":
        r = [(p.width, p.height, p.pixels, p.palette_bytes, p.duration_ms, p.index) for p in r]
    pickle.dump(("ok", r), out)
except zindelo.Error as e:
    pickle.dump(("error", (e.code, str(e))), out)
except KeyboardInterrupt:
    pickle.dump(("interrupt", None), out)
except Exception as e:
    pickle.dump(("raise", (type(e).__name__, str(e))), out)
out.close()
"""


def call(name: str, args: Tuple[Any, ...], kwargs: Dict[str, Any]) -> Any:
    """zindelo.<name>(*args, **kwargs) in a child interpreter: its value, or
    what it raised (zindelo.Error, ValueError, KeyboardInterrupt, ...)."""
    from . import Error
    here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    env = dict(os.environ)
    env["PYTHONPATH"] = here + (os.pathsep + env["PYTHONPATH"] if env.get("PYTHONPATH") else "")
    r, w = os.pipe()
    try:
        child = subprocess.Popen([sys.executable, "-c", _CHILD, str(w), pickle.dumps((name, args, kwargs)).hex()],
                                 pass_fds=(w,), env=env)
    except OSError as e:
        os.close(r)
        os.close(w)
        raise Error(0, "cannot start a second interpreter for %s(): %s" % (name, e)) from None
    os.close(w)
    with os.fdopen(r, "rb") as f:
        data = f.read()
    status = child.wait()
    if not data:
        raise Error(0, "%s() in a second interpreter ended with status %d and no answer" % (name, status))
    kind, value = pickle.loads(data)
    if kind == "ok":
        return value
    if kind == "error":
        raise Error(*value)
    if kind == "interrupt":
        raise KeyboardInterrupt
    exc = {"ValueError": ValueError, "TypeError": TypeError}.get(value[0], RuntimeError)
    raise exc(value[1])
