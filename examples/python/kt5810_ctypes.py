#!/usr/bin/env python3
"""The KT5810 driver from Python through ctypes: open a session, charge CH1 for a while, read snapshots,
and show how an error is reported.

    python3 kt5810_ctypes.py RESOURCE          e.g. TCPIP0::192.168.1.20::5025::SOCKET
    python3 kt5810_ctypes.py --simulate

The driver is found at $KT5810_DRIVER if set, else by the loader as libmrvKT5810_64.so (libmrvKT5810_32.so
for a 32-bit Python). The driver itself finds the IVI engine and VISA (see the README).
"""
import ctypes
import os
import sys
import time

# The IVI-C types on Linux: 32-bit handles, statuses and integers; 16-bit booleans.
ViSession = ctypes.c_uint32
ViStatus = ctypes.c_int32
ViInt32 = ctypes.c_int32
ViReal64 = ctypes.c_double
ViBoolean = ctypes.c_uint16
ViString = ctypes.c_char_p

MRVKT5810_VAL_SOURCE_TYPE_CCC = 0
MRVKT5810_VAL_OUTPUT_STATE_OFF = 0
MRVKT5810_VAL_OUTPUT_STATE_ON = 1
MRVKT5810_VAL_MEASURE_VOLTAGE = 0
MRVKT5810_VAL_MEASURE_CURRENT = 1
MRVKT5810_VAL_MEASURE_CAPACITY = 3


class DriverError(Exception):
    pass


class KT5810:
    """A thin wrapper: every call checks its status and raises with the driver's own description."""

    def __init__(self, resource, options=""):
        name = os.environ.get("KT5810_DRIVER") or (
            "libmrvKT5810_64.so" if ctypes.sizeof(ctypes.c_void_p) == 8 else "libmrvKT5810_32.so")
        self.lib = ctypes.CDLL(name)
        self._declare()
        self.vi = ViSession(0)
        self.check(self.lib.mrvKT5810_InitWithOptions(resource.encode(), 1, 0, options.encode(),
                                                      ctypes.byref(self.vi)), session=0)

    def _declare(self):
        """argtypes for every function used, so ctypes converts the arguments to the C types."""
        lib = self.lib
        signatures = {
            "mrvKT5810_InitWithOptions": [ViString, ViBoolean, ViBoolean, ViString, ctypes.POINTER(ViSession)],
            "mrvKT5810_close": [ViSession],
            "mrvKT5810_GetError": [ViSession, ctypes.POINTER(ViStatus), ViInt32, ctypes.c_char_p],
            "mrvKT5810_revision_query": [ViSession, ctypes.c_char_p, ctypes.c_char_p],
            "mrvKT5810_ConfigureSourceType": [ViSession, ViString, ViInt32],
            "mrvKT5810_ConfigureCCChargeCurrentLevel": [ViSession, ViString, ViReal64],
            "mrvKT5810_ConfigureCCChargeVoltageCondition": [ViSession, ViString, ViReal64, ViReal64],
            "mrvKT5810_ConfigureOverVoltageProtection": [ViSession, ViString, ViBoolean, ViReal64],
            "mrvKT5810_SetOutputState": [ViSession, ViString, ViInt32],
            "mrvKT5810_InitiateMeasurement": [ViSession, ViString],
            "mrvKT5810_FetchMeasurement": [ViSession, ViString, ViInt32, ctypes.POINTER(ViReal64)],
            "mrvKT5810_FetchTemeratureArray": [ViSession, ViString, ViReal64 * 8],
        }
        for name, args in signatures.items():
            function = getattr(lib, name)
            function.argtypes = args
            function.restype = ViStatus

    def error_text(self, session):
        code = ViStatus(0)
        size = self.lib.mrvKT5810_GetError(session, ctypes.byref(code), 0, None)  # size needed
        text = ctypes.create_string_buffer(max(size, 1))
        self.lib.mrvKT5810_GetError(session, ctypes.byref(code), len(text), text)
        return text.value.decode(errors="replace")

    def check(self, status, session=None):
        if status < 0:
            raise DriverError(self.error_text(self.vi.value if session is None else session))
        return status

    def call(self, name, *args):
        return self.check(getattr(self.lib, "mrvKT5810_" + name)(self.vi, *args))

    def measure(self, channel, kind):
        value = ViReal64(0)
        self.call("FetchMeasurement", channel, kind, ctypes.byref(value))
        return value.value

    def close(self):
        if self.vi.value:
            self.lib.mrvKT5810_close(self.vi)
            self.vi = ViSession(0)


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    simulate = argv[1] == "--simulate"
    resource = "TCPIP0::127.0.0.1::5025::SOCKET" if simulate else argv[1]
    kt = KT5810(resource, "QueryInstrStatus=1" + (", Simulate=1" if simulate else ""))
    try:
        driver_rev = ctypes.create_string_buffer(256)
        instr_rev = ctypes.create_string_buffer(256)
        kt.call("revision_query", driver_rev, instr_rev)
        print("firmware", instr_rev.value.decode())

        ch = b"CH1"
        kt.call("ConfigureOverVoltageProtection", ch, 1, 4.25)
        kt.call("ConfigureSourceType", ch, MRVKT5810_VAL_SOURCE_TYPE_CCC)
        kt.call("ConfigureCCChargeCurrentLevel", ch, 2.0)
        kt.call("ConfigureCCChargeVoltageCondition", ch, 4.2, 4.2)
        kt.call("SetOutputState", ch, MRVKT5810_VAL_OUTPUT_STATE_ON)
        for _ in range(3):
            time.sleep(0.2)
            kt.call("InitiateMeasurement", ch)
            temperatures = (ViReal64 * 8)()
            kt.call("FetchTemeratureArray", ch, temperatures)
            print("%.3f V  %.3f A  %.4f Ah  %.2f degC" % (
                kt.measure(ch, MRVKT5810_VAL_MEASURE_VOLTAGE), kt.measure(ch, MRVKT5810_VAL_MEASURE_CURRENT),
                kt.measure(ch, MRVKT5810_VAL_MEASURE_CAPACITY), temperatures[0]))
        kt.call("SetOutputState", ch, MRVKT5810_VAL_OUTPUT_STATE_OFF)

        # A refused value raises with the driver's description of the error.
        try:
            kt.call("ConfigureCCChargeCurrentLevel", ch, 1e6)
        except DriverError as error:
            print("refused as expected:", str(error).splitlines()[0])
    finally:
        kt.close()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
