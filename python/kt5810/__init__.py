"""The Morvale KT5810 battery test system from Python, over its IVI-C driver.

    import kt5810
    with kt5810.Emulator(pack={"cells": 14, "capacity_ah": 10}) as emu, \\
         kt5810.Instrument(emu.resource, reset=True) as inst:
        ch = inst.channel(1)
        ch.cc_charge(current=5.0, until_voltage=58.8)
        ch.output = kt5810.OutputState.ON
        emu.step(60)
        print(ch.measure().voltage)

Instrument, Channel and Measurement are the pythonic layer; `kt5810.lib` is the driver itself with every
function of mrvKT5810.h declared (argument and return types from the header); Error and its subclasses
carry the driver's reports; Emulator runs kt5810-emulator for tests without hardware; check() and run()
check and run battery test profiles through the profile runner's library.
"""
from . import _bindings
from ._library import DriverNotFoundError, ctype_of, driver_file_name, load_driver
from .emulator import Emulator, find_emulator
from .errors import (ConnectionLostError, Error, InstrumentError, InstrumentTimeoutError, OutOfRangeError,
                     status_name)
from .instrument import (BatteryInitialMode, BatteryOutputState, BatterySimulator, Channel, Instrument,
                         Measurement, MeasurementType, OperationMode, OutputMode, OutputState, SourceType)
from .runner import ProfileError, RunError, RunnerNotFoundError, RunResult, Status, check, load_runner, run

from ._version import __version__

#: attribute IDs by header name (without the MRVKT5810_ATTR_ prefix)
ATTRIBUTES = {name: entry[0] for name, entry in _bindings.ATTRIBUTES.items()}

__all__ = ["ATTRIBUTES", "BatteryInitialMode", "BatteryOutputState", "BatterySimulator", "Channel",
           "ConnectionLostError", "DriverNotFoundError", "Emulator", "Error", "Instrument", "InstrumentError",
           "InstrumentTimeoutError", "Measurement", "MeasurementType", "OperationMode", "OutOfRangeError",
           "OutputMode", "OutputState", "ProfileError", "RunError", "RunResult", "RunnerNotFoundError",
           "SourceType", "Status", "check", "ctype_of", "driver_file_name", "find_emulator", "lib", "load_driver",
           "load_runner", "run", "status_name"]


def __getattr__(name):
    # `kt5810.lib` loads the driver on first use, so that importing the package never needs it.
    if name == "lib":
        from ._library import driver

        return driver()
    raise AttributeError("module 'kt5810' has no attribute %r" % name)
