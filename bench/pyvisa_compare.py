#!/usr/bin/python3
"""Times the Python alternative (PyVISA with the pure-Python pyvisa-py backend) on the same exchange as
kt5810-bench -- "MEAS:ALL?" and its 21-field reply against kt5810-responder -- and prints its time per
query beside ours, each also as cost above the raw-socket floor.

Usage: /usr/bin/python3 bench/pyvisa_compare.py [BUILD_DIR]   (default: build)
"""
import json
import os
import socket
import statistics
import subprocess
import sys
import time

ROUNDS = 5000
REPETITIONS = 3
QUERY = "MEAS:ALL?"


def start_responder(bin_dir):
    proc = subprocess.Popen([os.path.join(bin_dir, "kt5810-responder")], stdout=subprocess.PIPE, text=True)
    line = proc.stdout.readline().strip()  # "listening on 127.0.0.1:PORT"
    port = int(line.rsplit(":", 1)[1])
    return proc, port


def python_floor(port):
    with socket.create_connection(("127.0.0.1", port)) as s:
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        payload = (QUERY + "\n").encode()

        def one():
            s.sendall(payload)
            data = b""
            while not data.endswith(b"\n"):
                data += s.recv(512)

        for _ in range(500):
            one()
        start = time.perf_counter()
        for _ in range(ROUNDS):
            one()
        return (time.perf_counter() - start) / ROUNDS * 1e9


def pyvisa_query(port):
    import pyvisa

    rm = pyvisa.ResourceManager("@py")
    inst = rm.open_resource(f"TCPIP0::127.0.0.1::{port}::SOCKET", read_termination="\n", write_termination="\n")
    for _ in range(500):
        inst.query(QUERY)
    start = time.perf_counter()
    for _ in range(ROUNDS):
        inst.query(QUERY)
    elapsed = (time.perf_counter() - start) / ROUNDS * 1e9
    inst.close()
    rm.close()
    return elapsed


def raw_floor(bin_dir):
    out = subprocess.run(
        [os.path.join(bin_dir, "kt5810-bench"), "--benchmark_format=json", "--benchmark_filter=^BM_Floor_RawSocket/"],
        check=True, capture_output=True, text=True).stdout
    return json.loads(out)["benchmarks"][0]["real_time"]


def ours(bin_dir, benchmarks="BM_Floor_RawSocket|BM_Visa_WriteRead|BM_Driver_InitiateMeasurement_Live"):
    out = subprocess.run(
        [os.path.join(bin_dir, "kt5810-bench"), "--benchmark_format=json",
         f"--benchmark_repetitions={REPETITIONS}", "--benchmark_report_aggregates_only=true",
         "--benchmark_filter=" + benchmarks],
        check=True, capture_output=True, text=True).stdout
    report = json.loads(out)
    return {b["run_name"]: b for b in report["benchmarks"] if b.get("aggregate_name") == "median"}


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    bin_dir = os.path.join(build, "bin")
    proc, port = start_responder(bin_dir)
    # Each PyVISA run is paired with a C++ raw-socket floor measured right before it, so that Python's cost
    # above the floor is taken against the wire of the same moment.
    py_floors, py_visas, py_aboves = [], [], []
    try:
        for _ in range(REPETITIONS):
            floor_now = raw_floor(bin_dir)
            py_floors.append(python_floor(port))
            py_visas.append(pyvisa_query(port))
            py_aboves.append(py_visas[-1] - floor_now)
    finally:
        proc.terminate()
        proc.wait()
    py_floor = statistics.median(py_floors)
    py_visa = statistics.median(py_visas)
    python_above = statistics.median(py_aboves)
    ours_by_name = ours(bin_dir)
    floor = ours_by_name["BM_Floor_RawSocket/real_time"]["real_time"]

    def row(name, ns, trips, above=None):
        above = ns - trips * floor if above is None else above
        print(f"{name:<52} {ns / 1000:10.2f} us  {above / 1000:10.2f} us above floor")

    print(f"medians of {REPETITIONS} runs each")
    print(f"raw-socket floor (C++): {floor / 1000:.2f} us per round trip; from Python: {py_floor / 1000:.2f} us")
    row("PyVISA + pyvisa-py query", py_visa, 1, python_above)
    # Our live calls carry the floor measured beside them (above_floor_us), which a loaded machine keeps
    # closer to the truth than the floor of another run.
    measured = [("our VISA viWrite + viRead", "BM_Visa_WriteRead/manual_time", 1),
                ("driver status_check:0", "BM_Driver_InitiateMeasurement_Live/status_check:0/manual_time", 1),
                ("driver status_check:1", "BM_Driver_InitiateMeasurement_Live/status_check:1/manual_time", 2)]
    for label, name, trips in measured:
        b = ours_by_name.get(name)
        if b and "error_occurred" not in b:
            row(f"{label} (x_floor {b['x_floor']:.3f})", b["real_time"], trips, b["above_floor_us"] * 1000)
    driver = ours_by_name.get("BM_Driver_InitiateMeasurement_Live/status_check:0/manual_time")
    if driver and python_above > 0:
        print(f"our cost above the floor / Python's: {driver['above_floor_us'] * 1000 / python_above:.3f}")


if __name__ == "__main__":
    main()
