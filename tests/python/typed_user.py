"""A user's script that touches every public name of the package, checked by `mypy --strict` (so a type
checker sees each one as it is) and run against the emulator by test_typing.py."""
import os
import socket
import subprocess
import sys
import tempfile
import time
from typing import Any, Dict, List, Optional, Tuple

import kt5810
from kt5810 import *  # noqa: F401,F403 - must work without a driver

STEPS = ["Charge at 1 C until 4.1 V", "Rest for 1 minute"]
CELL = {"capacity": 3.0, "chemistry": "NMC", "soc": 40}
LIMITS = {"voltage_max": 4.25, "voltage_min": 3.0, "current_max": 4.0}


def session(emu: kt5810.Emulator) -> Tuple[kt5810.Measurement, kt5810.AlarmStatus]:
    with kt5810.Instrument(emu.resource, reset=True, timeout=2.0) as inst:
        ch: kt5810.Channel = inst.channel(1)
        ch.protect(current_max=4.0)
        ch.cv_charge(voltage=4.1, until_current=0.1)  # the limit is protect's 4 A
        ch.output = kt5810.OutputState.ON
        emu.step(10)
        m = ch.measure()
        row: Dict[str, object] = m.as_dict()
        assert row["voltage"] == m.voltage
        mode: kt5810.OperationMode = m.operation_mode
        status: kt5810.OperationStatus = m.operation_status
        print(mode.name, status.name, inst.timeout, kt5810.SourceType.CVC, kt5810.MeasurementType.VOLTAGE)
        simulator: kt5810.BatterySimulator = ch.simulator
        print(repr(simulator), kt5810.BatteryInitialMode.CAPACITY, kt5810.BatteryOutputState.OFF,
              kt5810.OutputMode.BATTERY_SIMULATOR, kt5810.ATTRIBUTES["BATT_CHARGE_EFFICIENCY"])
        try:
            ch.cc_charge(current=1e6, until_voltage=4.2)
        except kt5810.OutOfRangeError as e:
            print(e.status, e.name, e.elaboration)
        return m, m.alarm_status


def errors() -> List[type]:
    return [kt5810.Error, kt5810.ClosedError, kt5810.ConnectionLostError, kt5810.DriverNotFoundError,
            kt5810.EmulatorError, kt5810.EmulatorNotFoundError, kt5810.InstrumentError,
            kt5810.InstrumentTimeoutError, kt5810.LibraryNotFoundError, kt5810.ProfileError, kt5810.RunError,
            kt5810.RunnerNotFoundError, kt5810.UnreachableError, kt5810.UsageError, kt5810.ArgumentTypeError,
            kt5810.UnknownNameError]


def runs(folder: str) -> Optional[kt5810.RunResult]:
    profile: kt5810.Profile = STEPS
    print(kt5810.profile_text(STEPS, cell=CELL, limits=LIMITS))
    print(kt5810.check(profile, cell=CELL, limits=LIMITS))
    rows: List[kt5810.Row] = []
    result = kt5810.run(profile, emulate=True, out=os.path.join(folder, "a"), cell=CELL, limits=LIMITS,
                        on_row=rows.append)
    status: kt5810.Status = result.status
    table = kt5810.read_bdf(result.table)
    print(status.name, len(rows), len(table), kt5810.report(result.folder))
    last: Optional[kt5810.RunResult] = None
    for item in kt5810.stream(profile, simulate=True, out=os.path.join(folder, "b"), cell=CELL, limits=LIMITS):
        if isinstance(item, kt5810.Event):
            print(item.text)
        elif isinstance(item, kt5810.RunResult):
            last = item
    both = kt5810.run_channels({1: profile, 2: profile}, simulate=True, out=os.path.join(folder, "c"),
                               cell=CELL, limits=LIMITS)
    print(both[2].table)
    try:
        kt5810.resume(os.path.join(folder, "a"))
    except kt5810.RunError as e:
        print(e.status.name, e.reason)
    return last


def station_session(station: kt5810.Station) -> int:
    print(repr(station), station.station()["version"], len(station.instruments()), len(station.channels()))
    print(station.check(STEPS, cell=CELL, limits=LIMITS)["valid"])
    events = station.events()
    test: Dict[str, Any] = station.start("CH1", STEPS, cell=CELL, limits=LIMITS)
    ref: kt5810.TestRef = test["id"]
    rows = 0
    for event in events:
        kind: kt5810.StationEvent = event
        if isinstance(kind, kt5810.RowEvent):
            rows += 1
            print(kind.row, kind.voltage)
            break
        if isinstance(kind, kt5810.ChannelEvent):
            print(kind.state, kind.test)
        elif isinstance(kind, kt5810.LogEvent):
            print(kind.time, kind.text)
        elif isinstance(kind, kt5810.TestEvent):
            print(kind.test, kind.status)
        elif isinstance(kind, kt5810.GapEvent):
            print(kind.first_held)
    print(station.pause(1)["state"], station.continue_(1)["state"], station.channel(1, instrument="emu")["state"])
    try:
        station.continue_(1)
    except kt5810.ConflictError as e:
        print(e.http_status, e)
    print(station.stop(1)["state"], len(station.tests()), station.test(ref)["files"][0]["name"])
    table: kt5810.Rows = station.rows(ref, since=0)
    print(table.columns[0], table.next, len(table.as_dict()))
    with tempfile.TemporaryDirectory() as folder:
        print(station.download(ref, "events.log", folder))
    try:
        station.test(10 ** 6)
    except kt5810.NotFoundError as e:
        print(e.http_status, e)
    try:
        kt5810.Station(station.url, token="x").tests()
    except kt5810.TokenError as e:
        print(e.http_status, e)
    try:
        kt5810.Station("http://127.0.0.1:1", token="x").tests()
    except kt5810.StationUnreachableError as e:
        print(isinstance(e, kt5810.StationError), e)
    return rows


def stations(folder: str) -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    program = os.path.join(os.path.dirname(kt5810.find_emulator()), "kt5810-station")
    data = os.path.join(folder, "station")
    service = subprocess.Popen([program, "serve", "--emulate", "--data", data, "--listen", "127.0.0.1:%d" % port],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        for _ in range(200):
            try:
                return station_session(kt5810.Station(data=data))
            except kt5810.StationUnreachableError:
                time.sleep(0.1)
        return 0
    finally:
        service.terminate()
        service.wait(60)


def main() -> int:
    print(kt5810.__version__, kt5810.status_name(-1074135024), kt5810.driver_file_name(), kt5810.find_emulator())
    kt5810.load_driver()
    kt5810.load_runner()
    print(kt5810.ctype_of("ViReal64*"), len(errors()))
    with kt5810.Emulator(pack={"cells": 1, "capacity_ah": 3, "soc": 40}) as emu:
        m, alarms = session(emu)
        print(m.capacity, bool(alarms & kt5810.AlarmStatus.OCP))
    with tempfile.TemporaryDirectory() as folder:
        last = runs(folder)
        rows = stations(folder)
    return 0 if last is not None and last.ok and rows == 1 else 1


if __name__ == "__main__":
    sys.exit(main())
