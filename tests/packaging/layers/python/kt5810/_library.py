"""A package that reaches into a build tree and the sources instead of loading its libraries by name."""
import ctypes
import sys

sys.path.insert(0, "../build/python")
HEADER = "../../driver/include/mrvKT5810.h"
NAME = "libmrvKT5810_64.so"
lib = ctypes.CDLL("/opt/kt5810/lib/libmrvKT5810_64.so")
