#!/usr/bin/env python3
"""The KT5810 from Python with the kt5810 package: open a session, charge CH1 for a while, read snapshots,
and show how an error is reported.

    python3 kt5810_ctypes.py RESOURCE          e.g. TCPIP0::192.168.1.20::5025::SOCKET
    python3 kt5810_ctypes.py --simulate

The package finds the driver at $KT5810_DRIVER if set, else beside itself, else through the loader
(libmrvKT5810_64.so); the driver itself finds the IVI engine and VISA (see the README). Run from the
source tree, the package is taken from python/ when it is not installed.
"""
import os
import sys
import time

try:
    import kt5810
except ImportError:
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python"))
    import kt5810


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    simulate = argv[1] == "--simulate"
    resource = "TCPIP0::127.0.0.1::5025::SOCKET" if simulate else argv[1]
    with kt5810.Instrument(resource, simulate=simulate, options="QueryInstrStatus=1") as inst:
        print("firmware", inst.firmware)

        ch = inst.channel(1)
        ch.protect(voltage_max=4.25)
        ch.cc_charge(current=2.0, until_voltage=4.2)
        ch.output = kt5810.OutputState.ON
        for _ in range(3):
            time.sleep(0.2)
            m = ch.measure()
            print("%.3f V  %.3f A  %.4f Ah  %.2f degC" % (m.voltage, m.current, m.capacity, m.temperatures[0]))
        ch.output = kt5810.OutputState.OFF

        # A refused value raises with the driver's report and the allowed range.
        try:
            ch.cc_charge(current=1e6, until_voltage=4.2)
        except kt5810.OutOfRangeError as error:
            print("refused as expected:", error.description.splitlines()[0])
            print("  ", error)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
