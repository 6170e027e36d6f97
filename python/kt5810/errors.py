"""Statuses as exceptions: a negative status raises Error (or a subclass) with the driver's report."""
import ctypes
import re
from typing import Optional

from . import _bindings


def _code(name: str) -> int:
    table = {**{n: c for c, (n, _) in _bindings.DRIVER_STATUSES.items()},
             **{n: c for c, n in _bindings.VISA_STATUSES.items()}}
    return table[name]


VI_ERROR_TMO = _code("VI_ERROR_TMO")
VI_ERROR_CONN_LOST = _code("VI_ERROR_CONN_LOST")
MRVKT5810_ERROR_INSTRUMENT_STATUS = _code("MRVKT5810_ERROR_INSTRUMENT_STATUS")
MRVKT5810_ERROR_INVALID_VALUE = _code("MRVKT5810_ERROR_INVALID_VALUE")


def status_name(status: int) -> str:
    """The header's name for a status (`MRVKT5810_ERROR_INVALID_VALUE`, `VI_ERROR_TMO`), or its hex."""
    if status in _bindings.DRIVER_STATUSES:
        return _bindings.DRIVER_STATUSES[status][0]
    if status in _bindings.VISA_STATUSES:
        return _bindings.VISA_STATUSES[status]
    return "0x%08X" % (status & 0xFFFFFFFF)


class Error(Exception):
    """A driver call failed. `.status` is the status code, `.name` its header name, `.description` the
    driver's full report (mrvKT5810_GetError) and `.elaboration` its elaboration line."""

    def __init__(self, status: int, description: str = "", message: Optional[str] = None):
        self.status = status
        self.name = status_name(status)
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


class InstrumentError(Error):
    """The instrument reported an error in its status (MRVKT5810_ERROR_INSTRUMENT_STATUS); see
    Instrument.error_query() for the instrument's own error queue."""


class OutOfRangeError(Error, ValueError):
    """A value is outside what the driver or the instrument accepts (MRVKT5810_ERROR_INVALID_VALUE). The
    message names the value and the allowed range when the driver's limits tell it."""


_CLASSES = {
    VI_ERROR_TMO: InstrumentTimeoutError,
    VI_ERROR_CONN_LOST: ConnectionLostError,
    MRVKT5810_ERROR_INSTRUMENT_STATUS: InstrumentError,
    MRVKT5810_ERROR_INVALID_VALUE: OutOfRangeError,
}


def error_class(status: int) -> type:
    """The exception class raised for a negative status."""
    return _CLASSES.get(status, Error)


def last_error(lib, vi: int):
    """(code, description) of the session's last error, read and cleared with mrvKT5810_GetError; vi 0
    reads the calling thread's record of errors without a session."""
    code = ctypes.c_int32(0)
    size = lib.mrvKT5810_GetError(vi, ctypes.byref(code), 0, None)
    text = ctypes.create_string_buffer(max(size, 1) + 1)
    lib.mrvKT5810_GetError(vi, ctypes.byref(code), len(text), text)
    return code.value, text.value.decode("utf-8", errors="replace")


def format_number(value: float) -> str:
    """A number as a person writes it: 400, 0.5, 1e6, 2.5e-3."""
    text = "%g" % value
    return re.sub(r"e([+-])0*(\d+)", lambda m: "e" + ("-" if m.group(1) == "-" else "") + m.group(2), text)
