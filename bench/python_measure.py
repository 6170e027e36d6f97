#!/usr/bin/python3
"""Times one channel snapshot from Python against the same driver calls from C, in one run: kt5810's
ch.measure() (one call of the runner library: the driver's one round trip, then every fetch function) on a
live session to kt5810-responder, with the status check off and on, and on a simulated session; the same
calls from C (kt5810-bench's BM_Driver_Snapshot_Live/status_check:0 and :1, BM_Sim_Snapshot); and PyVISA
with pyvisa-py sending the same lines and parsing the same 21 fields into the same dataclass. Prints each per
call and as a ratio to the C calls.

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


def package_measure(resource, check_status=False, simulate=False):
    with kt5810.Instrument(resource, check_status=check_status, simulate=simulate) as inst:
        return timed(inst.channel(1).measure)


def parse(reply):
    f = reply.split(",")
    return kt5810.Measurement(
        voltage=float(f[11]), current=float(f[12]), power=float(f[13]), capacity=float(f[14]), work=float(f[15]),
        dcir=float(f[16]), time=int(f[1]) / 100, temperatures=tuple(int(t) / 100 for t in f[3:11]),
        operation_status=kt5810.OperationStatus(int(f[0])), operation_mode=kt5810.OperationMode[f[2]],
        alarm_status=kt5810.AlarmStatus(int(f[17])),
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
    os.environ.setdefault("KT5810_RUNNER", os.path.join(lib_dir, "libkt5810run.so"))
    os.environ.setdefault("IVI_ENGINE_LIBRARY", os.path.join(lib_dir, "libivi.so"))
    os.environ.setdefault("VISA_LIBRARY", os.path.join(lib_dir, "libvisa.so.0"))
    os.environ.setdefault("IVI_CONFIG_STORE", "/nonexistent/kt5810-bench-config.toml")
    proc, port = start_responder(bin_dir)
    resource = "TCPIP0::127.0.0.1::%d::SOCKET" % port
    runs = {"live": [], "live, status check": [], "simulated": [], "pyvisa": []}
    try:
        for _ in range(REPETITIONS):
            runs["live"].append(package_measure(resource))
            runs["live, status check"].append(package_measure(resource, check_status=True))
            runs["simulated"].append(package_measure(resource, simulate=True))
            try:
                runs["pyvisa"].append(pyvisa_measure(port))
            except ImportError:
                pass
    finally:
        proc.terminate()
        proc.wait()
    c_calls = ours(bin_dir, "BM_Driver_Snapshot_Live|BM_Sim_Snapshot")
    live = c_calls["BM_Driver_Snapshot_Live/status_check:0/manual_time"]["real_time"]
    checked = c_calls["BM_Driver_Snapshot_Live/status_check:1/manual_time"]["real_time"]
    simulated = c_calls["BM_Sim_Snapshot"]["real_time"]
    print("medians of %d runs of %d calls each" % (REPETITIONS, ROUNDS))
    rows = [("C snapshot, live", live, live), ("kt5810 ch.measure(), live", statistics.median(runs["live"]), live),
            ("C snapshot, live, status check", checked, checked),
            ("kt5810 ch.measure(), live, status check", statistics.median(runs["live, status check"]), checked),
            ("C snapshot, simulated", simulated, simulated),
            ("kt5810 ch.measure(), simulated", statistics.median(runs["simulated"]), simulated)]
    if runs["pyvisa"]:
        rows.append(("PyVISA + pyvisa-py query + parse", statistics.median(runs["pyvisa"]), live))
    for label, ns, c_ns in rows:
        print("%-42s %9.2f us  %5.2f x the C calls" % (label, ns / 1000, ns / c_ns))


if __name__ == "__main__":
    main()
