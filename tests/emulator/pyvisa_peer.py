"""An independent client: PyVISA with its pure-Python backend, talking to the emulator on PORT (a raw
socket), or with "vxi11 PORT" over VXI-11 through the emulator's portmapper on PORT."""
import sys

import pyvisa

if sys.argv[1] == "vxi11":
    # The backend asks the portmapper at the standard port; the test's emulator has its own elsewhere.
    from pyvisa_py.protocols import rpc

    rpc.PMAP_PORT = int(sys.argv[2])
    resource = "TCPIP0::127.0.0.1::inst0::INSTR"
else:
    resource = f"TCPIP0::127.0.0.1::{int(sys.argv[1])}::SOCKET"
rm = pyvisa.ResourceManager("@py")
inst = rm.open_resource(resource, read_termination="\n", write_termination="\n", timeout=5000)
print(inst.query("*IDN?"))
for line in ("SOUR:MOD CCC", "SOUR:CURR:CUTOFF 0.000", "SOUR:CURR 2.500", "SOUR:VOLT:CUTOFF 4.100",
             "SOUR:VOLT 4.200", "OUTP:STAT ON", "EMUL:STEP 36"):
    inst.write(line)
print(inst.query("MEAS:ALL?"))
print(inst.query("SYST:ERR?"))
inst.close()
rm.close()
