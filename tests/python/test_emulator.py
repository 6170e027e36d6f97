"""kt5810.Emulator: the program on a free port, its configuration file, the clock and the fault switches."""
import os
import socket
import subprocess
import sys
import time

import pytest

import kt5810
from kt5810.emulator import config_text


def test_configuration_file_is_sections_of_numbers():
    text = config_text({"spec": {"current": 120, "voltage_high": 60.5}, "pack": {"cells": 14, "soc": 50}})
    assert text == "[spec]\ncurrent = 120\nvoltage_high = 60.5\n\n[pack]\ncells = 14\nsoc = 50\n"
    with pytest.raises(TypeError, match="numbers"):
        config_text({"identity": {"model": "X"}})


def test_resource_pack_and_step():
    with kt5810.Emulator(pack={"cells": 14, "capacity_ah": 10, "soc": 50}, channels={3: {"cells": 1}},
                         ambient=30) as emu:
        assert emu.resource == "TCPIP0::127.0.0.1::%d::SOCKET" % emu.port
        with kt5810.Instrument(emu.resource, reset=True) as inst:
            ch1, ch3 = inst.channel(1), inst.channel(3)
            before = ch1.measure()
            assert 14 * 3.0 < before.voltage < 14 * 4.2
            assert 3.0 < ch3.measure().voltage < 4.2
            assert before.temperatures[7] == 30.0
            ch1.cc_discharge(current=10, until_voltage=42)
            ch1.output = kt5810.OutputState.ON
            assert emu.step(36) == 36.0  # waits for the session's settings: no sync() of its own
            m = ch1.measure()
            # The run table's signs: out of the pack is negative, the current and the capacity alike.
            assert (m.time, m.current, m.capacity) == (36.0, -10.0, -0.1)
            assert emu.time == 36.0
        config = emu._config
    assert config is None or not os.path.exists(config)


def test_time_is_frozen_until_stepped(emulator):
    assert emulator.time == 0.0
    assert emulator.step(1.5) == 1.5


FAULTS = [
    ("delay_next_reply", (500,), "DELAY"),
    ("drop_next_reply", (), "DROP"),
    ("hang_next_reply", (), "HANG"),
    ("close_on_next_reply", (), "CLOSE"),
    ("truncate_next_reply", (), "TRUNCATE"),
    ("garble_next_reply", (), "GARBLE"),
]


@pytest.mark.parametrize("switch,args,armed", FAULTS, ids=[f[0] for f in FAULTS])
def test_fault_switches_arm_and_clear(emulator, switch, args, armed):
    getattr(emulator, switch)(*args)
    assert emulator.fault == armed
    emulator.clear_fault()
    assert emulator.fault == "NONE"


def test_garbled_reply_reaches_the_caller_as_an_error(emulator, inst):
    emulator.garble_next_reply()
    with pytest.raises(kt5810.Error) as caught:
        inst.channel(1).measure()
    assert caught.value.name == "MRVKT5810_ERROR_UNEXPECTED_RESPONSE"


def test_closing_stops_the_program(emulator):
    port = emulator.port
    emulator.close()
    assert emulator._process.returncode == 0
    with pytest.raises(OSError):
        socket.create_connection(("127.0.0.1", port), timeout=1)


def test_a_bad_configuration_says_why():
    with pytest.raises(kt5810.EmulatorError, match=r"^kt5810-emulator did not start \(exit 2\): .*nosuchkey"):
        kt5810.Emulator(pack={"nosuchkey": 1})


def test_a_missing_program_says_where_it_looked(monkeypatch, tmp_path):
    monkeypatch.delenv("KT5810_EMULATOR")
    monkeypatch.setenv("PATH", str(tmp_path))
    monkeypatch.setenv("KT5810_DRIVER", str(tmp_path / "lib" / "libmrvKT5810_64.so"))
    with pytest.raises(FileNotFoundError) as caught:
        kt5810.find_emulator()
    assert str(caught.value) == ("kt5810-emulator not found (looked in $PATH, %s); set KT5810_EMULATOR to its path"
                                 % (tmp_path / "bin" / "kt5810-emulator"))


def test_a_positive_load_discharges_the_simulated_battery():
    with kt5810.Emulator() as emu, kt5810.Instrument(
            emu.resource, reset=True, options="DriverSetup=OutputMode:BATTERY_SIMULATOR") as inst:
        simulator = inst.channel(1).simulator
        simulator.set_total_capacity(10)
        simulator.set_initial_capacity(50)
        simulator.output = kt5810.BatteryOutputState.ON
        emu.set_load(1, 5.0)
        emu.step(360)
        m = inst.channel(1).measure()
        # 5 A out of the battery for 0.1 h: the current is negative and the charge left falls 0.5 Ah.
        assert (m.current, m.capacity) == (-5.0, 4.5)


def test_step_waits_for_what_the_sessions_sent(emulator):
    # Many settings just written, then a step at once: each snapshot must show the charge running.
    with kt5810.Instrument(emulator.resource, reset=True, check_status=False) as inst:
        ch = inst.channel(1)
        for n in range(40):
            ch.cc_charge(current=1.0 + n / 8, until_voltage=58.8)
            ch.output = kt5810.OutputState.ON
            emulator.step(1)
            m = ch.measure()
            assert (m.current, m.operation_mode, m.time) == (1.0 + n / 8, kt5810.OperationMode.RUN, 1.0), n
            ch.output = kt5810.OutputState.OFF


def test_repr_and_the_emulator_ends_with_the_process_that_started_it(tmp_path):
    with kt5810.Emulator() as emu:
        assert repr(emu) == "<kt5810.Emulator %s (pid %d, running)>" % (emu.resource, emu._process.pid)
    assert repr(emu).endswith("stopped)>")
    # A process killed outright takes its emulator with it, and leaves no configuration file.
    code = ("import kt5810, os, sys, time\ne = kt5810.Emulator(pack={'cells': 2})\n"
            "print(e._process.pid, e._config, flush=True)\ntime.sleep(60)\n")
    parent = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, text=True)
    pid, config = parent.stdout.readline().split()
    parent.kill()
    parent.wait()
    parent.stdout.close()
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline and os.path.exists("/proc/%s" % pid) and "Z" not in open(
            "/proc/%s/stat" % pid).read().split()[2]:
        time.sleep(0.02)
    assert not os.path.exists("/proc/%s" % pid) or "Z" in open("/proc/%s/stat" % pid).read().split()[2]
    assert config == "None"
