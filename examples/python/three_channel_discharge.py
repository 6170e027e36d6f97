#!/usr/bin/env python3
"""CH1 to CH3 discharged at 5 A to 3.0 V, each logged to CSV until all stop: RESOURCE|--emulate [LOG.csv]"""
import csv, sys, time  # noqa: E401
import kt5810


def discharge(resource, path, wait):
    with kt5810.Instrument(resource, reset=True) as inst, open(path, "w", newline="") as f:
        log = csv.writer(f)
        log.writerow(["time_s", "channel", "voltage_V", "current_A", "capacity_Ah", "temperature_degC"])
        for ch in inst.channels:
            ch.cc_discharge(current=5.0, until_voltage=3.0)
            ch.output = kt5810.OutputState.ON
        while True:
            inst.sync()  # the settings are taken in before the clock moves
            wait(10)
            snapshots = [(ch.name, ch.measure()) for ch in inst.channels]
            log.writerows([m.time, name, m.voltage, m.current, m.capacity, m.temperatures[0]] for name, m in snapshots)
            if all(m.operation_mode == kt5810.OperationMode.STOP for _, m in snapshots):
                return


if __name__ == "__main__":
    path = sys.argv[2] if len(sys.argv) > 2 else "discharge.csv"
    if sys.argv[1] == "--emulate":
        with kt5810.Emulator(pack={"capacity_ah": 2, "soc": 30}) as emulator:
            discharge(emulator.resource, path, emulator.step)
    else:
        discharge(sys.argv[1], path, time.sleep)
