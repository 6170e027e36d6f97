"""The package as a user meets it: type-checked under mypy --strict with a script that uses every public
name, importable without a driver, its enums' documentation, `python -m kt5810`, and a bare pytest run
without the tree's environment."""
import ast
import importlib.util
import os
import subprocess
import sys

import pytest

import kt5810

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
USER = os.path.join(HERE, "typed_user.py")


def run(args, env=None, cwd=HERE):
    return subprocess.run([sys.executable] + args, env=env, cwd=cwd, capture_output=True, text=True, timeout=240)


@pytest.mark.skipif(importlib.util.find_spec("mypy") is None, reason="needs mypy (Debian's mypy)")
def test_the_package_and_a_script_using_it_are_clean_under_mypy_strict(tmp_path):
    env = dict(os.environ, MYPYPATH=os.path.join(ROOT, "python"))
    result = run(["-m", "mypy", "--strict", "--cache-dir", str(tmp_path), os.path.join(ROOT, "python", "kt5810"),
                  USER], env)
    assert result.returncode == 0, result.stdout + result.stderr
    assert result.stdout.startswith("Success: no issues found")


def test_the_script_uses_every_public_name_and_runs():
    with open(USER, encoding="utf-8") as f:
        tree = ast.parse(f.read())
    used = {node.attr for node in ast.walk(tree) if isinstance(node, ast.Attribute)
            and isinstance(node.value, ast.Name) and node.value.id == "kt5810"}
    assert sorted(set(kt5810.__all__) - used) == []
    result = run([USER])
    assert result.returncode == 0, result.stdout + result.stderr


def test_star_import_and_the_names_without_a_driver():
    env = dict(os.environ, KT5810_DRIVER="/nonexistent/libmrvKT5810_64.so", KT5810_RUNNER="/nonexistent/x.so")
    code = ("from kt5810 import *\nimport kt5810\nprint(OutputState.ON, Status.OK.name, len(kt5810.__all__))\n"
            "try:\n    kt5810.lib\nexcept kt5810.DriverNotFoundError as e:\n    print(type(e).__name__)\n")
    result = run(["-c", code], env)
    assert result.stdout.splitlines() == ["1 OK %d" % len(kt5810.__all__), "DriverNotFoundError"], result.stderr
    assert "lib" not in kt5810.__all__


def test_the_enums_are_classes_with_their_own_documentation():
    docs = {kt5810.SourceType: "What a channel drives (attribute SOURCE_TYPE).",
            kt5810.OutputState: "A channel's output (attribute OUTPUT_STATE, Channel.output).",
            kt5810.BatteryInitialMode: "How the battery simulator's initial state is given.",
            kt5810.BatteryOutputState: "The battery simulator's output (BATT_OUTPUT_STATE).",
            kt5810.MeasurementType: "The quantity mrvKT5810_FetchMeasurement reads.",
            kt5810.OperationMode: "Whether a channel's step is stopped, running or paused.",
            kt5810.OutputMode: "The session's output mode, chosen when it opens."}
    for enum, doc in docs.items():
        assert (enum.__doc__, enum.__module__) == (doc, "kt5810._enums")
    assert (kt5810.AlarmStatus.OCP | kt5810.AlarmStatus.OVP) == 0x11
    assert kt5810.OperationStatus(4) is kt5810.OperationStatus.CUTOFF_CURRENT


def test_python_m_kt5810_prints_what_kt5810_info_prints():
    info = os.path.join(os.path.dirname(os.environ["KT5810_EMULATOR"]), "kt5810-info")
    expected = subprocess.run([info], capture_output=True, text=True, timeout=60).stdout
    result = run(["-m", "kt5810"])
    assert result.returncode == 0, result.stderr
    assert result.stdout.startswith(expected)
    assert result.stdout[len(expected):].splitlines() == [
        "Python package  %s  (version %s)" % (os.path.dirname(os.path.abspath(kt5810.__file__)), kt5810.__version__),
        "Python driver   %s" % os.environ["KT5810_DRIVER"], "Python runner   %s" % os.environ["KT5810_RUNNER"]]


def test_a_bare_pytest_without_the_trees_environment_skips_with_the_reason():
    env = {k: v for k, v in os.environ.items() if not k.startswith(("KT5810_", "IVI_", "VISA_", "KT_"))}
    result = run(["-m", "pytest", "-q", "-rs", "-p", "no:cacheprovider", os.path.join(HERE, "test_wire.py")], env)
    assert result.returncode == 0, result.stdout
    assert "skipped" in result.stdout and "error" not in result.stdout.lower()
    assert ("the package's tests need this tree's libraries: run them with `ctest --preset release -L python`, "
            "or set KT5810_DRIVER") in result.stdout
