"""What each pythonic call sends: the exact lines the driver writes for it on a session just opened and
reset, read from the VISA trace (CH2, so that the channel selection shows)."""
import ctypes

import pytest

import kt5810

# (name, call on channel 2, lines sent, result)
CASES = [
    ("cc_charge", lambda ch: ch.cc_charge(current=5.0, until_voltage=58.8),
     ["CHAN 2", "SOUR:MOD CCC", "CHAN 2", "SOUR:CURR:CUTOFF 0.000", "SOUR:CURR 5.000", "CHAN 2",
      "SOUR:VOLT:CUTOFF 58.800", "SOUR:VOLT 58.800", "CHAN 2", "SOUR:TIME:CUTOFF 0"], None),
    ("cc_charge with limits", lambda ch: ch.cc_charge(current=5.0, until_voltage=58.8, voltage_limit=59.5,
                                                      power_limit=300, until_time=3600),
     ["CHAN 2", "SOUR:MOD CCC", "CHAN 2", "SOUR:CURR:CUTOFF 0.000", "SOUR:CURR 5.000", "CHAN 2",
      "SOUR:VOLT:CUTOFF 58.800", "SOUR:VOLT 59.500", "CHAN 2", "SOUR:POW 300.000", "CHAN 2",
      "SOUR:TIME:CUTOFF 3600"], None),
    ("cv_charge with a current limit", lambda ch: ch.cv_charge(voltage=58.8, until_current=0.5, current_limit=6),
     ["CHAN 2", "SOUR:MOD CVC", "CHAN 2", "SOUR:VOLT:CUTOFF 0.000", "SOUR:VOLT 58.800", "CHAN 2",
      "SOUR:CURR:CUTOFF 0.500", "SOUR:CURR 6.000", "CHAN 2", "SOUR:TIME:CUTOFF 0"], None),
    ("cc_discharge", lambda ch: ch.cc_discharge(current=10.0, until_voltage=42.0),
     ["CHAN 2", "SOUR:MOD CCD", "CHAN 2", "SOUR:CURR:CUTOFF 0.000", "SOUR:CURR 10.000", "CHAN 2",
      "SOUR:VOLT:CUTOFF 42.000", "SOUR:VOLT 42.000", "CHAN 2", "SOUR:TIME:CUTOFF 0"], None),
    ("cv_discharge", lambda ch: ch.cv_discharge(voltage=42.0, until_current=0.2, current_limit=10),
     ["CHAN 2", "SOUR:MOD CVD", "CHAN 2", "SOUR:VOLT:CUTOFF 0.000", "SOUR:VOLT 42.000", "CHAN 2",
      "SOUR:CURR:CUTOFF 0.200", "SOUR:CURR 10.000", "CHAN 2", "SOUR:TIME:CUTOFF 0"], None),
    ("rest", lambda ch: ch.rest(until_time=600), ["CHAN 2", "SOUR:MOD REST", "CHAN 2", "SOUR:TIME:CUTOFF 600"], None),
    ("protect", lambda ch: ch.protect(voltage_max=59.0, voltage_min=40.0, current_max=12.0, capacity_max=12.0),
     ["CHAN 2", "SOUR:VOLT:PROT:STAT 1", "SOUR:VOLT:PROT:LEV 59.000", "CHAN 2", "SOUR:VOLT:PROT:UND:STAT 1",
      "SOUR:VOLT:PROT:UND:LEV 40.000", "CHAN 2", "SOUR:CURR:PROT:LEV 12.000", "CHAN 2", "AH:PROT 12.000"], None),
    ("protect sets only what is given", lambda ch: ch.protect(current_max=12.0),
     ["CHAN 2", "SOUR:CURR:PROT:LEV 12.000"], None),
    ("output = ON", lambda ch: setattr(ch, "output", kt5810.OutputState.ON), ["CHAN 2", "OUTP:STAT ON"], None),
    ("output", lambda ch: ch.output, ["CHAN 2", "OUTP:STAT?"], kt5810.OutputState.OFF),
    ("measure", lambda ch: type(ch.measure()), ["CHAN 2", "MEAS:ALL?"], kt5810.Measurement),
    ("set by attribute name", lambda ch: ch.set("CURRENT_SLEW_RATE", 2.5), ["CHAN 2", "SOUR:CURR:SLEW 2.500"], None),
    ("get by attribute name", lambda ch: ch.get("SOURCE_TYPE"), ["CHAN 2", "SOUR:MOD?"], kt5810.SourceType.CCC),
    ("clear_protection", lambda ch: ch.clear_protection(), ["CHAN 2", "PROT:CLE"], None),
    ("identity", lambda ch: ch.instrument.identity, ["*IDN?"], "Morvale,KT5810,EMU00001,1.00"),
    ("firmware", lambda ch: ch.instrument.firmware, ["*IDN?"], "1.00"),
    ("error_query", lambda ch: ch.instrument.error_query(), ["SYST:ERR?"], (0, "No error")),
]


@pytest.mark.parametrize("name,call,lines,result", CASES, ids=[c[0] for c in CASES])
def test_lines_sent(inst, trace, name, call, lines, result):
    assert call(inst.channel(2)) == result
    assert trace.writes() == lines


def test_a_constant_voltage_step_without_a_current_limit_sends_nothing(inst, trace):
    # The runner's row for CV steps requires the limit: never the instrument's maximum.
    for step, source in ((inst.channel(2).cv_charge, "CVC"), (inst.channel(2).cv_discharge, "CVD")):
        with pytest.raises(ValueError) as refused:
            step(voltage=58.8, until_current=0.5)
        assert str(refused.value) == ("expected current_limit (A), or protect(current_max=...) on CH2 first: the "
                                      "current limit of a %s step, which is never the instrument's maximum" % source)
    assert trace.writes() == []


def test_a_constant_voltage_step_takes_its_current_limit_from_the_over_current_protection(inst, trace):
    ch = inst.channel(2)
    ch.protect(current_max=4.5)
    trace.mark()
    ch.cv_charge(voltage=58.8, until_current=0.5)
    assert trace.writes() == [
        "CHAN 2", "SOUR:MOD CVC", "CHAN 2", "SOUR:VOLT:CUTOFF 0.000", "SOUR:VOLT 58.800", "CHAN 2",
        "SOUR:CURR:CUTOFF 0.500", "SOUR:CURR 4.500", "CHAN 2", "SOUR:TIME:CUTOFF 0"]
    trace.mark()
    ch.cv_discharge(voltage=42.0, until_current=0.2, current_limit=3)  # a limit given is the one sent
    assert [line for line in trace.writes() if line.startswith("SOUR:CURR")] == ["SOUR:CURR:CUTOFF 0.200",
                                                                                "SOUR:CURR 3.000"]
    # A reset takes the protection back, and with it the default: refused again, nothing sent.
    inst.reset()
    trace.mark()
    with pytest.raises(ValueError, match=r"^expected current_limit \(A\), or protect\(current_max=\.\.\.\) on CH2"):
        ch.cv_charge(voltage=58.8, until_current=0.5)
    assert trace.writes() == []


# (name, call, exact message): a wrong type is a TypeError before anything is sent, never a number.
TYPE_CASES = [
    ("a bool as a current", lambda inst: inst.channel(1).cc_charge(current=True, until_voltage=4.2),
     "current: expected a number, got bool True"),
    ("a text as a voltage", lambda inst: inst.channel(1).cv_charge(voltage="4.2", until_current=0.1, current_limit=1),
     "voltage: expected a number, got str '4.2'"),
    ("a bool as an output state", lambda inst: setattr(inst.channel(1), "output", True),
     "output: expected an OutputState, got bool True"),
    ("a float as a channel", lambda inst: inst.channel(1.5),
     "channel 1.5: give the channel's number 1 to 3 (an int) or its name CH1 to CH3"),
    ("a whole float as a channel", lambda inst: inst.channel(1.0),
     "channel 1.0: give the channel's number 1 to 3 (an int) or its name CH1 to CH3"),
    ("a str to a number parameter of call()",
     lambda inst: inst.call("ConfigureCCChargeCurrentLevel", b"CH1", "5"),
     "mrvKT5810_ConfigureCCChargeCurrentLevel: parameter currentLevel (ViReal64) cannot take str '5'"),
    ("a str to a channel parameter of call()", lambda inst: inst.call("ClearProtection", "CH1"),
     "mrvKT5810_ClearProtection: parameter channelName (ViConstString) cannot take str 'CH1'"),
    ("a float to an integer attribute", lambda inst: inst.set("SOURCE_TYPE", 1.0, "CH1"),
     "SOURCE_TYPE: expected an int, got float 1.0"),
]


@pytest.mark.parametrize("name,call,message", TYPE_CASES, ids=[c[0] for c in TYPE_CASES])
def test_a_wrong_type_is_a_type_error_naming_what_it_was_for(inst, trace, name, call, message):
    with pytest.raises(TypeError) as caught:
        call(inst)
    assert str(caught.value) == message
    assert trace.writes() == []


@pytest.mark.parametrize("which", ["CHX", "CH4", "CH", "1", ""])
def test_a_channel_name_says_what_is_valid(inst, which):
    with pytest.raises(ValueError) as caught:
        inst.channel(which)
    assert str(caught.value) == "channel %r: the KT5810's channels are CH1, CH2 and CH3 (or 1 to 3)" % which


def test_the_correctly_spelled_names_are_the_headers(inst, trace):
    temperatures = (ctypes.c_double * 8)()
    assert inst.lib.mrvKT5810_FetchTemperatureArray is inst.lib.mrvKT5810_FetchTemeratureArray
    inst.call("InitiateMeasurement", b"CH1")
    assert inst.call("FetchTemperatureArray", b"CH1", temperatures) == 0
    assert list(temperatures) == [25.0] * 8
    trace.mark()
    inst.set("BATT_CHARGE_EFFICIENCY", 97, "CH1")
    inst.set("BATT_CHRAGE_EFFICIENCY", 96, "CH1")
    assert trace.writes() == ["CHAN 1", "BATT:EFFCHG 97.000", "CHAN 1", "BATT:EFFCHG 96.000"]


def test_the_step_calls_are_the_runners(inst):
    assert kt5810.runner.step_calls("CVD") == kt5810.runner.StepCalls(
        "mrvKT5810_ConfigureCVDischargeVoltageLevel", "mrvKT5810_ConfigureCVDischargeCurrentCondition",
        "current_max", True)
    assert kt5810.runner.step_calls("CCC") == kt5810.runner.StepCalls(
        "mrvKT5810_ConfigureCCChargeCurrentLevel", "mrvKT5810_ConfigureCCChargeVoltageCondition", "voltage_max",
        False)
    for name in ("REST", "BATTERY", "XYZ"):
        with pytest.raises(ValueError, match="no step of source type '%s'" % name):
            kt5810.runner.step_calls(name)


def test_get_returns_the_enum_and_the_header_type(inst):
    ch = inst.channel("CH3")
    ch.set("SOURCE_TYPE", kt5810.SourceType.CVD)
    assert ch.get("SOURCE_TYPE") is kt5810.SourceType.CVD
    ch.set("MRVKT5810_ATTR_CUTOFF_TIME", 12)
    assert ch.get("cutoff_time") == 12.0
    with pytest.raises(KeyError, match="no attribute 'CC_CHARGE' in mrvKT5810.h"):
        ch.get("CC_CHARGE")


def test_measure_is_the_snapshot_the_instrument_answered(emulator, inst, trace):
    ch = inst.channel(1)
    ch.cc_charge(current=5.0, until_voltage=58.8)
    ch.output = kt5810.OutputState.ON
    inst.sync()
    emulator.step(60)
    trace.mark()
    m = ch.measure()
    replies = [data for kind, data in trace._entries() if kind == "read"]
    fields = replies[-1].strip().split(",")
    assert len(fields) == 21
    assert m == kt5810.Measurement(
        voltage=float(fields[11]), current=float(fields[12]), power=float(fields[13]), capacity=float(fields[14]),
        work=float(fields[15]), dcir=float(fields[16]), time=int(fields[1]) / 100,
        temperatures=tuple(int(t) / 100 for t in fields[3:11]), operation_status=int(fields[0]),
        operation_mode=kt5810.OperationMode[fields[2]], alarm_status=int(fields[17]),
        errors=tuple(int(e) for e in fields[18:21]))
    assert (m.time, m.current, m.operation_mode) == (60.0, 5.0, kt5810.OperationMode.RUN)
    assert (m.operation_status, m.alarm_status) == (kt5810.OperationStatus.RUNNING, kt5810.AlarmStatus(0))
    assert m.as_dict() == {"voltage": m.voltage, "current": 5.0, "power": m.power, "capacity": m.capacity,
                           "work": m.work, "dcir": m.dcir, "time": 60.0, "temperatures": m.temperatures,
                           "operation_status": kt5810.OperationStatus.RUNNING,
                           "operation_mode": kt5810.OperationMode.RUN,
                           "alarm_status": kt5810.AlarmStatus(0), "errors": m.errors}
    with pytest.raises(AttributeError):
        m.voltage = 0


SIMULATOR_CASES = [
    ("total capacity", lambda s: s.set_total_capacity(10), ["CHAN 3", "BATT:CAP 10.000"]),
    ("charge-state voltages", lambda s: s.set_charge_state_voltage(4.2, 3.0),
     ["CHAN 3", "BATT:VH 4.200", "BATT:VL 3.000"]),
    ("initial capacity", lambda s: s.set_initial_capacity(50),
     ["CHAN 3", "BATT:INIT 0", "BATT:PARA 1", "BATT:INIT:CAP 50.000"]),
    ("voltage curve", lambda s: s.upload_curve("voltage", [3.0, 3.7, 4.2]), ["CHAN 3", "BATT:CURV 0,3,3.000,3.700,4.200"]),
    ("output", lambda s: setattr(s, "output", kt5810.BatteryOutputState.PAUSE), ["CHAN 3", "BATT:OUTP 2"]),
    # Each pair in its order: the first value goes to the first setting (charge, over), never swapped.
    ("efficiency", lambda s: s.set_efficiency(charge=95, discharge=90),
     ["CHAN 3", "BATT:EFFCHG 95.000", "BATT:EFFDSG 90.000"]),
    ("voltage warning", lambda s: s.set_voltage_warning(over=4.1, under=3.2),
     ["CHAN 3", "BATT:BVH 4.100", "BATT:BVL 3.200"]),
    ("SOC warning", lambda s: s.set_soc_warning(over=90, under=10), ["CHAN 3", "BATT:BCH 90.000", "BATT:BCL 10.000"]),
    ("SOC protection", lambda s: s.set_soc_protection(over=98, under=5),
     ["CHAN 3", "BATT:BOH 98.000", "BATT:BOL 5.000"]),
    ("voltage protection", lambda s: s.set_voltage_protection(over=4.25, under=2.8),
     ["CHAN 3", "BATT:VOH 4.250", "BATT:VOLP 2.800"]),
    ("internal resistance in ohm", lambda s: s.set_internal_resistance(0.025), ["CHAN 3", "BATT:ESR 0.025"]),
]


@pytest.mark.parametrize("name,call,lines", SIMULATOR_CASES, ids=[c[0] for c in SIMULATOR_CASES])
def test_simulator_lines_sent(emulator, trace, name, call, lines):
    with kt5810.Instrument(emulator.resource, options="DriverSetup=OutputMode:BATTERY_SIMULATOR",
                           check_status=False) as inst:
        trace.mark()
        call(inst.channel(3).simulator)
        assert trace.writes() == lines
        assert repr(inst.channel(3).simulator) == "<kt5810.BatterySimulator of CH3 on %s>" % emulator.resource
