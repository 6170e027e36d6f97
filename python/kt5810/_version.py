"""The package's version, which is the CMake project's: from _project_version.py, which the install rule and
setup.py write, or, in the source tree, from the project() line of the CMakeLists.txt two folders up."""
import os
import re


def project_version() -> str:
    """The installed _project_version.py's VERSION, else the source tree's project() line."""
    # Run as a file of its own (setup.py's runpy) it has no package, and the source tree's line is the one.
    if __package__:
        try:
            from ._project_version import VERSION  # type: ignore[import]  # written by an install

            return str(VERSION)
        except ImportError:
            pass
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "CMakeLists.txt")
    try:
        with open(path, encoding="utf-8") as f:
            match = re.search(r"^project\(kt5810 VERSION ([0-9][0-9.]*)", f.read(), re.MULTILINE)
    except OSError as error:
        raise RuntimeError("kt5810: no version: neither an installed _project_version.py nor the project's "
                           "CMakeLists.txt (%s)" % error) from None
    if match is None:
        raise RuntimeError("kt5810: no project(kt5810 VERSION ...) line in " + path)
    return match.group(1)


__version__ = project_version()
