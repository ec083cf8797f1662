"""The version comes from the project's one statement of it, project() in
the top CMakeLists.txt, and goes into the module as zindelo/_version.py."""
import os
import re

from setuptools import setup
from setuptools.command.build_py import build_py

HERE = os.path.dirname(os.path.abspath(__file__))


def version():
    with open(os.path.join(HERE, "..", "CMakeLists.txt"), encoding="utf-8") as f:
        m = re.search(r"project\(zindelo VERSION ([0-9]+\.[0-9]+\.[0-9]+)", f.read())
    if not m:
        raise RuntimeError("no project(zindelo VERSION x.y.z) in ../CMakeLists.txt")
    return m.group(1)


class BuildPy(build_py):
    def run(self):
        super().run()
        with open(os.path.join(self.build_lib, "zindelo", "_version.py"), "w", encoding="utf-8") as f:
            f.write('VERSION = "%s"\n' % version())


setup(version=version(), cmdclass={"build_py": BuildPy})
