"""The bindings against the header: every function, its argument and return types, the attribute IDs,
the values and the statuses; the committed bindings are what the generator makes of today's header."""
import ctypes
import os
import re
import shutil
import subprocess
import sys

import pytest

import kt5810
from kt5810 import _bindings

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
HEADER = os.path.join(ROOT, "driver", "include", "mrvKT5810.h")
GENERATOR = os.path.join(ROOT, "python", "tools", "gen_bindings.py")

# The header's C types as ctypes, written out here independently of the package's table.
C_TYPES = {
    "ViSession": ctypes.c_uint32, "ViAttr": ctypes.c_uint32, "ViInt16": ctypes.c_int16,
    "ViInt32": ctypes.c_int32, "ViInt64": ctypes.c_int64, "ViBoolean": ctypes.c_uint16,
    "ViReal64": ctypes.c_double, "ViStatus": ctypes.c_int32, "ViByte": ctypes.c_ubyte,
}


def header_text():
    with open(HEADER, encoding="utf-8") as f:
        return f.read()


def header_functions():
    """{name: [ctypes type of each parameter]} read from the header."""
    text = re.sub(r"/\*.*?\*/", "", header_text(), flags=re.S)
    out = {}
    for name, params in re.findall(r"ViStatus _VI_FUNC (mrvKT5810_\w+)\(([^)]*)\);", text):
        types = []
        for param in params.split(","):
            words = param.replace("*", " * ").replace("[]", " [] ").split()
            pointer = "*" in words or "[]" in words
            base = [w for w in words if w.startswith("Vi")][0]
            if base in ("ViConstString", "ViConstRsrc") or (base == "ViChar" and pointer):
                types.append(ctypes.c_char_p)
            else:
                types.append(ctypes.POINTER(C_TYPES[base]) if pointer else C_TYPES[base])
        out[name] = types
    return out


def test_committed_bindings_are_the_generators_output_for_the_header():
    result = subprocess.run([sys.executable, GENERATOR, "--check"], capture_output=True, text=True)
    assert result.returncode == 0, result.stdout + result.stderr


ALARMS = os.path.join(ROOT, "runtime", "common", "alarm_bits.h")


def test_generator_check_fails_when_the_header_changes(tmp_path):
    changed = tmp_path / "mrvKT5810.h"
    changed.write_text(header_text().replace("MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_ClearError(ViSession vi);",
                                             ""))
    visa = os.path.join(ROOT, "runtime", "visa", "include", "visa.h")
    bindings = os.path.join(ROOT, "python", "kt5810", "_bindings.py")
    result = subprocess.run([sys.executable, GENERATOR, "--check", str(changed), visa, bindings],
                            capture_output=True, text=True)
    assert result.returncode == 1
    assert "differs" in result.stdout


@pytest.mark.parametrize("old, new", [
    ('{kOqp, "OQP", "over-capacity protection", true},', '{kOqp, "OQP", "over-charge protection", true},'),
    ('{kVolp, "VOLP", ', '{kVolp, "VOL", '),
    ('    {kVolp, "VOLP", "battery simulator: voltage below its protection limit", true},\n', ''),
])
def test_generator_check_fails_when_the_alarm_table_changes(tmp_path, old, new):
    with open(ALARMS, encoding="utf-8") as f:
        text = f.read()
    assert old in text
    changed = tmp_path / "alarm_bits.h"
    changed.write_text(text.replace(old, new))
    bindings = os.path.join(ROOT, "python", "kt5810", "_bindings.py")
    result = subprocess.run([sys.executable, GENERATOR, "--check", HEADER, os.path.join(ROOT, "runtime", "visa",
                             "include", "visa.h"), bindings, str(changed)], capture_output=True, text=True)
    assert (result.returncode, result.stdout) == (
        1, "gen_bindings: %s differs from %s; run tools/gen_bindings.py\n"
        % (os.path.join(ROOT, "python", "kt5810", "_enums.py"), HEADER))


def test_alarm_status_is_the_alarm_tables_bits():
    assert [(a.name, int(a)) for a in kt5810.AlarmStatus] == [
        ("OVP", 1), ("UVP", 2), ("ODVP", 4), ("UDVP", 8), ("OCP", 16), ("ODCP", 32), ("UDCP", 64), ("OQP", 128),
        ("BATTERY_OCP", 256), ("BCH", 512), ("BCL", 1024), ("BVH", 2048), ("BVL", 4096), ("BOH", 8192),
        ("BOL", 16384), ("VOH", 32768), ("VOLP", 65536)]
    assert kt5810.AlarmStatus.__module__ == "kt5810._enums"
    assert kt5810.AlarmStatus.__doc__ == (
        "The instrument's alarm bits (Measurement.alarm_status): the protections of charge and discharge, which\n"
        "    latch until Channel.clear_protection(), and the battery simulator's protections and warnings.")


def test_every_function_is_bound_with_the_headers_types():
    expected = header_functions()
    assert len(expected) == 109
    assert [name for name, _ in _bindings.FUNCTIONS] == list(expected)
    lib = kt5810.lib
    for name, types in expected.items():
        function = getattr(lib, name)
        assert function.argtypes == types, name
        assert function.restype is ctypes.c_int32, name


@pytest.mark.skipif(shutil.which("nm") is None, reason="nm is needed to list the driver's exports")
def test_the_bindings_cover_every_export_of_the_driver():
    out = subprocess.run(["nm", "-D", "--defined-only", os.environ["KT5810_DRIVER"]], capture_output=True,
                         text=True, check=True).stdout
    exports = {line.split()[-1].split("@")[0] for line in out.splitlines() if " T mrvKT5810_" in line}
    assert exports == {name for name, _ in _bindings.FUNCTIONS}


def test_attribute_ids_and_types_come_from_the_header():
    defined = dict(re.findall(r"#define MRVKT5810_ATTR_(\w+)\s+\\?\s*(\d+)", header_text()))
    aliases = {"BATT_CHARGE_EFFICIENCY": "BATT_CHRAGE_EFFICIENCY", "BATT_DISCHARGE_EFFICIENCY": "BATT_DISCHRAGE_EFFICIENCY"}
    assert {**{name: int(number) for name, number in defined.items()},
            **{alias: int(defined[name]) for alias, name in aliases.items()}} == kt5810.ATTRIBUTES
    cases = {"ID_QUERY_RESPONSE": (1150001, "ViString", "r", ""), "SOURCE_TYPE": (1151001, "ViInt32", "rw", ""),
             "VOLTAGE": (1151002, "ViReal64", "rw", "V"), "CUTOFF_TIME": (1151005, "ViReal64", "rw", "s"),
             "OVER_VOLTAGE_PROTECTION_ENABLE": (1151009, "ViBoolean", "w", ""),
             "BATT_OUTPUT_STATE": (1152021, "ViInt32", "rw", ""), "BATT_PARAMETER_TYPE": (1152022, "ViInt32", "r", "")}
    for name, entry in cases.items():
        assert _bindings.ATTRIBUTES[name] == entry, name


def test_value_constants_are_int_enums_equal_to_the_header():
    defined = {name: int(value) for name, value in re.findall(r"#define MRVKT5810_VAL_(\w+) (\d+)", header_text())}
    enums = {"SOURCE_TYPE": kt5810.SourceType, "OUTPUT_STATE": kt5810.OutputState,
             "BATT_INITIAL_MODE": kt5810.BatteryInitialMode, "BATT_OUTPUT_STATE": kt5810.BatteryOutputState,
             "MEASURE": kt5810.MeasurementType, "OPERATION_MODE": kt5810.OperationMode,
             "OUTPUT_MODE": kt5810.OutputMode}
    made = {}
    for prefix, enum in enums.items():
        for member in enum:
            made[prefix + "_" + member.name] = int(member)
    assert made == defined
    assert (kt5810.SourceType.CCC, kt5810.OutputState.ON, kt5810.MeasurementType.VOLTAGE) == (0, 1, 0)


def test_status_names_of_driver_and_visa_codes():
    assert kt5810.status_name(-1074135024) == "MRVKT5810_ERROR_INVALID_VALUE"  # 0xBFFA0010
    assert kt5810.status_name(0x3FFC0103) == "MRVKT5810_WARN_NSUP_SELF_TEST"
    assert kt5810.status_name(-1073807339) == "VI_ERROR_TMO"  # 0xBFFF0015
    assert kt5810.status_name(-1073807194) == "VI_ERROR_CONN_LOST"  # 0xBFFF00A6
    assert kt5810.status_name(-1) == "0xFFFFFFFF"


def test_a_missing_driver_names_where_it_looked(monkeypatch):
    monkeypatch.setenv("KT5810_DRIVER", "/nonexistent/libmrvKT5810_64.so")
    with pytest.raises(kt5810.DriverNotFoundError) as caught:
        kt5810.load_driver()
    assert str(caught.value) == (
        "the KT5810 driver could not be loaded (KT5810_DRIVER=/nonexistent/libmrvKT5810_64.so); tried:\n"
        "  /nonexistent/libmrvKT5810_64.so (no such file)\n"
        "Set KT5810_DRIVER to the driver's path (for a build tree, <tree>/lib/libmrvKT5810_64.so) or install "
        "it beside the package")


def test_without_kt5810_driver_the_package_folder_and_the_loader_are_tried():
    # In a process of its own: once a driver is loaded, the loader answers its run-time name with it.
    env = {k: v for k, v in os.environ.items() if k != "KT5810_DRIVER"}
    probe = ("import kt5810\ntry:\n    kt5810.load_driver()\nexcept kt5810.DriverNotFoundError as e:\n"
             "    print(e)\n")
    printed = subprocess.run([sys.executable, "-c", probe], env=env, capture_output=True, text=True, check=True)
    package = os.path.dirname(os.path.abspath(kt5810.__file__))
    lines = printed.stdout.splitlines()
    assert lines[0] == "the KT5810 driver could not be loaded (KT5810_DRIVER is not set); tried:"
    assert lines[1] == "  %s/libmrvKT5810_64.so (no such file)" % package
    assert lines[2].startswith("  libmrvKT5810_64.so (libmrvKT5810_64.so: cannot open shared object file")
    assert lines[3].startswith("  libmrvKT5810_64.so.1 (libmrvKT5810_64.so.1: cannot open shared object file")
