"""The pythonic layer: an Instrument session, its three channels, measurement snapshots and the battery
simulator of each channel."""
import ctypes
import enum
import threading
from dataclasses import dataclass
from typing import Any, List, NamedTuple, Optional, Sequence, Tuple, Union

from . import _bindings
from ._library import driver
from .errors import (MRVKT5810_ERROR_INVALID_VALUE, Error, OutOfRangeError, error_class, format_number,
                     last_error, status_name)
from .runner import step_calls


def _make_enum(name: str, doc: str) -> type:
    members = [(member, value) for member, value, _ in _bindings.VALUES[name]]
    made = enum.IntEnum(name, members, module=__name__)
    made.__doc__ = doc + " Values: " + ", ".join(
        "%s=%d%s" % (m, v, " (%s)" % c if c else "") for m, v, c in _bindings.VALUES[name]) + "."
    return made


SourceType = _make_enum("SourceType", "What a channel drives (attribute SOURCE_TYPE).")
OutputState = _make_enum("OutputState", "A channel's output (attribute OUTPUT_STATE).")
BatteryInitialMode = _make_enum("BatteryInitialMode", "How the battery simulator's initial state is given.")
BatteryOutputState = _make_enum("BatteryOutputState", "The battery simulator's output (BATT_OUTPUT_STATE).")
MeasurementType = _make_enum("MeasurementType", "The quantity mrvKT5810_FetchMeasurement reads.")
OperationMode = _make_enum("OperationMode", "Whether a channel's step is stopped, running or paused.")
OutputMode = _make_enum("OutputMode", "The session's output mode, chosen when it opens.")

# Attributes whose integer values are one of the enums.
_ATTRIBUTE_ENUMS = {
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

# (label, quantity, value) of a numeric argument, for the out-of-range message.
Check = Tuple[str, str, float]


class Warning_(NamedTuple):
    """A positive status a call returned: the driver's warning, kept rather than raised."""

    status: int
    name: str
    function: str


def _attribute(name: str) -> Tuple[str, int, str, str, str]:
    key = name.upper()
    if key.startswith("MRVKT5810_ATTR_"):
        key = key[len("MRVKT5810_ATTR_"):]
    if key not in _bindings.ATTRIBUTES:
        raise KeyError("no attribute %r in mrvKT5810.h; known: %s" % (name, ", ".join(_bindings.ATTRIBUTES)))
    return (key,) + _bindings.ATTRIBUTES[key]


@dataclass(frozen=True)
class Measurement:
    """One snapshot of a channel (one mrvKT5810_InitiateMeasurement, read back whole).

    voltage V; current A, positive into the pack (charge); power W; capacity Ah moved in this step (in
    battery-simulator mode the charge left); work Wh moved in this step; dcir ohm; time s since the step
    started; temperatures degrees Celsius of probes 1 to 8; operation_status 0 idle, 1 running, 2 paused,
    3 to 5 stopped at the cutoff voltage, current or time, 6 stopped by a protection; operation_mode
    STOP, RUN or PAUSE; alarm_status the alarm bits (protections and battery warnings); errors the
    instrument's three hardware error codes.
    """

    voltage: float  #: V
    current: float  #: A, positive into the pack (charge)
    power: float  #: W
    capacity: float  #: Ah moved in this step (battery simulator: the charge left)
    work: float  #: Wh moved in this step
    dcir: float  #: ohm, DC internal resistance
    time: float  #: s since the step started
    temperatures: Tuple[float, ...]  #: degrees Celsius, probes 1 to 8
    operation_status: int  #: 0 idle, 1 running, 2 paused, 3-5 stopped at a cutoff, 6 by a protection
    operation_mode: OperationMode  #: STOP, RUN or PAUSE
    alarm_status: int  #: alarm bits (protections and battery warnings)
    errors: Tuple[int, int, int]  #: the instrument's hardware error codes 1 to 3


class Instrument:
    """A session with a KT5810 (mrvKT5810_InitWithOptions), closed by close() or a `with` block.

    resource: a VISA resource name, e.g. "TCPIP0::192.168.1.20::5025::SOCKET".
    id_query: check that the instrument is a KT5810. reset: reset it on opening.
    simulate: no instrument at all (the driver's simulation). options: further option string entries,
    e.g. "QueryInstrStatus=1" or "DriverSetup=OutputMode:BATTERY_SIMULATOR".

    Sharing between threads: the driver serializes every function on a session; on top of that each call
    of this object and the error report it reads hold the object's lock, so a report always belongs to
    its own call and a measure() snapshot or a configure-with-cutoff is never interleaved with another
    thread's calls on the same Instrument.
    """

    def __init__(self, resource: str, *, id_query: bool = True, reset: bool = False, simulate: bool = False,
                 options: str = "", lib: Optional[ctypes.CDLL] = None):
        self.lib = lib or driver()
        self._lock = threading.RLock()
        #: positive statuses returned by calls, oldest first (the last 100)
        self.warnings: List[Warning_] = []
        entries = [e for e in (("Simulate=1" if simulate else ""), options) if e]
        vi = ctypes.c_uint32(0)
        status = self.lib.mrvKT5810_InitWithOptions(resource.encode(), bool(id_query), bool(reset),
                                                   ", ".join(entries).encode(), ctypes.byref(vi))
        self.vi = 0
        if status < 0:
            code, description = last_error(self.lib, 0)
            if vi.value:
                self.lib.mrvKT5810_close(vi.value)
            raise error_class(status)(status, description)
        self.vi = vi.value
        self.resource = resource
        #: the three channels, CH1 to CH3
        self.channels: Tuple["Channel", ...] = tuple(Channel(self, n) for n in (1, 2, 3))

    def __repr__(self) -> str:
        return "<kt5810.Instrument %s%s>" % (self.resource, "" if self.vi else " (closed)")

    # ---- calls ---------------------------------------------------------------------------------------
    def call(self, function: str, *args: Any, checks: Sequence[Check] = (), channel: str = "") -> int:
        """Calls mrvKT5810_<function>(vi, *args) and returns its status; a negative one raises Error.
        `checks` name the numeric arguments for an out-of-range message."""
        name = function if function.startswith("mrvKT5810_") else "mrvKT5810_" + function
        with self._lock:
            if not self.vi:
                raise Error(0, "", "the session is closed")
            status = getattr(self.lib, name)(self.vi, *args)
            if status != 0:
                self._check(status, name, checks, channel)
            return status

    def _check(self, status: int, name: str, checks: Sequence[Check] = (), channel: str = "") -> None:
        # A status other than 0, with the lock held: a negative one raises with the session's error report,
        # a positive one is kept as a warning.
        if status < 0:
            code, description = last_error(self.lib, self.vi)
            if status == MRVKT5810_ERROR_INVALID_VALUE and checks:
                self._raise_out_of_range(status, description, checks, channel)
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

    def _raise_out_of_range(self, status: int, description: str, checks: Sequence[Check], channel: str):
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
        """Closes the session (mrvKT5810_close); further calls raise Error."""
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
        """A channel by number (1 to 3) or name ("CH1" to "CH3")."""
        if isinstance(which, str):
            which = int(which.upper().replace("CH", ""))
        if not 1 <= which <= 3:
            raise ValueError("channel %r: the KT5810 has channels 1 to 3" % which)
        return self.channels[which - 1]

    def reset(self) -> None:
        """Resets the instrument and the driver's settings (mrvKT5810_reset)."""
        self.call("reset")

    @property
    def identity(self) -> str:
        """The instrument's reply to *IDN?: manufacturer, model, serial and firmware."""
        return self.get("ID_QUERY_RESPONSE")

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
        round trip. Commands are written without waiting for the instrument, so call this before acting on
        the instrument through another connection (an emulator's `step()`, another program)."""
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
        session-wide ones); values in the header's units, enum attributes as their IntEnum."""
        name, number, kind, _, _ = _attribute(attribute)
        ch = channel.encode()
        if kind == "ViString":
            text = ctypes.create_string_buffer(1024)
            self.call("GetAttributeViString", ch, number, len(text), text, channel=channel)
            return text.value.decode()
        holder = {"ViInt32": ctypes.c_int32, "ViReal64": ctypes.c_double, "ViBoolean": ctypes.c_uint16,
                  "ViSession": ctypes.c_uint32}[kind]()
        self.call("GetAttribute" + kind, ch, number, ctypes.byref(holder), channel=channel)
        value = holder.value
        if kind == "ViBoolean":
            return bool(value)
        return _ATTRIBUTE_ENUMS[name](value) if name in _ATTRIBUTE_ENUMS else value

    def set(self, attribute: str, value: Any, channel: str = "") -> None:
        """Writes an attribute by its header name for `channel` ("" for session-wide ones)."""
        name, number, kind, _, unit = _attribute(attribute)
        if kind == "ViString":
            value = str(value).encode()
        elif kind == "ViReal64":
            value = float(value)
        else:
            value = int(value)
        checks = [(name.replace("_", " ").capitalize(), _UNIT_QUANTITIES[unit], value)] if (
            unit in _UNIT_QUANTITIES) else []
        self.call("SetAttribute" + kind, channel.encode(), number, value, checks=checks, channel=channel)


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
        self._plan: Optional[List[Tuple[Any, Tuple[Any, ...]]]] = None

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
            for function, args, checks in calls:
                self._call(function, *args, checks=checks)
            if power_limit is not None:
                self._call(power_function, float(power_limit), checks=[("Power", "power", power_limit)])
            # Always sent, so that no earlier step's cutoff time stops this one: 0 is no cutoff time.
            cutoff = 0.0 if until_time is None else float(until_time)
            self._call("ConfigureCutoffTime", cutoff, checks=[("Cutoff time", "time", cutoff)])

    def _constant_current(self, source: SourceType, direction: str, current: float, until_voltage: float,
                          voltage_limit: Optional[float], power_limit: Optional[float],
                          until_time: Optional[float]) -> None:
        # direction is "Charge" or "Discharge": the middle of the power limit's function name. The level and
        # condition functions are the runner's, for the same source type.
        how = step_calls(source.name)
        limit = until_voltage if voltage_limit is None else voltage_limit
        calls = [(how.level, (float(current),), [("Current", "current", current)]),
                 (how.condition, (float(limit), float(until_voltage)),
                  [("Voltage", "voltage", limit), ("Cutoff voltage", "voltage", until_voltage)])]
        self._step(source, calls, power_limit, "ConfigureCC%sPowerLimit" % direction, until_time)

    def _constant_voltage(self, source: SourceType, direction: str, voltage: float, until_current: float,
                          current_limit: Optional[float], power_limit: Optional[float],
                          until_time: Optional[float]) -> None:
        # The runner's row for the source type: a CV step's current limit is always given, never the
        # instrument's maximum (the runner takes it from [limits] current_max).
        how = step_calls(source.name)
        if current_limit is None and how.limit_required:
            raise ValueError("expected current_limit (A): the current limit of a %s step" % source.name)
        limit = float(current_limit)
        calls = [(how.level, (float(voltage),), [("Voltage", "voltage", voltage)]),
                 (how.condition, (limit, float(until_current)),
                  [("Current limit", "current", limit), ("Cutoff current", "current", until_current)])]
        self._step(source, calls, power_limit, "ConfigureCV%sPowerLimit" % direction, until_time)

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
        `current_limit` A (required: ValueError without it, as the runner refuses a Hold step without
        [limits] current_max); `power_limit` W (not sent when None); `until_time` s (None: no cutoff time)."""
        self._constant_voltage(SourceType.CVC, "Charge", voltage, until_current, current_limit, power_limit,
                               until_time)

    def cv_discharge(self, voltage: float, until_current: float, *, current_limit: Optional[float] = None,
                     power_limit: Optional[float] = None, until_time: Optional[float] = None) -> None:
        """Constant-voltage discharge: holds `voltage` V until the current falls to `until_current` A; at
        most `current_limit` A (required, as for cv_charge); `power_limit` W (not sent when None);
        `until_time` s (None: no cutoff time)."""
        self._constant_voltage(SourceType.CVD, "Discharge", voltage, until_current, current_limit, power_limit,
                               until_time)

    def rest(self, until_time: Optional[float] = None) -> None:
        """Rest: no current; `until_time` s stops the step after that long."""
        self._step(SourceType.REST, [], None, "", until_time)

    def protect(self, *, voltage_max: Optional[float] = None, voltage_min: Optional[float] = None,
                current_max: Optional[float] = None, capacity_max: Optional[float] = None) -> None:
        """Protections that stop the step when tripped; only those given are set: over-voltage
        `voltage_max` V, under-voltage `voltage_min` V, over-current `current_max` A, over-capacity
        `capacity_max` Ah."""
        with self.instrument._lock:
            if voltage_max is not None:
                self._call("ConfigureOverVoltageProtection", True, float(voltage_max),
                           checks=[("Over-voltage limit", "voltage", voltage_max)])
            if voltage_min is not None:
                self._call("ConfigureUnderVoltageProtection", True, float(voltage_min),
                           checks=[("Under-voltage limit", "voltage", voltage_min)])
            if current_max is not None:
                self._call("ConfigureOverCurrentProtection", float(current_max),
                           checks=[("Over-current limit", "current", current_max)])
            if capacity_max is not None:
                self._call("ConfigureOverCapacityProtection", float(capacity_max),
                           checks=[("Over-capacity limit", "capacity", capacity_max)])

    def clear_protection(self) -> None:
        """Clears the channel's latched protections."""
        self._call("ClearProtection")

    @property
    def output(self) -> OutputState:
        """The output: OutputState.OFF, ON or PAUSE; set ON to start a step, PAUSE/CONTINUE, OFF to stop."""
        return self.get("OUTPUT_STATE")

    @output.setter
    def output(self, state: OutputState) -> None:
        self._call("SetOutputState", int(state))

    def _measurement_plan(self) -> List[Tuple[Any, Tuple[Any, ...]]]:
        # The calls of one snapshot with the areas they fill, made once per channel: measure() runs on
        # every poll of a test, so it calls the driver directly rather than looking each function up.
        lib = self.instrument.lib
        self._values = [ctypes.c_double(0) for _ in range(7)]
        self._temperatures = (ctypes.c_double * 8)()
        self._errors = (ctypes.c_int32 * 3)()
        self._integers = [ctypes.c_int32(0) for _ in range(3)]
        plan = [(lib.mrvKT5810_InitiateMeasurement, ())]
        plan += [(lib.mrvKT5810_FetchMeasurement, (int(kind), ctypes.byref(self._values[kind])))
                 for kind in MeasurementType]
        plan += [(lib.mrvKT5810_FetchTime, (ctypes.byref(self._values[6]),)),
                 (lib.mrvKT5810_FetchTemeratureArray, (self._temperatures,)),
                 (lib.mrvKT5810_FetchOperationStatus, (ctypes.byref(self._integers[0]),)),
                 (lib.mrvKT5810_FetchOperationMode, (ctypes.byref(self._integers[1]),)),
                 (lib.mrvKT5810_FetchAlarmStatus, (ctypes.byref(self._integers[2]),)),
                 (lib.mrvKT5810_FetchErrorArray, (self._errors,))]
        return plan

    def measure(self) -> Measurement:
        """Takes one snapshot of the channel (mrvKT5810_InitiateMeasurement, then every fetch function) and
        returns it whole, as a frozen Measurement."""
        instrument = self.instrument
        with instrument._lock:
            if self._plan is None:
                self._plan = self._measurement_plan()
            vi = instrument.vi
            if not vi:
                raise Error(0, "", "the session is closed")
            for function, args in self._plan:
                status = function(vi, self._name, *args)
                if status != 0:
                    instrument._check(status, function.__name__)
            v, n = self._values, self._integers
            return Measurement(voltage=v[0].value, current=v[1].value, power=v[2].value, capacity=v[3].value,
                               work=v[4].value, dcir=v[5].value, time=v[6].value,
                               temperatures=tuple(self._temperatures), operation_status=n[0].value,
                               operation_mode=OperationMode(n[1].value), alarm_status=n[2].value,
                               errors=tuple(self._errors))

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

    def _call(self, function: str, *args: Any, checks: Sequence[Check] = ()) -> None:
        self._channel._call(function, *args, checks=checks)

    def set_total_capacity(self, capacity: float) -> None:
        """The battery's total capacity, Ah."""
        self._call("ConfigureBatteryTotalCapacity", float(capacity))

    def set_charge_state_voltage(self, full: float, empty: float) -> None:
        """The voltages of the full and the empty battery, V."""
        self._call("ConfigureBatteryChargeStateVoltage", float(full), float(empty),
                   checks=[("Full-state voltage", "battery_voltage", full),
                           ("Empty-state voltage", "battery_voltage", empty)])

    def set_initial_capacity(self, percent: float) -> None:
        """Starts the battery from a state of charge, %."""
        self._call("ConfigureBatteryInitialCapacityMode", float(percent),
                   checks=[("Initial capacity", "percent", percent)])

    def set_initial_voltage(self, voltage: float) -> None:
        """Starts the battery from a voltage, V."""
        self._call("ConfigureBatteryInitialVoltageMode", float(voltage),
                   checks=[("Initial voltage", "battery_voltage", voltage)])

    def set_over_current_protection(self, current: float) -> None:
        """Switches the battery output off above this load current, A."""
        self._call("ConfigureBatteryOverCurrentProtection", float(current),
                   checks=[("Over-current limit", "battery_current", current)])

    def set_internal_resistance(self, resistance: float) -> None:
        """The battery's series resistance, ohm."""
        self._call("ConfigureBatteryInternalResistance", float(resistance),
                   checks=[("Internal resistance", "battery_resistance", resistance)])

    def set_soc_warning(self, over: float, under: float) -> None:
        """State-of-charge warning limits, %."""
        self._call("ConfigureBatterySOCWarningLimit", float(over), float(under),
                   checks=[("Over-SOC warning", "percent", over), ("Under-SOC warning", "percent", under)])

    def set_voltage_warning(self, over: float, under: float) -> None:
        """Voltage warning limits, V."""
        self._call("ConfigureBatteryVoltageWarningLimit", float(over), float(under))

    def set_efficiency(self, charge: float, discharge: float) -> None:
        """Charge and discharge efficiency, %."""
        self._call("ConfigureBatteryEfficiency", float(charge), float(discharge),
                   checks=[("Charge efficiency", "percent", charge), ("Discharge efficiency", "percent", discharge)])

    def set_soc_protection(self, over: float, under: float) -> None:
        """State-of-charge protection limits, % (the battery output switches off past them)."""
        self._call("ConfigureBatterySOCProtectionLimit", float(over), float(under),
                   checks=[("Over-SOC protection", "percent", over), ("Under-SOC protection", "percent", under)])

    def set_voltage_protection(self, over: float, under: float) -> None:
        """Voltage protection limits, V (the battery output switches off past them)."""
        self._call("ConfigureBatteryVoltageProtectionLimit", float(over), float(under),
                   checks=[("Over-voltage protection", "battery_protection", over),
                           ("Under-voltage protection", "battery_protection", under)])

    def set_voltage_slew_rate(self, rate: float) -> None:
        """The battery voltage's slew rate, V/ms."""
        self._call("ConfigureBatteryVoltageSlewRate", float(rate),
                   checks=[("Voltage slew rate", "battery_slew", rate)])

    def upload_curve(self, kind: str, points: Sequence[float]) -> None:
        """Uploads a curve of 1 to 150 points: kind 'voltage' (V), 'capacity' (%), 'discharge_dcr' or
        'charge_dcr' (ohm)."""
        if kind not in self._CURVES:
            raise ValueError("curve kind %r: one of %s" % (kind, ", ".join(self._CURVES)))
        array = (ctypes.c_double * max(len(points), 1))(*points)
        self._call(self._CURVES[kind], len(points), array)

    @property
    def output(self) -> BatteryOutputState:
        """The battery output: BatteryOutputState.OFF, ON or PAUSE."""
        return self._channel.get("BATT_OUTPUT_STATE")

    @output.setter
    def output(self, state: BatteryOutputState) -> None:
        self._call("SetBatteryOutputState", int(state))
