"""The worker behind kt5810-bench-lan's BM_PyvisaPy_Vxi11: PyVISA with its pure-Python backend opens
TCPIP0::127.0.0.1::inst0::INSTR through the portmapper on PORT, warms up, prints "ready", then for each
count N read from standard input runs N "*IDN?" queries and prints the nanoseconds they took.

Usage: /usr/bin/python3 bench/pyvisa_lan.py PORT
"""
import sys
import time

import pyvisa
from pyvisa_py.protocols import rpc

rpc.PMAP_PORT = int(sys.argv[1])  # the backend asks the standard port; the benchmark's server is elsewhere
rm = pyvisa.ResourceManager("@py")
inst = rm.open_resource("TCPIP0::127.0.0.1::inst0::INSTR", read_termination="\n", write_termination="\n",
                        timeout=5000)
for _ in range(200):
    inst.query("*IDN?")
print("ready", flush=True)
for line in sys.stdin:
    count = int(line)
    start = time.perf_counter_ns()
    for _ in range(count):
        inst.query("*IDN?")
    print(time.perf_counter_ns() - start, flush=True)
inst.close()
rm.close()
