"""The pythonic layer: an Instrument session, its three channels, measurement snapshots and the battery
simulator of each channel."""
import ctypes
import enum
import numbers
import os
import re
import struct
import threading
import weakref
from dataclasses import asdict, dataclass
from typing import Any, Dict, List, NamedTuple, Optional, Sequence, Tuple, Union

from . import _bindings
from ._enums import (AlarmStatus, BatteryInitialMode, BatteryOutputState, MeasurementType, OperationMode,
                     OutputMode, OutputState, SourceType)
from ._library import driver, engine_not_found
from .errors import (MRVKT5810_ERROR_CANNOT_RECOVER, MRVKT5810_ERROR_INSTRUMENT_STATUS,
                     MRVKT5810_ERROR_INVALID_VALUE, ArgumentTypeError, ClosedError, Error, InstrumentError,
                     LibraryNotFoundError, OutOfRangeError, UnknownNameError, UsageError, error_class, format_number,
                     instrument_errors, last_error, status_name)
from .runner import runner, step_calls

__all__ = ["AlarmStatus", "BatteryInitialMode", "BatteryOutputState", "BatterySimulator", "Channel", "Instrument",
           "Measurement", "MeasurementType", "OperationMode", "OperationStatus", "OutputMode", "OutputState",
           "SourceType"]


class OperationStatus(enum.IntEnum):
    """Why a channel is in its operation mode: the instrument's operation status (Measurement.operation_status)."""

    IDLE = 0  #: no step has run
    RUNNING = 1  #: the step runs
    PAUSED = 2  #: the step is paused
    CUTOFF_VOLTAGE = 3  #: the step stopped at its cutoff voltage
    CUTOFF_CURRENT = 4  #: the step stopped at its cutoff current
    CUTOFF_TIME = 5  #: the step stopped at its cutoff time
    PROTECTION = 6  #: a protection stopped the step


# Attributes whose integer values are one of the enums.
_ATTRIBUTE_ENUMS: Dict[str, Any] = {
    "SOURCE_TYPE": SourceType,
    "OUTPUT_STATE": OutputState,
    "BATT_INITIAL_MODE": BatteryInitialMode,
    "BATT_OUTPUT_STATE": BatteryOutputState,
}

# Quantities whose allowed range the driver read from the instrument at start-up: the function that
# reports (max, min) and the unit.
_LIMITS = {
    "voltage": ("mrvKT5810_QueryVoltageSpecification", "V"),
    "current": ("mrvKT5810_QueryCurrentSpecification", "A"),
    "power": ("mrvKT5810_QueryPowerSpecification", "W"),
    "slew": ("mrvKT5810_QueryCurrentSlewRateSpecification", "A/ms"),
    "battery_voltage": ("mrvKT5810_QueryBatteryVoltageSpecification", "V"),
    "battery_current": ("mrvKT5810_QueryBatteryCurrentSpecification", "A"),
    "battery_resistance": ("mrvKT5810_QueryBatteryResistanceSpecification", "ohm"),
    "battery_protection": ("mrvKT5810_QueryBatteryVoltageProtectionSpecification", "V"),
    "battery_slew": ("mrvKT5810_QueryBatteryVoltageSlewRateSpecification", "V/ms"),
}
# Quantities with a fixed range: (min, max, unit).
_FIXED_LIMITS = {"time": (0.0, 65535.0, "s"), "capacity": (0.0, 1e9, "Ah"), "percent": (0.0, 100.0, "%")}
# The quantity of an attribute given by name, from its header unit.
_UNIT_QUANTITIES = {"V": "voltage", "A": "current", "W": "power", "s": "time"}
# The engine's inherent attribute that makes the driver check the instrument's status after each call.
_QUERY_INSTRUMENT_STATUS = 1050003
_IO_SESSION = 1050322  # the engine's VISA session of the instrument (IVI_ATTR_IO_SESSION)
_VI_ATTR_TMO_VALUE = 0x3FFF001A  # VISA's timeout attribute, ms

# (label, quantity, value) of a numeric argument, for the out-of-range message.
Check = Tuple[str, str, float]
_FUNCTIONS = dict(_bindings.FUNCTIONS)


class Warning_(NamedTuple):
    """A positive status a call returned: the driver's warning, kept rather than raised."""

    status: int
    name: str
    function: str


def _attribute(name: str) -> Tuple[str, int, str, str, str]:
    key = name.upper()
    if key.startswith("MRVKT5810_ATTR_"):
        key = key[len("MRVKT5810_ATTR_"):]
    key = _bindings.ATTRIBUTE_ALIASES.get(key, key)
    if key not in _bindings.ATTRIBUTES:
        raise UnknownNameError("no attribute %r in mrvKT5810.h; known: %s" % (name, ", ".join(_bindings.ATTRIBUTES)))
    number, kind, access, unit = _bindings.ATTRIBUTES[key]
    return key, number, kind, access, unit


def _real(label: str, value: Any) -> float:
    # A number the caller gives: True is not 1 A, and a text is not a number.
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise ArgumentTypeError("%s: expected a number, got %s %r" % (label, type(value).__name__, value))
    return float(value)


def _optional_real(label: str, value: Any) -> Optional[float]:
    return None if value is None else _real(label, value)


@dataclass(frozen=True)
class Measurement:
    """One snapshot of a channel (one mrvKT5810_InitiateMeasurement, read back whole).

    Signs follow one convention, the run table's: current, capacity and work are positive into the pack
    (charge) and negative out of it (discharge). The instrument counts the step's capacity and work as
    magnitudes; measure() gives them the sign of the step the Channel configured last (unsigned when it
    configured none). In battery-simulator mode capacity is the charge left in the simulated battery.

    voltage V; current A; power W; capacity Ah moved in this step; work Wh moved in this step; dcir ohm;
    time s since the step started; temperatures degrees Celsius of probes 1 to 8; operation_status why the
    channel is in its mode; operation_mode STOP, RUN or PAUSE; alarm_status the alarm bits; errors the
    instrument's three hardware error codes.
    """

    voltage: float  #: V
    current: float  #: A, positive into the pack (charge)
    power: float  #: W
    capacity: float  #: Ah moved in this step, positive into the pack (battery simulator: the charge left)
    work: float  #: Wh moved in this step, positive into the pack
    dcir: float  #: ohm, DC internal resistance
    time: float  #: s since the step started
    temperatures: Tuple[float, ...]  #: degrees Celsius, probes 1 to 8
    operation_status: OperationStatus  #: idle, running, paused, stopped at a cutoff or by a protection
    operation_mode: OperationMode  #: STOP, RUN or PAUSE
    alarm_status: AlarmStatus  #: alarm bits (protections and battery warnings)
    errors: Tuple[int, int, int]  #: the instrument's hardware error codes 1 to 3

    def as_dict(self) -> Dict[str, Any]:
        """The fields as a dict (enums as they are), e.g. for a row of a pandas DataFrame."""
        return asdict(self)


_FIELDS = tuple(Measurement.__dataclass_fields__)
# kt5810run_sample: 15 doubles, then 6 ints (operation status, mode, alarm status, errors 1 to 3).
_SAMPLE = struct.Struct("=15d6i")
_MODES = tuple(OperationMode)
_STATUSES = tuple(OperationStatus)
_ALARMS: Dict[int, AlarmStatus] = {}


def _alarm(bits: int) -> AlarmStatus:
    # Building an IntFlag costs more than the rest of a snapshot: each value met is made once.
    found = _ALARMS.get(bits)
    if found is None:
        found = _ALARMS[bits] = AlarmStatus(bits)
    return found


def _measurement(values: Tuple[Any, ...]) -> Measurement:
    # A frozen dataclass filled without its __init__ (which sets each field through object.__setattr__):
    # measure() runs at every poll of a test, and this is a third of its time.
    m = object.__new__(Measurement)
    status, mode = values[15], values[16]
    m.__dict__.update(zip(_FIELDS, (
        values[0], values[1], values[2], values[3], values[4], values[5], values[6], values[7:15],
        _STATUSES[status] if 0 <= status < len(_STATUSES) else status,
        _MODES[mode] if 0 <= mode < len(_MODES) else mode, _alarm(values[17]), values[18:21])))
    return m


# Every Instrument open in this process, by resource, so that an Emulator can wait for what its sessions sent.
_OPEN: "weakref.WeakSet[Instrument]" = weakref.WeakSet()


def open_instruments(resource: str) -> List["Instrument"]:
    """The Instruments of this process open on `resource`."""
    return [inst for inst in list(_OPEN) if inst.vi and inst.resource == resource]


_CHANNEL_NAME = re.compile(r"^CH([1-3])$", re.IGNORECASE)


def channel_number(which: Union[int, str]) -> int:
    """The number 1 to 3 of a channel given by number or by name ("CH1" to "CH3", in any case)."""
    if isinstance(which, str):
        found = _CHANNEL_NAME.match(which.strip())
        if not found:
            raise UsageError("channel %r: the KT5810's channels are CH1, CH2 and CH3 (or 1 to 3)" % which)
        return int(found.group(1))
    if isinstance(which, bool) or not isinstance(which, numbers.Integral):
        raise ArgumentTypeError("channel %r: give the channel's number 1 to 3 (an int) or its name CH1 to CH3"
                                % (which,))
    if not 1 <= which <= 3:
        raise UsageError("channel %r: the KT5810 has channels 1 to 3" % which)
    return int(which)


class Instrument:
    """A session with a KT5810 (mrvKT5810_InitWithOptions), closed by close() or a `with` block.

    resource: a VISA resource name, e.g. "TCPIP0::192.168.1.20::5025::SOCKET".
    id_query: check that the instrument is a KT5810. reset: reset it on opening.
    simulate: no instrument at all (the driver's simulation). options: further option string entries,
    e.g. "DriverSetup=OutputMode:BATTERY_SIMULATOR".
    check_status: after every call the driver asks the instrument for its status, so that a setting the
    instrument refuses raises InstrumentError with the instrument's error number and text (one more round
    trip per call; False leaves refusals in the instrument's error queue, for error_query()).
    timeout: s an answer of the instrument is waited for (None: the driver's 2 s).

    Sharing between threads: the driver serializes every function on a session; on top of that each call
    of this object and the error report it reads hold the object's lock, so a report always belongs to
    its own call and a measure() snapshot or a configure-with-cutoff is never interleaved with another
    thread's calls on the same Instrument.
    """

    def __init__(self, resource: str, *, id_query: bool = True, reset: bool = False, simulate: bool = False,
                 options: str = "", check_status: bool = True, timeout: Optional[float] = None,
                 lib: Optional[ctypes.CDLL] = None):
        if not isinstance(resource, str):
            raise ArgumentTypeError("resource: expected a VISA resource name (str), got %s" % type(resource).__name__)
        self.lib: Any = lib or driver()
        self._lock = threading.RLock()
        self.vi = 0
        self.resource = resource
        #: positive statuses returned by calls, oldest first (the last 100)
        self.warnings: List[Warning_] = []
        given = "QueryInstrStatus" in options
        entries = [e for e in ("Simulate=1" if simulate else "",
                               "" if given or not check_status else "QueryInstrStatus=1", options) if e]
        vi = ctypes.c_uint32(0)
        status = self.lib.mrvKT5810_InitWithOptions(resource.encode(), bool(id_query), bool(reset),
                                                   ", ".join(entries).encode(), ctypes.byref(vi))
        if status < 0:
            code, description = last_error(self.lib, 0)
            if vi.value:
                self.lib.mrvKT5810_close(vi.value)
            if status == MRVKT5810_ERROR_CANNOT_RECOVER:
                raise LibraryNotFoundError(status, description,
                                           engine_not_found(getattr(self.lib, "kt5810_path", "")))
            raise error_class(status)(status, description)
        self.vi = vi.value
        self._sample: Any = None  # the runner library's snapshot, bound on the first measure()
        #: the three channels, CH1 to CH3
        self.channels: Tuple["Channel", ...] = tuple(Channel(self, n) for n in (1, 2, 3))
        if timeout is not None:
            self.timeout = timeout
        _OPEN.add(self)

    def __repr__(self) -> str:
        return "<kt5810.Instrument %s%s>" % (self.resource, "" if self.vi else " (closed)")

    # ---- calls ---------------------------------------------------------------------------------------
    def _closed(self) -> ClosedError:
        return ClosedError(0, "", "the instrument %s is closed" % self.resource)

    def call(self, function: str, *args: Any, checks: Sequence[Check] = (), channel: str = "") -> int:
        """Calls mrvKT5810_<function>(vi, *args) and returns its status; a negative one raises Error, an
        argument of the wrong type TypeError naming the parameter. `checks` name the numeric arguments for
        an out-of-range message."""
        name = function if function.startswith("mrvKT5810_") else "mrvKT5810_" + function
        name = _bindings.FUNCTION_ALIASES.get(name, name)
        if name not in _FUNCTIONS:
            raise UnknownNameError("no function %s in mrvKT5810.h" % name)
        with self._lock:
            if not self.vi:
                raise self._closed()
            try:
                status: int = getattr(self.lib, name)(self.vi, *args)
            except ctypes.ArgumentError as wrong:
                raise self._argument_error(name, args, wrong) from None
            if status != 0:
                self._check(status, name, checks, channel)
            return status

    @staticmethod
    def _argument_error(name: str, args: Sequence[Any], wrong: ctypes.ArgumentError) -> ArgumentTypeError:
        # ctypes says "argument 3: TypeError: wrong type"; the header's parameter list names it.
        params = _FUNCTIONS[name]
        found = re.match(r"argument (\d+): (.*)", str(wrong))
        index = int(found.group(1)) - 1 if found else -1
        if 0 < index < len(params):
            c_type, parameter = params[index]
            return ArgumentTypeError("%s: parameter %s (%s) cannot take %s %r" % (
                name, parameter, c_type, type(args[index - 1]).__name__, args[index - 1]))
        return ArgumentTypeError("%s(%s): %s" % (name, ", ".join(p for _, p in params), wrong))

    def _check(self, status: int, name: str, checks: Sequence[Check] = (), channel: str = "") -> None:
        # A status other than 0, with the lock held: a negative one raises with the session's error report,
        # a positive one is kept as a warning.
        if status < 0:
            code, description = last_error(self.lib, self.vi)
            if status == MRVKT5810_ERROR_INVALID_VALUE and checks:
                self._raise_out_of_range(status, description, checks, channel)
            if status == MRVKT5810_ERROR_INSTRUMENT_STATUS:
                raise InstrumentError(status, description,
                                      errors=tuple(instrument_errors(self.lib, self.vi)))
            raise error_class(status)(status, description)
        self.warnings.append(Warning_(status, status_name(status), name))
        del self.warnings[:-100]

    def limits(self, quantity: str, channel: str = "CH1") -> Tuple[float, float, str]:
        """(min, max, unit) of a quantity ('voltage', 'current', 'power', 'slew', 'battery_voltage', ...)
        from the limits the driver read from the instrument at start-up."""
        if quantity in _FIXED_LIMITS:
            return _FIXED_LIMITS[quantity]
        function, unit = _LIMITS[quantity]
        high, low = ctypes.c_double(0), ctypes.c_double(0)
        self.call(function, channel.encode(), ctypes.byref(high), ctypes.byref(low))
        return low.value, high.value, unit

    def _raise_out_of_range(self, status: int, description: str, checks: Sequence[Check], channel: str) -> None:
        for label, quantity, value in checks:
            try:
                low, high, unit = self.limits(quantity, channel or "CH1")
            except Error:
                continue
            if not low <= value <= high:
                where = " on %s" % channel if channel else ""
                raise OutOfRangeError(status, description, "%s %s %s is out of range [%s, %s] %s%s" % (
                    label, format_number(value), unit, format_number(low), format_number(high), unit, where))
        raise OutOfRangeError(status, description)

    # ---- session -------------------------------------------------------------------------------------
    def close(self) -> None:
        """Closes the session (mrvKT5810_close); further calls raise ClosedError."""
        with self._lock:
            if self.vi:
                vi, self.vi = self.vi, 0
                self.lib.mrvKT5810_close(vi)

    def __enter__(self) -> "Instrument":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()

    def __del__(self) -> None:
        try:
            self.close()
        except Exception:
            pass

    def channel(self, which: Union[int, str]) -> "Channel":
        """A channel by number (1 to 3) or name ("CH1" to "CH3", in any case)."""
        return self.channels[channel_number(which) - 1]

    def reset(self) -> None:
        """Resets the instrument and the driver's settings (mrvKT5810_reset)."""
        self.call("reset")
        for ch in self.channels:
            ch._forget()

    @property
    def check_status(self) -> bool:
        """Whether the driver asks the instrument for its status after every call (see the class)."""
        on: bool = self._get(_QUERY_INSTRUMENT_STATUS, "ViBoolean")
        return on

    @check_status.setter
    def check_status(self, on: bool) -> None:
        self.call("SetAttributeViBoolean", b"", _QUERY_INSTRUMENT_STATUS, bool(on))

    @property
    def timeout(self) -> float:
        """s an answer of the instrument is waited for (a simulated session has no wire: its value is kept)."""
        visa, io = self._visa()
        if visa is None:
            return getattr(self, "_simulated_timeout", 2.0)
        ms = ctypes.c_uint32(0)
        visa.viGetAttribute(io, _VI_ATTR_TMO_VALUE, ctypes.byref(ms))
        return ms.value / 1000.0

    @timeout.setter
    def timeout(self, seconds: float) -> None:
        seconds = _real("timeout", seconds)
        if not 0 < seconds <= 3600:
            raise UsageError("timeout %s s: expected more than 0 and at most 3600 s" % format_number(seconds))
        visa, io = self._visa()
        if visa is None:
            self._simulated_timeout = seconds
            return
        status = visa.viSetAttribute(io, _VI_ATTR_TMO_VALUE, round(seconds * 1000))
        if status < 0:
            raise error_class(status)(status, "", "the timeout could not be set: %s" % status_name(status))

    def _visa(self) -> Tuple[Any, int]:
        # The VISA library the driver loaded (the same file, so the same process-wide library) and the
        # instrument's VISA session; (None, 0) for a simulated session, which has none.
        io = ctypes.c_uint32(0)
        with self._lock:
            if not self.vi:
                raise self._closed()
            if self.lib.mrvKT5810_GetAttributeViSession(self.vi, b"", _IO_SESSION, ctypes.byref(io)) < 0:
                last_error(self.lib, self.vi)
                return None, 0
        if not io.value:
            return None, 0
        visa = _loaded_visa()
        return (visa, io.value) if visa is not None else (None, 0)

    @property
    def identity(self) -> str:
        """The instrument's reply to *IDN?: manufacturer, model, serial and firmware."""
        return str(self.get("ID_QUERY_RESPONSE"))

    @property
    def firmware(self) -> str:
        """The instrument's firmware revision (mrvKT5810_revision_query)."""
        return self._revisions()[1]

    @property
    def driver_revision(self) -> str:
        """The driver's revision text (mrvKT5810_revision_query)."""
        return self._revisions()[0]

    def _revisions(self) -> Tuple[str, str]:
        driver_rev, instr_rev = ctypes.create_string_buffer(256), ctypes.create_string_buffer(256)
        self.call("revision_query", driver_rev, instr_rev)
        return driver_rev.value.decode(), instr_rev.value.decode()

    def sync(self) -> None:
        """Returns once the instrument has taken in every command this session sent before: one `*OPC?`
        round trip. Emulator.step() calls it for every session open on the emulator."""
        reply, count = ctypes.create_string_buffer(64), ctypes.c_int32(0)
        with self._lock:
            self.call("WriteInstrData", b"*OPC?\n")
            self.call("ReadInstrData", len(reply) - 1, reply, ctypes.byref(count))

    def error_query(self) -> Tuple[int, str]:
        """The oldest entry of the instrument's error queue: (code, message); (0, "No error") when empty."""
        code, message = ctypes.c_int32(0), ctypes.create_string_buffer(256)
        self.call("error_query", ctypes.byref(code), message)
        return code.value, message.value.decode()

    def get(self, attribute: str, channel: str = "") -> Any:
        """Reads an attribute by its header name ("ID_QUERY_RESPONSE", "CURRENT", ...) for `channel` ("" for
        session-wide ones); values in the header's units, enum attributes as their IntEnum, booleans as bool."""
        name, number, kind, _, _ = _attribute(attribute)
        value = self._get(number, kind, channel)
        return _ATTRIBUTE_ENUMS[name](value) if name in _ATTRIBUTE_ENUMS else value

    def _get(self, number: int, kind: str, channel: str = "") -> Any:
        # An attribute's value by its ID and C type: a str, a float, an int, or a bool for a ViBoolean.
        ch = channel.encode()
        if kind == "ViString":
            text = ctypes.create_string_buffer(1024)
            self.call("GetAttributeViString", ch, number, len(text), text, channel=channel)
            return text.value.decode()
        holder: Any = {"ViInt32": ctypes.c_int32, "ViReal64": ctypes.c_double, "ViBoolean": ctypes.c_uint16,
                       "ViSession": ctypes.c_uint32}[kind]()
        self.call("GetAttribute" + kind, ch, number, ctypes.byref(holder), channel=channel)
        return bool(holder.value) if kind == "ViBoolean" else holder.value

    def set(self, attribute: str, value: Any, channel: str = "") -> None:
        """Writes an attribute by its header name for `channel` ("" for session-wide ones)."""
        name, number, kind, _, unit = _attribute(attribute)
        if kind == "ViString":
            if not isinstance(value, str):
                raise ArgumentTypeError("%s: expected a str, got %s %r" % (name, type(value).__name__, value))
            sent: Any = value.encode()
        elif kind == "ViReal64":
            sent = _real(name, value)
        elif kind == "ViBoolean":
            if not isinstance(value, (bool, numbers.Integral)):
                raise ArgumentTypeError("%s: expected a bool, got %s %r" % (name, type(value).__name__, value))
            sent = bool(value)
        else:
            if isinstance(value, bool) or not isinstance(value, numbers.Integral):
                raise ArgumentTypeError("%s: expected an int, got %s %r" % (name, type(value).__name__, value))
            sent = int(value)
        checks = [(name.replace("_", " ").capitalize(), _UNIT_QUANTITIES[unit], float(sent))] if (
            unit in _UNIT_QUANTITIES) else []
        self.call("SetAttribute" + kind, channel.encode(), number, sent, checks=checks, channel=channel)


def _loaded_visa() -> Any:
    # The VISA file this process has loaded (the driver's choice by its own rule), found in the process's
    # map of files; loading it again gives the same library.
    try:
        with open("/proc/self/maps", encoding="utf-8", errors="replace") as maps:
            for line in maps:
                path = line.rsplit(None, 1)[-1] if line.count(" ") >= 5 else ""
                if os.path.basename(path).startswith("libvisa") and ".so" in path:
                    visa = ctypes.CDLL(path)
                    visa.viSetAttribute.argtypes = [ctypes.c_uint32, ctypes.c_uint32, ctypes.c_size_t]
                    visa.viGetAttribute.argtypes = [ctypes.c_uint32, ctypes.c_uint32, ctypes.c_void_p]
                    visa.viSetAttribute.restype = visa.viGetAttribute.restype = ctypes.c_int32
                    return visa
    except OSError:
        pass
    return None


class Channel:
    """One of the three channels. Every method sends its settings to this channel; voltages in V, currents
    in A, powers in W, times in s, capacities in Ah."""

    def __init__(self, instrument: Instrument, number: int):
        self.instrument = instrument
        self.number = number
        self.name = "CH%d" % number
        self._name = self.name.encode()
        #: the channel's battery simulator (the session must be open in battery-simulator mode)
        self.simulator = BatterySimulator(self)
        self._buffer = ctypes.create_string_buffer(_SAMPLE.size)
        self._function = ctypes.c_char_p()
        self._forget()

    def _forget(self) -> None:
        # What this object sent and a reset takes back: the over-current protection a CV step's current
        # limit defaults to, and the source type of the step (the sign of a snapshot's capacity).
        self._current_max: Optional[float] = None
        self._source: Optional[bytes] = None

    def __repr__(self) -> str:
        return "<kt5810.Channel %s of %s>" % (self.name, self.instrument.resource)

    def _call(self, function: str, *args: Any, checks: Sequence[Check] = ()) -> None:
        self.instrument.call(function, self._name, *args, checks=checks, channel=self.name)

    def _step(self, source: SourceType, calls: Sequence[Tuple[str, Tuple[float, ...], Sequence[Check]]],
              power_limit: Optional[float], power_function: str, until_time: Optional[float]) -> None:
        """Sends a step's source type, its settings, its power limit when given and its cutoff time, with
        the session's lock held throughout."""
        with self.instrument._lock:
            self._call("ConfigureSourceType", int(source))
            self._source = source.name.encode()
            for function, args, checks in calls:
                self._call(function, *args, checks=checks)
            if power_limit is not None:
                self._call(power_function, power_limit, checks=[("Power", "power", power_limit)])
            # Always sent, so that no earlier step's cutoff time stops this one: 0 is no cutoff time.
            cutoff = 0.0 if until_time is None else until_time
            self._call("ConfigureCutoffTime", cutoff, checks=[("Cutoff time", "time", cutoff)])

    def _constant_current(self, source: SourceType, direction: str, current: Any, until_voltage: Any,
                          voltage_limit: Any, power_limit: Any, until_time: Any) -> None:
        # direction is "Charge" or "Discharge": the middle of the power limit's function name. The level and
        # condition functions are the runner's, for the same source type.
        current, until_voltage = _real("current", current), _real("until_voltage", until_voltage)
        limit = until_voltage if voltage_limit is None else _real("voltage_limit", voltage_limit)
        how = step_calls(source.name)
        calls = [(how.level, (current,), [("Current", "current", current)]),
                 (how.condition, (limit, until_voltage),
                  [("Voltage", "voltage", limit), ("Cutoff voltage", "voltage", until_voltage)])]
        self._step(source, calls, _optional_real("power_limit", power_limit), "ConfigureCC%sPowerLimit" % direction,
                   _optional_real("until_time", until_time))

    def _constant_voltage(self, source: SourceType, direction: str, voltage: Any, until_current: Any,
                          current_limit: Any, power_limit: Any, until_time: Any) -> None:
        # The runner's row for the source type says where the current limit comes from when none is given:
        # the runner takes [limits] current_max, this the channel's protect(current_max=...); without it the
        # step is refused, never left at the instrument's maximum.
        voltage, until_current = _real("voltage", voltage), _real("until_current", until_current)
        how = step_calls(source.name)
        limit = _optional_real("current_limit", current_limit)
        if limit is None and how.limit == "current_max":
            limit = self._current_max
        if limit is None:
            raise UsageError("expected current_limit (A), or protect(current_max=...) on %s first: the current "
                             "limit of a %s step, which is never the instrument's maximum" % (self.name, source.name))
        calls = [(how.level, (voltage,), [("Voltage", "voltage", voltage)]),
                 (how.condition, (limit, until_current),
                  [("Current limit", "current", limit), ("Cutoff current", "current", until_current)])]
        self._step(source, calls, _optional_real("power_limit", power_limit), "ConfigureCV%sPowerLimit" % direction,
                   _optional_real("until_time", until_time))

    def cc_charge(self, current: float, until_voltage: float, *, voltage_limit: Optional[float] = None,
                  power_limit: Optional[float] = None, until_time: Optional[float] = None) -> None:
        """Constant-current charge: `current` A until the voltage rises to `until_voltage` V. The terminal
        voltage never passes `voltage_limit` V (default: until_voltage); `power_limit` W (not sent when
        None); `until_time` s stops it after that long (None: no cutoff time)."""
        self._constant_current(SourceType.CCC, "Charge", current, until_voltage, voltage_limit, power_limit,
                               until_time)

    def cc_discharge(self, current: float, until_voltage: float, *, voltage_limit: Optional[float] = None,
                     power_limit: Optional[float] = None, until_time: Optional[float] = None) -> None:
        """Constant-current discharge: `current` A (a positive number) until the voltage falls to
        `until_voltage` V; the terminal voltage never falls below `voltage_limit` V (default: until_voltage);
        `power_limit` W (not sent when None); `until_time` s (None: no cutoff time)."""
        self._constant_current(SourceType.CCD, "Discharge", current, until_voltage, voltage_limit, power_limit,
                               until_time)

    def cv_charge(self, voltage: float, until_current: float, *, current_limit: Optional[float] = None,
                  power_limit: Optional[float] = None, until_time: Optional[float] = None) -> None:
        """Constant-voltage charge: holds `voltage` V until the current falls to `until_current` A; at most
        `current_limit` A, by default the over-current limit of this channel's protect(current_max=...)
        (ValueError with neither, as the runner refuses a hold without [limits] current_max); `power_limit`
        W (not sent when None); `until_time` s (None: no cutoff time)."""
        self._constant_voltage(SourceType.CVC, "Charge", voltage, until_current, current_limit, power_limit,
                               until_time)

    def cv_discharge(self, voltage: float, until_current: float, *, current_limit: Optional[float] = None,
                     power_limit: Optional[float] = None, until_time: Optional[float] = None) -> None:
        """Constant-voltage discharge: holds `voltage` V until the current falls to `until_current` A; at
        most `current_limit` A (by default protect's current_max, as for cv_charge); `power_limit` W (not
        sent when None); `until_time` s (None: no cutoff time)."""
        self._constant_voltage(SourceType.CVD, "Discharge", voltage, until_current, current_limit, power_limit,
                               until_time)

    def rest(self, until_time: Optional[float] = None) -> None:
        """Rest: no current; `until_time` s stops the step after that long."""
        self._step(SourceType.REST, [], None, "", _optional_real("until_time", until_time))

    def protect(self, *, voltage_max: Optional[float] = None, voltage_min: Optional[float] = None,
                current_max: Optional[float] = None, capacity_max: Optional[float] = None) -> None:
        """Protections that stop the step when tripped; only those given are set: over-voltage
        `voltage_max` V, under-voltage `voltage_min` V, over-current `current_max` A (also the current
        limit of a later cv_charge or cv_discharge that gives none), over-capacity `capacity_max` Ah."""
        high, low = _optional_real("voltage_max", voltage_max), _optional_real("voltage_min", voltage_min)
        current, capacity = _optional_real("current_max", current_max), _optional_real("capacity_max", capacity_max)
        with self.instrument._lock:
            if high is not None:
                self._call("ConfigureOverVoltageProtection", True, high,
                           checks=[("Over-voltage limit", "voltage", high)])
            if low is not None:
                self._call("ConfigureUnderVoltageProtection", True, low,
                           checks=[("Under-voltage limit", "voltage", low)])
            if current is not None:
                self._call("ConfigureOverCurrentProtection", current,
                           checks=[("Over-current limit", "current", current)])
                self._current_max = current
            if capacity is not None:
                self._call("ConfigureOverCapacityProtection", capacity,
                           checks=[("Over-capacity limit", "capacity", capacity)])

    def clear_protection(self) -> None:
        """Clears the channel's latched protections."""
        self._call("ClearProtection")

    @property
    def output(self) -> OutputState:
        """The output: OutputState.OFF, ON or PAUSE; set ON to start a step, PAUSE/CONTINUE, OFF to stop."""
        state: OutputState = self.get("OUTPUT_STATE")
        return state

    @output.setter
    def output(self, state: OutputState) -> None:
        if isinstance(state, bool) or not isinstance(state, int):
            raise ArgumentTypeError("output: expected an OutputState, got %s %r" % (type(state).__name__, state))
        self._call("SetOutputState", int(state))

    def measure(self) -> Measurement:
        """Takes one snapshot of the channel (mrvKT5810_InitiateMeasurement, then every fetch function, in
        one call of the runner's library, as the runner samples) and returns it whole, as a frozen
        Measurement."""
        instrument = self.instrument
        buffer = self._buffer
        with instrument._lock:
            vi = instrument.vi
            if not vi:
                raise instrument._closed()
            sample = instrument._sample
            if sample is None:
                sample = instrument._sample = runner().kt5810run_sample_channel
            status = sample(vi, self._name, self._source, buffer, ctypes.byref(self._function))
            if status != 0:
                instrument._check(status, (self._function.value or b"").decode())
            return _measurement(_SAMPLE.unpack_from(buffer))

    def get(self, attribute: str) -> Any:
        """Reads a channel attribute by its header name ("CURRENT", "CUTOFF_VOLTAGE", "SOURCE_TYPE", ...)."""
        return self.instrument.get(attribute, self.name)

    def set(self, attribute: str, value: Any) -> None:
        """Writes a channel attribute by its header name, in the header's units."""
        self.instrument.set(attribute, value, self.name)


class BatterySimulator:
    """The battery simulator of a channel (the session opened with
    options="DriverSetup=OutputMode:BATTERY_SIMULATOR"). Capacities in Ah, voltages in V, currents in A,
    resistances in ohm, states of charge and efficiencies in %."""

    _CURVES = {"voltage": "UploadBatteryVoltageCurve", "capacity": "UploadBatteryCapacityCurve",
               "discharge_dcr": "UploadBatteryDischargeDCRCurve", "charge_dcr": "UploadBatteryChargeDCRCurve"}

    def __init__(self, channel: Channel):
        self._channel = channel

    def __repr__(self) -> str:
        return "<kt5810.BatterySimulator of %s on %s>" % (self._channel.name, self._channel.instrument.resource)

    def _call(self, function: str, *args: Any, checks: Sequence[Check] = ()) -> None:
        self._channel._call(function, *args, checks=checks)

    def set_total_capacity(self, capacity: float) -> None:
        """The battery's total capacity, Ah."""
        self._call("ConfigureBatteryTotalCapacity", _real("capacity", capacity))

    def set_charge_state_voltage(self, full: float, empty: float) -> None:
        """The voltages of the full and the empty battery, V."""
        full, empty = _real("full", full), _real("empty", empty)
        self._call("ConfigureBatteryChargeStateVoltage", full, empty,
                   checks=[("Full-state voltage", "battery_voltage", full),
                           ("Empty-state voltage", "battery_voltage", empty)])

    def set_initial_capacity(self, percent: float) -> None:
        """Starts the battery from a state of charge, %."""
        percent = _real("percent", percent)
        self._call("ConfigureBatteryInitialCapacityMode", percent, checks=[("Initial capacity", "percent", percent)])

    def set_initial_voltage(self, voltage: float) -> None:
        """Starts the battery from a voltage, V."""
        voltage = _real("voltage", voltage)
        self._call("ConfigureBatteryInitialVoltageMode", voltage,
                   checks=[("Initial voltage", "battery_voltage", voltage)])

    def set_over_current_protection(self, current: float) -> None:
        """Switches the battery output off above this load current, A."""
        current = _real("current", current)
        self._call("ConfigureBatteryOverCurrentProtection", current,
                   checks=[("Over-current limit", "battery_current", current)])

    def set_internal_resistance(self, resistance: float) -> None:
        """The battery's series resistance, ohm (not mOhm)."""
        resistance = _real("resistance", resistance)
        self._call("ConfigureBatteryInternalResistance", resistance,
                   checks=[("Internal resistance", "battery_resistance", resistance)])

    def set_soc_warning(self, over: float, under: float) -> None:
        """State-of-charge warning limits, %."""
        over, under = _real("over", over), _real("under", under)
        self._call("ConfigureBatterySOCWarningLimit", over, under,
                   checks=[("Over-SOC warning", "percent", over), ("Under-SOC warning", "percent", under)])

    def set_voltage_warning(self, over: float, under: float) -> None:
        """Voltage warning limits, V."""
        self._call("ConfigureBatteryVoltageWarningLimit", _real("over", over), _real("under", under))

    def set_efficiency(self, charge: float, discharge: float) -> None:
        """Charge and discharge efficiency, %."""
        charge, discharge = _real("charge", charge), _real("discharge", discharge)
        self._call("ConfigureBatteryEfficiency", charge, discharge,
                   checks=[("Charge efficiency", "percent", charge), ("Discharge efficiency", "percent", discharge)])

    def set_soc_protection(self, over: float, under: float) -> None:
        """State-of-charge protection limits, % (the battery output switches off past them)."""
        over, under = _real("over", over), _real("under", under)
        self._call("ConfigureBatterySOCProtectionLimit", over, under,
                   checks=[("Over-SOC protection", "percent", over), ("Under-SOC protection", "percent", under)])

    def set_voltage_protection(self, over: float, under: float) -> None:
        """Voltage protection limits, V (the battery output switches off past them)."""
        over, under = _real("over", over), _real("under", under)
        self._call("ConfigureBatteryVoltageProtectionLimit", over, under,
                   checks=[("Over-voltage protection", "battery_protection", over),
                           ("Under-voltage protection", "battery_protection", under)])

    def set_voltage_slew_rate(self, rate: float) -> None:
        """The battery voltage's slew rate, V/ms."""
        rate = _real("rate", rate)
        self._call("ConfigureBatteryVoltageSlewRate", rate, checks=[("Voltage slew rate", "battery_slew", rate)])

    def upload_curve(self, kind: str, points: Sequence[float]) -> None:
        """Uploads a curve of 1 to 150 points: kind 'voltage' (V), 'capacity' (%), 'discharge_dcr' or
        'charge_dcr' (ohm)."""
        if kind not in self._CURVES:
            raise UsageError("curve kind %r: one of %s" % (kind, ", ".join(self._CURVES)))
        values = [_real("points[%d]" % i, p) for i, p in enumerate(points)]
        array = (ctypes.c_double * max(len(values), 1))(*values)
        self._call(self._CURVES[kind], len(values), array)

    @property
    def output(self) -> BatteryOutputState:
        """The battery output: BatteryOutputState.OFF, ON or PAUSE."""
        state: BatteryOutputState = self._channel.get("BATT_OUTPUT_STATE")
        return state

    @output.setter
    def output(self, state: BatteryOutputState) -> None:
        if isinstance(state, bool) or not isinstance(state, int):
            raise ArgumentTypeError("output: expected a BatteryOutputState, got %s %r" % (type(state).__name__, state))
        self._call("SetBatteryOutputState", int(state))
