"""The same exchange as pyvisa_test.cpp, made by an independent VISA (pyvisa with the pyvisa-py backend),
so that our results can be compared with an established implementation on the same bytes.

Usage: pyvisa_peer.py RESOURCE. Prints one line per step: the reply with line ends escaped, or
"error <code>" for a VISA error."""
import sys

import pyvisa


def show(value):
    return value.replace("\r", "\\r").replace("\n", "\\n")


def main():
    rm = pyvisa.ResourceManager("@py")
    inst = rm.open_resource(sys.argv[1], read_termination="\n", write_termination="\n", timeout=2000)
    steps = [
        lambda: inst.query("*IDN?"),
        lambda: (inst.write("CHAN 2"), "")[1],
        lambda: inst.query("SYST:ERR?"),
        lambda: inst.query("CHUNK?"),
        lambda: inst.query("TWO?") + "|" + inst.read(),
    ]
    for step in steps:
        print(show(step()), flush=True)
    inst.timeout = 100
    try:
        inst.query("NONE?")
        print("no error", flush=True)
    except pyvisa.errors.VisaIOError as e:
        print("error %d" % e.error_code, flush=True)
    inst.close()
    rm.close()


if __name__ == "__main__":
    main()
