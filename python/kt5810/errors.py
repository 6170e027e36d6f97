"""Every error the package raises is a kt5810.Error: a driver status (with the driver's report), a library
not found, a refused profile, a failed run or an emulator that failed. Subclasses keep the builtin base
that says what kind of failure it is (OSError, ValueError, TimeoutError, ConnectionError)."""
import ctypes
import re
from typing import Any, Dict, List, Optional, Tuple

from . import _bindings


def _names() -> Dict[int, str]:
    # The driver's names first: where a code of its own equals the engine's, the driver's name is the one
    # its header gives.
    table: Dict[int, str] = dict(_bindings.VISA_STATUSES)
    table.update(_bindings.ENGINE_STATUSES)
    table.update({code: name for code, (name, _) in _bindings.DRIVER_STATUSES.items()})
    return table


_STATUS_NAMES = _names()
_STATUS_CODES = {name: code for code, name in _STATUS_NAMES.items()}
_STATUS_CODES.update({name: code for code, name in _bindings.ENGINE_STATUSES.items()})

VI_ERROR_TMO = _STATUS_CODES["VI_ERROR_TMO"]
VI_ERROR_CONN_LOST = _STATUS_CODES["VI_ERROR_CONN_LOST"]
VI_ERROR_RSRC_NFOUND = _STATUS_CODES["VI_ERROR_RSRC_NFOUND"]
MRVKT5810_ERROR_INSTRUMENT_STATUS = _STATUS_CODES["MRVKT5810_ERROR_INSTRUMENT_STATUS"]
MRVKT5810_ERROR_INVALID_VALUE = _STATUS_CODES["MRVKT5810_ERROR_INVALID_VALUE"]
MRVKT5810_ERROR_CANNOT_RECOVER = _STATUS_CODES["MRVKT5810_ERROR_CANNOT_RECOVER"]


def status_name(status: int) -> str:
    """The header's name for a status (`MRVKT5810_ERROR_INVALID_VALUE`, `IVI_ERROR_MISSING_OPTION_VALUE`,
    `VI_ERROR_TMO`), or its hex for a code no header names."""
    return _STATUS_NAMES.get(status, "0x%08X" % (status & 0xFFFFFFFF))


class Error(Exception):
    """The root of every error the package raises. For a driver call that failed, `.status` is the status
    code, `.name` its header name, `.description` the driver's full report (mrvKT5810_GetError) and
    `.elaboration` its elaboration line; errors of the package itself have status 0 and name ''."""

    def __init__(self, status: int = 0, description: str = "", message: Optional[str] = None):
        self.status = status
        self.name = status_name(status) if status else ""
        self.description = description
        found = re.search(r"^Elaboration: (.*)$", description, flags=re.M)
        self.elaboration = found.group(1) if found else ""
        if message is None:
            first = description.splitlines()[0] if description else ""
            text = re.sub(r"^\w[\w ]*: \(Hex 0x[0-9A-F]+\) ", "", first)
            message = "%s: %s" % (self.name, text) if text else self.name
            if self.elaboration:
                message += " (%s)" % self.elaboration
        super().__init__(message)


class InstrumentTimeoutError(Error, TimeoutError):
    """The instrument did not answer in time (VI_ERROR_TMO)."""


class ConnectionLostError(Error, ConnectionError):
    """The connection to the instrument was lost (VI_ERROR_CONN_LOST)."""


class UnreachableError(Error, ConnectionError):
    """The instrument could not be reached: no such host or port, or nothing answering there
    (VI_ERROR_RSRC_NFOUND)."""


class InstrumentError(Error):
    """The instrument refused something: its error queue held an entry after the call (the session checks
    the instrument's status after every call unless opened with check_status=False). `.errors` are the
    entries read from its queue, oldest first, as (number, text); `.code` and `.text` the first one."""

    def __init__(self, status: int = 0, description: str = "", message: Optional[str] = None,
                 errors: Tuple[Tuple[int, str], ...] = ()):
        self.errors = errors
        self.code, self.text = errors[0] if errors else (0, "")
        if message is None and errors:
            message = "%s: the instrument reports %s" % (
                status_name(status), "; ".join("%d %s" % entry for entry in errors))
        super().__init__(status, description, message)


class OutOfRangeError(Error, ValueError):
    """A value is outside what the driver or the instrument accepts (MRVKT5810_ERROR_INVALID_VALUE). The
    message names the value and the allowed range when the driver's limits tell it."""


class ClosedError(Error, ValueError):
    """A call on an instrument that was closed (as Python's own files, a ValueError)."""


class UsageError(Error, ValueError):
    """A call the package refuses before anything is sent: a value that cannot be right (a channel 4, two
    targets of a run, a constant-voltage step without a current limit)."""

    def __init__(self, message: str):
        super().__init__(0, "", message)


class ArgumentTypeError(Error, TypeError):
    """An argument of the wrong type, refused before anything is sent (True as a current, a str as a
    number parameter of Instrument.call()); the message names the parameter."""

    def __init__(self, message: str):
        super().__init__(0, "", message)


class UnknownNameError(Error, KeyError, AttributeError):
    """An attribute or a function that mrvKT5810.h does not have."""

    def __init__(self, message: str):
        super().__init__(0, "", message)

    def __str__(self) -> str:
        return str(self.args[0])


class LibraryNotFoundError(Error, OSError):
    """A library of the stack (the driver, its engine, the profile runner's) could not be loaded; the
    message lists every place tried."""


_CLASSES = {
    VI_ERROR_TMO: InstrumentTimeoutError,
    VI_ERROR_CONN_LOST: ConnectionLostError,
    VI_ERROR_RSRC_NFOUND: UnreachableError,
    MRVKT5810_ERROR_INSTRUMENT_STATUS: InstrumentError,
    MRVKT5810_ERROR_INVALID_VALUE: OutOfRangeError,
    MRVKT5810_ERROR_CANNOT_RECOVER: LibraryNotFoundError,
}


def error_class(status: int) -> type:
    """The exception class raised for a negative status."""
    return _CLASSES.get(status, Error)


def last_error(lib: Any, vi: int) -> Tuple[int, str]:
    """(code, description) of the session's last error, read and cleared with mrvKT5810_GetError; vi 0
    reads the calling thread's record of errors without a session."""
    code = ctypes.c_int32(0)
    size = lib.mrvKT5810_GetError(vi, ctypes.byref(code), 0, None)
    text = ctypes.create_string_buffer(max(size, 1) + 1)
    lib.mrvKT5810_GetError(vi, ctypes.byref(code), len(text), text)
    return code.value, text.value.decode("utf-8", errors="replace")


def instrument_errors(lib: Any, vi: int, most: int = 10) -> List[Tuple[int, str]]:
    """The entries of the instrument's error queue (mrvKT5810_error_query until "No error"), at most
    `most` of them."""
    out: List[Tuple[int, str]] = []
    code, text = ctypes.c_int32(0), ctypes.create_string_buffer(256)
    for _ in range(most):
        if lib.mrvKT5810_error_query(vi, ctypes.byref(code), text) < 0 or code.value == 0:
            break
        out.append((code.value, text.value.decode("utf-8", errors="replace")))
    return out


def format_number(value: float) -> str:
    """A number as a person writes it: 400, 0.5, 1e6, 2.5e-3."""
    text = "%g" % value
    return re.sub(r"e([+-])0*(\d+)", lambda m: "e" + ("-" if m.group(1) == "-" else "") + m.group(2), text)
