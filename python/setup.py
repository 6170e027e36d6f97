# Installs the package with the setuptools the system ships: `pip install ./python` needs no network,
# because without a pyproject.toml pip builds it with the setuptools already installed instead of
# fetching one into an isolated build environment. The version is the CMake project's (kt5810/_version.py
# reads it); the built package gets it as kt5810/_project_version.py, as CMake's install rule writes it.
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


setup(
    name="kt5810",
    version=version,
    description="The Morvale KT5810 battery test system from Python, over its IVI-C driver",
    long_description=open(os.path.join(here, "README.md"), encoding="utf-8").read(),
    long_description_content_type="text/markdown",
    packages=["kt5810"],
    python_requires=">=3.8",
    cmdclass={"build_py": BuildWithVersion},
)
