"""Statuses as exceptions: the class, the status, its name, the driver's report, and the out-of-range
message from the limits the driver read from the instrument."""
import ctypes
import os
import subprocess
import sys

import pytest

import kt5810

INVALID_VALUE = "Primary Error: (Hex 0xBFFA0010) Invalid value for a parameter or attribute.\n"
# (name, call on CH1, message, how the driver's report starts: its attribute accessors record none)
RANGE_CASES = [
    ("current", lambda ch: ch.cc_charge(current=1e6, until_voltage=58.8),
     "Current 1e6 A is out of range [0, 400] A on CH1", INVALID_VALUE),
    ("cutoff voltage", lambda ch: ch.cc_discharge(current=1.0, until_voltage=5000, voltage_limit=40),
     "Cutoff voltage 5000 V is out of range [0, 1700] V on CH1", INVALID_VALUE),
    ("power limit", lambda ch: ch.cc_charge(current=1.0, until_voltage=4.2, power_limit=3e5),
     "Power 300000 W is out of range [0, 220000] W on CH1", INVALID_VALUE),
    ("cutoff time", lambda ch: ch.rest(until_time=70000), "Cutoff time 70000 s is out of range [0, 65535] s on CH1",
     INVALID_VALUE),
    ("attribute by name", lambda ch: ch.set("VOLTAGE", -1), "Voltage -1 V is out of range [0, 1700] V on CH1", ""),
]


@pytest.mark.parametrize("name,call,message,report", RANGE_CASES, ids=[c[0] for c in RANGE_CASES])
def test_out_of_range_names_value_and_range(inst, trace, name, call, message, report):
    with pytest.raises(kt5810.OutOfRangeError) as caught:
        call(inst.channel(1))
    error = caught.value
    assert str(error) == message
    assert (error.status, error.name) == (-1074135024, "MRVKT5810_ERROR_INVALID_VALUE")
    assert error.description.startswith(report) and bool(error.description) == bool(report)
    assert isinstance(error, ValueError) and isinstance(error, kt5810.Error)
    assert not [line for line in trace.writes() if "1e6" in line or "5000" in line]


def test_the_range_is_the_instruments_own():
    with kt5810.Emulator(spec={"current": 120, "voltage_high": 60}) as emu, kt5810.Instrument(emu.resource) as inst:
        with pytest.raises(kt5810.OutOfRangeError, match=r"^Current 150 A is out of range \[0, 120\] A on CH1$"):
            inst.channel(1).cc_charge(current=150, until_voltage=50)
        with pytest.raises(kt5810.OutOfRangeError, match=r"^Voltage 61 V is out of range \[0, 60\] V on CH1$"):
            inst.channel(1).cc_charge(current=1, until_voltage=61)


def test_the_driver_elaboration_is_kept(inst):
    with pytest.raises(kt5810.OutOfRangeError) as caught:
        inst.channel(1).cc_charge(current=1e6, until_voltage=58.8)
    assert caught.value.elaboration == "Current Level"
    assert caught.value.description == (
        "Primary Error: (Hex 0xBFFA0010) Invalid value for a parameter or attribute.\n"
        "Secondary Error: (Hex 0xBFFC0003) Parameter 3 is invalid.\nElaboration: Current Level")


def test_a_value_the_driver_refuses_without_a_range_gives_its_report(inst):
    with pytest.raises(kt5810.OutOfRangeError) as caught:
        inst.channel(1).cv_charge(voltage=4.2, until_current=5, current_limit=1)
    assert str(caught.value) == ("MRVKT5810_ERROR_INVALID_VALUE: Invalid value for a parameter or attribute. "
                                 "(The current limit must be greater than or equal to the cutoff current.)")


def test_timeout(emulator, inst):
    emulator.drop_next_reply()
    with pytest.raises(kt5810.InstrumentTimeoutError) as caught:
        inst.channel(1).measure()
    error = caught.value
    assert (error.status, error.name) == (-1073807339, "VI_ERROR_TMO")
    assert error.description == "Primary Error: (Hex 0xBFFF0015) Timeout expired before the operation completed.\n"
    assert str(error) == "VI_ERROR_TMO: Timeout expired before the operation completed."
    assert isinstance(error, TimeoutError)
    assert inst.channel(1).measure().operation_mode == kt5810.OperationMode.STOP


def test_connection_lost(emulator, inst):
    emulator.close_on_next_reply()
    with pytest.raises(kt5810.ConnectionLostError) as caught:
        inst.channel(1).measure()
    assert (caught.value.status, caught.value.name) == (-1073807194, "VI_ERROR_CONN_LOST")
    assert str(caught.value) == "VI_ERROR_CONN_LOST: The connection for the session has been lost."
    assert isinstance(caught.value, ConnectionError)


# (name, the refusal: a line on the emulator's own connection or None, the call on CH1, the instrument's entry)
REFUSALS = [
    ("a setting out of the instrument's range", "SOUR:CURR 1e9",
     lambda ch: ch.cc_charge(current=1.0, until_voltage=4.2), (-222, "Data out of range")),
    ("a simulator setting on a session of charge and discharge", None, lambda ch: ch.simulator.set_total_capacity(10),
     (-221, "Settings conflict")),
]


@pytest.mark.parametrize("name,line,call,entry", REFUSALS, ids=[r[0] for r in REFUSALS])
def test_a_refusal_of_the_instrument_raises_by_default_with_its_number_and_text(emulator, name, line, call, entry):
    with kt5810.Instrument(emulator.resource, reset=True) as inst:
        if line:
            emulator.write(line)
        with pytest.raises(kt5810.InstrumentError) as caught:
            call(inst.channel(1))
        error = caught.value
        assert str(error) == "MRVKT5810_ERROR_INSTRUMENT_STATUS: the instrument reports %d %s" % entry
        assert (error.code, error.text, error.errors) == (entry[0], entry[1], (entry,))
        assert error.description == ("Primary Error: (Hex 0xBFFA0001) The instrument reports an error; "
                                     "query it with the error query function.\n")
        assert inst.error_query() == (0, "No error")  # the entries were read into the error
        assert inst.check_status is True


@pytest.mark.parametrize("switch", ["opened with check_status=False", "check_status set False"])
def test_without_the_status_check_a_refusal_stays_in_the_queue(emulator, switch):
    opened_off = switch.startswith("opened")
    with kt5810.Instrument(emulator.resource, reset=True, check_status=not opened_off) as inst:
        if not opened_off:
            inst.check_status = False
        assert inst.check_status is False
        inst.channel(1).simulator.set_total_capacity(10)
        assert inst.error_query() == (-221, "Settings conflict")


def test_an_unreachable_instrument_is_a_connection_error_with_the_drivers_report():
    # Port 1 of this machine: nothing listens there.
    with pytest.raises(kt5810.UnreachableError) as caught:
        kt5810.Instrument("TCPIP0::127.0.0.1::1::SOCKET")
    assert isinstance(caught.value, ConnectionError)
    assert caught.value.name == "VI_ERROR_RSRC_NFOUND"
    assert caught.value.description == ("Primary Error: (Hex 0xBFFF0011) The resource is not present in the "
                                        "system or cannot be reached.\n")


def test_warnings_are_kept_not_raised(inst):
    result, message = ctypes.c_int16(0), ctypes.create_string_buffer(256)
    assert inst.call("self_test", ctypes.byref(result), message) == 0x3FFC0103
    assert inst.warnings == [(0x3FFC0103, "MRVKT5810_WARN_NSUP_SELF_TEST", "mrvKT5810_self_test")]


def test_a_closed_session_raises(emulator):
    inst = kt5810.Instrument(emulator.resource)
    inst.close()
    inst.close()
    for call in (lambda: inst.channel(1).measure(), lambda: inst.channel(1).rest(), lambda: inst.timeout):
        with pytest.raises(kt5810.ClosedError) as caught:
            call()
        assert str(caught.value) == "the instrument %s is closed" % emulator.resource
        assert isinstance(caught.value, ValueError)


def test_channel_numbers_and_names(inst):
    assert [ch.name for ch in inst.channels] == ["CH1", "CH2", "CH3"]
    assert inst.channel("ch2") is inst.channels[1]
    with pytest.raises(ValueError, match="channel 4: the KT5810 has channels 1 to 3"):
        inst.channel(4)


def test_the_timeout_is_the_sessions_and_bounds_a_reply_that_never_comes(emulator):
    with kt5810.Instrument(emulator.resource, timeout=0.25) as inst:
        assert inst.timeout == 0.25
        emulator.drop_next_reply()
        with pytest.raises(kt5810.InstrumentTimeoutError):
            inst.channel(1).measure()
        inst.timeout = 1.5
        assert inst.timeout == 1.5
        for wrong, error in ((0, ValueError), (True, TypeError), ("2", TypeError)):
            with pytest.raises(error):
                inst.timeout = wrong


def test_the_engines_statuses_have_their_names():
    assert kt5810.status_name(-1074134966) == "IVI_ERROR_MISSING_OPTION_VALUE"  # 0xBFFA004A
    assert kt5810.status_name(-1074135028) == "IVI_ERROR_INVALID_ATTRIBUTE"  # 0xBFFA000C
    assert kt5810.status_name(-1074003967) == "VI_ERROR_PARAMETER1"  # 0xBFFC0001
    # Where the driver has a name of its own for the engine's code, the driver's is given.
    assert kt5810.status_name(-1074135024) == "MRVKT5810_ERROR_INVALID_VALUE"
    with pytest.raises(kt5810.Error) as caught:
        kt5810.Instrument("TCPIP0::127.0.0.1::5025::SOCKET", simulate=True, options="DriverSetup")
    assert str(caught.value) == ("IVI_ERROR_MISSING_OPTION_VALUE: The option string has an entry without a value. "
                                 "(Option 'DriverSetup' has no value (expected Name=Value).)")


def test_a_missing_engine_names_where_it_was_looked_for(tmp_path):
    # In a process of its own: an engine once loaded stays.
    missing = str(tmp_path / "libivi.so")
    env = dict(os.environ, IVI_ENGINE_LIBRARY=missing)
    probe = ("import kt5810\ntry:\n    kt5810.Instrument('TCPIP0::127.0.0.1::5025::SOCKET', simulate=True)\n"
             "except kt5810.LibraryNotFoundError as e:\n    print(isinstance(e, OSError), e.name)\n    print(e)\n")
    printed = subprocess.run([sys.executable, "-c", probe], env=env, capture_output=True, text=True, check=True)
    assert printed.stdout.splitlines() == [
        "True MRVKT5810_ERROR_CANNOT_RECOVER",
        "the IVI engine could not be loaded (IVI_ENGINE_LIBRARY=%s); tried:" % missing,
        "  %s (no such file)" % missing,
        "Set IVI_ENGINE_LIBRARY to the engine's path (for a build tree, <tree>/lib/libivi.so) or install it beside "
        "the driver"]


def test_every_error_of_the_package_is_a_kt5810_error():
    for error, bases in ((kt5810.DriverNotFoundError, (OSError,)), (kt5810.RunnerNotFoundError, (OSError,)),
                         (kt5810.ProfileError, (ValueError,)), (kt5810.RunError, ()),
                         (kt5810.EmulatorError, (RuntimeError,)), (kt5810.EmulatorNotFoundError, (FileNotFoundError,)),
                         (kt5810.InstrumentTimeoutError, (TimeoutError,)),
                         (kt5810.UnreachableError, (ConnectionError,)),
                         (kt5810.ConnectionLostError, (ConnectionError,)), (kt5810.OutOfRangeError, (ValueError,)),
                         (kt5810.ClosedError, (ValueError,)), (kt5810.InstrumentError, ()),
                         (kt5810.UsageError, (ValueError,)), (kt5810.ArgumentTypeError, (TypeError,)),
                         (kt5810.UnknownNameError, (KeyError, AttributeError))):
        assert issubclass(error, kt5810.Error) and all(issubclass(error, base) for base in bases), error
