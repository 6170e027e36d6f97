"""The Morvale KT5810 battery test system from Python, over its IVI-C driver.

    import kt5810
    with kt5810.Emulator(pack={"cells": 14, "capacity_ah": 10}) as emu, \\
         kt5810.Instrument(emu.resource, reset=True) as inst:
        ch = inst.channel(1)
        ch.cc_charge(current=5.0, until_voltage=58.8)
        ch.output = kt5810.OutputState.ON
        emu.step(60)                  # waits until the emulator has taken in what the session sent
        print(ch.measure().voltage)

Instrument, Channel and Measurement are the pythonic layer; `kt5810.lib` is the driver itself with every
function of mrvKT5810.h declared (argument and return types from the header); every error is a
kt5810.Error; Emulator runs kt5810-emulator for tests without hardware; check(), run(), stream(),
run_channels(), resume() and report() check and run battery test profiles through the profile runner's
library, and read_bdf() reads a run's table; Station is a station service (`kt5810 serve`) over its HTTP
API.
"""
from typing import Any

from . import _bindings
from ._enums import (BatteryInitialMode, BatteryOutputState, MeasurementType, OperationMode, OutputMode,
                     OutputState, SourceType)
from ._library import DriverNotFoundError, ctype_of, driver_file_name, load_driver
from ._version import __version__
from .emulator import Emulator, EmulatorError, EmulatorNotFoundError, find_emulator
from .errors import (ArgumentTypeError, ClosedError, ConnectionLostError, Error, InstrumentError,
                     InstrumentTimeoutError, LibraryNotFoundError, OutOfRangeError, UnknownNameError, UnreachableError,
                     UsageError, status_name)
from .instrument import (AlarmStatus, BatterySimulator, Channel, Instrument, Measurement, OperationStatus)
from .runner import (Event, Profile, ProfileError, Row, RunError, RunnerNotFoundError, RunResult, Status, check,
                     load_runner, profile_text, read_bdf, report, resume, run, run_channels, stream)
from .station import (ChannelEvent, ConflictError, GapEvent, LogEvent, NotFoundError, RowEvent, Rows, Station,
                      StationError, StationEvent, StationUnreachableError, TestEvent, TestRef, TokenError)

#: attribute IDs by header name (without the MRVKT5810_ATTR_ prefix), and by the correct spelling of the
#: header's misspelled names (BATT_CHARGE_EFFICIENCY beside BATT_CHRAGE_EFFICIENCY)
ATTRIBUTES = {name: entry[0] for name, entry in _bindings.ATTRIBUTES.items()}
ATTRIBUTES.update({alias: ATTRIBUTES[name] for alias, name in _bindings.ATTRIBUTE_ALIASES.items()})

# `lib` is not in __all__: `from kt5810 import *` must work on a machine without the driver.
__all__ = ["ATTRIBUTES", "AlarmStatus", "ArgumentTypeError", "BatteryInitialMode", "BatteryOutputState",
           "BatterySimulator", "Channel", "ChannelEvent", "ClosedError", "ConflictError", "ConnectionLostError",
           "DriverNotFoundError", "Emulator", "EmulatorError", "EmulatorNotFoundError", "Error", "Event", "GapEvent",
           "Instrument", "InstrumentError", "InstrumentTimeoutError", "LibraryNotFoundError", "LogEvent",
           "Measurement", "MeasurementType", "NotFoundError", "OperationMode", "OperationStatus", "OutOfRangeError",
           "OutputMode", "OutputState", "Profile", "ProfileError", "Row", "RowEvent", "Rows", "RunError",
           "RunResult", "RunnerNotFoundError", "SourceType", "Station", "StationError", "StationEvent",
           "StationUnreachableError", "Status", "TestEvent", "TestRef", "TokenError", "UnknownNameError",
           "UnreachableError", "UsageError", "__version__", "check", "ctype_of", "driver_file_name",
           "find_emulator", "load_driver", "load_runner", "profile_text", "read_bdf", "report", "resume", "run",
           "run_channels", "status_name", "stream"]


def __getattr__(name: str) -> Any:
    # `kt5810.lib` loads the driver on first use, so that importing the package never needs it.
    if name == "lib":
        from ._library import driver

        return driver()
    raise AttributeError("module 'kt5810' has no attribute %r" % name)
