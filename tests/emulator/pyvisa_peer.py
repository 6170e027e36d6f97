"""An independent client: PyVISA with its pure-Python backend, talking to the emulator on PORT."""
import sys

import pyvisa

port = int(sys.argv[1])
rm = pyvisa.ResourceManager("@py")
inst = rm.open_resource(f"TCPIP0::127.0.0.1::{port}::SOCKET", read_termination="\n", write_termination="\n",
                        timeout=5000)
print(inst.query("*IDN?"))
for line in ("SOUR:MOD CCC", "SOUR:CURR:CUTOFF 0.000", "SOUR:CURR 2.500", "SOUR:VOLT:CUTOFF 4.100",
             "SOUR:VOLT 4.200", "OUTP:STAT ON", "EMUL:STEP 36"):
    inst.write(line)
print(inst.query("MEAS:ALL?"))
print(inst.query("SYST:ERR?"))
inst.close()
rm.close()
