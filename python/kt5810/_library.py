"""Finding and loading the driver, and binding every function of its header with ctypes."""
import ctypes
import os
import threading
from typing import List, Optional

from . import _bindings

# The IVI-C types on Linux: 32-bit handles, statuses, attribute IDs and integers, 16-bit booleans.
_SCALARS = {
    "ViSession": ctypes.c_uint32,
    "ViAttr": ctypes.c_uint32,
    "ViStatus": ctypes.c_int32,
    "ViInt16": ctypes.c_int16,
    "ViInt32": ctypes.c_int32,
    "ViInt64": ctypes.c_int64,
    "ViBoolean": ctypes.c_uint16,
    "ViReal64": ctypes.c_double,
    "ViByte": ctypes.c_ubyte,
    "ViChar": ctypes.c_char,
}


def ctype_of(c_type: str):
    """The ctypes type for a parameter type as the header writes it (`ViInt32*`, `const ViReal64[]`, ...).
    Strings and character areas are `c_char_p`: pass bytes, or a `ctypes.create_string_buffer`."""
    if c_type in ("ViConstString", "ViConstRsrc", "ViChar[]"):
        return ctypes.c_char_p
    base = c_type.replace("const", "").replace("[]", "").replace("*", "").strip()
    scalar = _SCALARS[base]
    return ctypes.POINTER(scalar) if c_type.endswith(("*", "[]")) else scalar


class DriverNotFoundError(OSError):
    """The driver library could not be loaded from any of the places the package looks."""


def driver_file_name() -> str:
    """`libmrvKT5810_64.so`, or `libmrvKT5810_32.so` for a 32-bit Python."""
    return "libmrvKT5810_%d.so" % (8 * ctypes.sizeof(ctypes.c_void_p))


def _candidates() -> List[str]:
    name = driver_file_name()
    here = os.path.dirname(os.path.abspath(__file__))
    places = [os.path.join(here, name)]
    try:
        from . import _location  # written by the install rule: the folder the driver was installed to

        places.append(os.path.join(_location.LIBRARY_DIR, name))
    except ImportError:
        pass
    places.append(name)  # the loader's search: LD_LIBRARY_PATH, the cache, the system folders
    return places


def load_driver(path: Optional[str] = None) -> ctypes.CDLL:
    """Loads the driver and declares every function: `path` if given, else $KT5810_DRIVER, else the driver
    installed beside the package, else the loader's search for `libmrvKT5810_64.so`. Raises
    DriverNotFoundError naming every place tried."""
    chosen = path or os.environ.get("KT5810_DRIVER")
    places = [chosen] if chosen else _candidates()
    tried = []
    for place in places:
        if os.sep in place and not os.path.exists(place):
            tried.append("%s (no such file)" % place)
            continue
        try:
            lib = ctypes.CDLL(place)
        except OSError as error:
            tried.append("%s (%s)" % (place, error))
            continue
        declare(lib)
        lib.kt5810_path = place
        return lib
    hint = ("KT5810_DRIVER=%s" % chosen) if chosen else "KT5810_DRIVER is not set"
    raise DriverNotFoundError(
        "the KT5810 driver could not be loaded (%s); tried:\n  %s\nSet KT5810_DRIVER to the driver's path "
        "(for a build tree, <tree>/lib/%s) or install it beside the package" % (hint, "\n  ".join(tried),
                                                                                driver_file_name()))


def declare(lib: ctypes.CDLL) -> None:
    """Sets argtypes and restype of every function of the header on `lib`."""
    for name, params in _bindings.FUNCTIONS:
        function = getattr(lib, name)
        function.argtypes = [ctype_of(c_type) for c_type, _ in params]
        function.restype = ctypes.c_int32


_lock = threading.Lock()
_driver: Optional[ctypes.CDLL] = None


def driver() -> ctypes.CDLL:
    """The driver of this process, loaded on first use."""
    global _driver
    with _lock:
        if _driver is None:
            _driver = load_driver()
        return _driver
