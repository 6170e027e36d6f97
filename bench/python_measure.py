#!/usr/bin/python3
"""Times one channel snapshot from Python three ways on the same exchange against kt5810-responder, in one
run: kt5810's ch.measure() (the driver's one round trip, then its fetches), PyVISA with pyvisa-py sending
the same lines and parsing the same 21 fields into the same dataclass, and the driver's C call alone
(kt5810-bench's BM_Driver_InitiateMeasurement_Live/status_check:0). Prints each per call and as a ratio to
the C call.

Usage: /usr/bin/python3 bench/python_measure.py [BUILD_DIR]   (default: build)
"""
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "python"))

import kt5810  # noqa: E402
from pyvisa_compare import ours, start_responder  # noqa: E402

ROUNDS = 3000
REPETITIONS = 3
LINES = "CHAN 1\nMEAS:ALL?"


def timed(call):
    for _ in range(300):
        call()
    start = time.perf_counter()
    for _ in range(ROUNDS):
        call()
    return (time.perf_counter() - start) / ROUNDS * 1e9


def package_measure(resource):
    with kt5810.Instrument(resource) as inst:
        return timed(inst.channel(1).measure)


def parse(reply):
    f = reply.split(",")
    return kt5810.Measurement(
        voltage=float(f[11]), current=float(f[12]), power=float(f[13]), capacity=float(f[14]), work=float(f[15]),
        dcir=float(f[16]), time=int(f[1]) / 100, temperatures=tuple(int(t) / 100 for t in f[3:11]),
        operation_status=int(f[0]), operation_mode=kt5810.OperationMode[f[2]], alarm_status=int(f[17]),
        errors=(int(f[18]), int(f[19]), int(f[20])))


def pyvisa_measure(port):
    import pyvisa

    rm = pyvisa.ResourceManager("@py")
    inst = rm.open_resource("TCPIP0::127.0.0.1::%d::SOCKET" % port, read_termination="\n", write_termination="\n")
    try:
        return timed(lambda: parse(inst.query(LINES)))
    finally:
        inst.close()
        rm.close()


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    bin_dir = os.path.join(build, "bin")
    lib_dir = os.path.join(build, "lib")
    os.environ.setdefault("KT5810_DRIVER", os.path.join(lib_dir, kt5810.driver_file_name()))
    os.environ.setdefault("IVI_ENGINE_LIBRARY", os.path.join(lib_dir, "libivi.so"))
    os.environ.setdefault("VISA_LIBRARY", os.path.join(lib_dir, "libvisa.so.0"))
    os.environ.setdefault("IVI_CONFIG_STORE", "/nonexistent/kt5810-bench-config.toml")
    proc, port = start_responder(bin_dir)
    resource = "TCPIP0::127.0.0.1::%d::SOCKET" % port
    packages, pyvisas = [], []
    try:
        for _ in range(REPETITIONS):
            packages.append(package_measure(resource))
            pyvisas.append(pyvisa_measure(port))
    finally:
        proc.terminate()
        proc.wait()
    c_call = ours(bin_dir)["BM_Driver_InitiateMeasurement_Live/status_check:0/manual_time"]["real_time"]
    print("medians of %d runs of %d calls each" % (REPETITIONS, ROUNDS))
    for label, ns in (("driver C call (InitiateMeasurement)", c_call),
                      ("kt5810 ch.measure()", statistics.median(packages)),
                      ("PyVISA + pyvisa-py query + parse", statistics.median(pyvisas))):
        print("%-40s %9.2f us  %5.2f x the C call" % (label, ns / 1000, ns / c_call))


if __name__ == "__main__":
    main()
