"""Finding and loading the driver, and binding every function of its header with ctypes."""
import ctypes
import os
import threading
from typing import Any, Callable, List, Optional

from . import _bindings
from .errors import LibraryNotFoundError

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


def ctype_of(c_type: str) -> Any:
    """The ctypes type for a parameter type as the header writes it (`ViInt32*`, `const ViReal64[]`, ...).
    Strings and character areas are `c_char_p`: pass bytes, or a `ctypes.create_string_buffer`."""
    if c_type in ("ViConstString", "ViConstRsrc", "ViChar[]"):
        return ctypes.c_char_p
    base = c_type.replace("const", "").replace("[]", "").replace("*", "").strip()
    scalar = _SCALARS[base]
    return ctypes.POINTER(scalar) if c_type.endswith(("*", "[]")) else scalar


class DriverNotFoundError(LibraryNotFoundError):
    """The driver library could not be loaded from any of the places the package looks."""


def driver_file_name() -> str:
    """`libmrvKT5810_64.so`, or `libmrvKT5810_32.so` for a 32-bit Python."""
    return "libmrvKT5810_%d.so" % (8 * ctypes.sizeof(ctypes.c_void_p))


def installed_library_dir() -> Optional[str]:
    """The folder the driver was installed to, as the install rule recorded it in kt5810/_location.py
    (None in the source tree)."""
    try:
        from . import _location  # written by the install rule
    except ImportError:
        return None
    return str(getattr(_location, "LIBRARY_DIR"))


def _installed_folders() -> List[str]:
    """The package's own folder, then the library folder the install rule recorded beside it."""
    folders = [os.path.dirname(os.path.abspath(__file__))]
    recorded = installed_library_dir()
    if recorded:
        folders.append(recorded)
    return folders


def load_library(what: str, variable: str, name: str, folders: List[str], error: type,
                 path: Optional[str] = None) -> ctypes.CDLL:
    """Loads `what` from `path` if given, else $`variable` if set, else the first of `folders` holding
    `name`, else the loader's search for `name` and then for its run-time name `name`.1 (a system with the
    library's package but not its development package has only that). Raises `error` naming every place
    tried and what to set."""
    chosen = path or os.environ.get(variable)
    places = [chosen] if chosen else [os.path.join(folder, name) for folder in folders] + [name, name + ".1"]
    tried = []
    for place in places:
        if os.sep in place and not os.path.exists(place):
            tried.append("%s (no such file)" % place)
            continue
        try:
            lib = ctypes.CDLL(place)
        except OSError as failure:
            tried.append("%s (%s)" % (place, failure))
            continue
        setattr(lib, "kt5810_path", place)
        return lib
    hint = ("%s=%s" % (variable, chosen)) if chosen else "%s is not set" % variable
    raise error(0, "", "the %s could not be loaded (%s); tried:\n  %s\nSet %s to the %s's path (for a build tree, "
                "<tree>/lib/%s) or install it beside the package" % (what, hint, "\n  ".join(tried), variable,
                                                                      what.split()[-1], name))


def load_driver(path: Optional[str] = None) -> ctypes.CDLL:
    """Loads the driver and declares every function: `path` if given, else $KT5810_DRIVER, else the driver
    installed beside the package, else the loader's search for `libmrvKT5810_64.so`. Raises
    DriverNotFoundError naming every place tried."""
    lib = load_library("KT5810 driver", "KT5810_DRIVER", driver_file_name(), _installed_folders(),
                       DriverNotFoundError, path)
    declare(lib)
    return lib


def declare(lib: ctypes.CDLL) -> None:
    """Sets argtypes and restype of every function of the header on `lib`."""
    for name, params in _bindings.FUNCTIONS:
        function = getattr(lib, name)
        function.argtypes = [ctype_of(c_type) for c_type, _ in params]
        function.restype = ctypes.c_int32
    for alias, name in _bindings.FUNCTION_ALIASES.items():
        setattr(lib, alias, getattr(lib, name))


def loaded_once(load: Callable[[], ctypes.CDLL]) -> Callable[[], ctypes.CDLL]:
    """A function giving the library `load` returns, loaded on its first call and kept for the process."""
    lock = threading.Lock()
    kept: List[ctypes.CDLL] = []

    def library() -> ctypes.CDLL:
        with lock:
            if not kept:
                kept.append(load())
            return kept[0]

    return library


#: the driver of this process, loaded on first use
driver = loaded_once(load_driver)


def engine_places(driver_path: str) -> List[str]:
    """Where the driver looks for the IVI engine: $IVI_ENGINE_LIBRARY if set, else libniivi.so and then
    libivi.so, by the loader's search and then in the driver's own folder."""
    chosen = os.environ.get("IVI_ENGINE_LIBRARY")
    if chosen:
        return [chosen]
    folder = os.path.dirname(os.path.abspath(driver_path))
    names = ["libniivi.so", "libivi.so"]
    return names + [os.path.join(folder, name) for name in names]


def engine_not_found(driver_path: str) -> str:
    """Why no engine loads: each place the driver tries, with the loader's reason."""
    tried = []
    for place in engine_places(driver_path):
        if os.sep in place and not os.path.exists(place):
            tried.append("%s (no such file)" % place)
            continue
        try:
            ctypes.CDLL(place)
            tried.append("%s (loads, but is not an IVI engine the driver can use)" % place)
        except OSError as failure:
            tried.append("%s (%s)" % (place, failure))
    hint = "IVI_ENGINE_LIBRARY=%s" % os.environ["IVI_ENGINE_LIBRARY"] if os.environ.get(
        "IVI_ENGINE_LIBRARY") else "IVI_ENGINE_LIBRARY is not set"
    return ("the IVI engine could not be loaded (%s); tried:\n  %s\nSet IVI_ENGINE_LIBRARY to the engine's path "
            "(for a build tree, <tree>/lib/libivi.so) or install it beside the driver" % (hint, "\n  ".join(tried)))
