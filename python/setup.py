# The build step pyproject.toml leaves to code: the version, which is the CMake project's (kt5810/_version.py
# reads it from the CMakeLists.txt above this folder), written into the built package as
# kt5810/_project_version.py, as CMake's install rule writes it.
import os
import runpy

from setuptools import setup
from setuptools.command.build_py import build_py

here = os.path.dirname(os.path.abspath(__file__))
version = runpy.run_path(os.path.join(here, "kt5810", "_version.py"))["__version__"]


class BuildWithVersion(build_py):
    def run(self):
        super().run()
        if not self.dry_run:
            path = os.path.join(self.build_lib, "kt5810", "_project_version.py")
            with open(path, "w", encoding="utf-8") as f:
                f.write('"""Written by setup.py: the version of the project the package was built from."""\n')
                f.write('VERSION = "%s"\n' % version)


setup(version=version, cmdclass={"build_py": BuildWithVersion})
