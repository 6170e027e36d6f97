"""`python -m kt5810`: what kt5810-info prints (the driver, the IVI engine and VISA this machine gives a
program, the configuration store, the resources), then the Python package's own findings. Arguments go to
kt5810-info (`python -m kt5810 --find`)."""
import os
import subprocess
import sys
from typing import List

from . import __version__
from ._library import driver
from .emulator import find_program
from .errors import Error
from .runner import runner


def main(argv: List[str]) -> int:
    try:
        info = find_program("kt5810-info")
    except Error as missing:
        print(missing, file=sys.stderr)
        status = 1
    else:
        sys.stdout.flush()
        status = subprocess.call([info] + argv)
    package = os.path.dirname(os.path.abspath(__file__))
    print("%-16s%s  (version %s)" % ("Python package", package, __version__))
    for label, load in (("Python driver", driver), ("Python runner", runner)):
        try:
            print("%-16s%s" % (label, getattr(load(), "kt5810_path", "")))
        except Error as failure:
            print("%-16s%s" % (label, str(failure).splitlines()[0]))
            status = status or 1
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
