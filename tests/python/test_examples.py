"""The Python examples against the emulator, and the package installed by pip and by the CMake install
rule, loading the installed driver without KT5810_DRIVER."""
import csv
import os
import shutil
import subprocess
import sys

import pytest

import kt5810

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
EXAMPLES = os.path.join(ROOT, "examples", "python")


def run(args, cwd, env=None):
    return subprocess.run([sys.executable] + args, cwd=cwd, env=env, capture_output=True, text=True, timeout=120)


def test_the_first_example_charges_and_reports_a_refused_value(emulator, tmp_path):
    result = run([os.path.join(EXAMPLES, "kt5810_ctypes.py"), emulator.resource], tmp_path)
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert lines[0] == "firmware 1.00"
    assert len(lines) == 6
    assert lines[4] == ("refused as expected: Primary Error: (Hex 0xBFFA0010) Invalid value for a parameter or "
                        "attribute.")
    assert lines[5] == "   Current 1e6 A is out of range [0, 400] A on CH1"


def test_the_three_channel_discharge_logs_until_every_channel_stops(tmp_path):
    log = tmp_path / "discharge.csv"
    result = run([os.path.join(EXAMPLES, "three_channel_discharge.py"), "--emulate", str(log)], tmp_path)
    assert result.returncode == 0, result.stderr
    with open(log, newline="") as f:
        rows = list(csv.reader(f))
    assert rows[0] == ["time_s", "channel", "voltage_V", "current_A", "capacity_Ah", "temperature_degC"]
    assert [row[1] for row in rows[1:4]] == ["CH1", "CH2", "CH3"]
    assert [float(row[3]) for row in rows[1:4]] == [-5.0, -5.0, -5.0]
    assert all(float(row[2]) <= 3.0 + 0.2 and float(row[3]) == 0.0 for row in rows[-3:])


def check_installed(site, tmp_path, driver_beside):
    env = {k: v for k, v in os.environ.items() if k not in ("KT5810_DRIVER", "PYTHONPATH")}
    env["PYTHONPATH"] = str(site)
    code = ("import kt5810, os; print(os.path.dirname(kt5810.__file__)); "
            "print(len([n for n, _ in kt5810._bindings.FUNCTIONS if hasattr(kt5810.lib, n)])); "
            "print(kt5810.lib.kt5810_path)")
    result = run(["-c", code], tmp_path, env)
    assert result.returncode == 0, result.stderr
    package, count, path = result.stdout.splitlines()
    assert package == str(site / "kt5810")
    assert count == "109"
    assert path == driver_beside


@pytest.mark.skipif(shutil.which("cmake") is None or not os.environ.get("KT_BINARY_DIR"),
                    reason="needs cmake and the build tree (KT_BINARY_DIR)")
def test_cmake_install_puts_package_and_driver_together(tmp_path):
    prefix = tmp_path / "prefix"
    subprocess.run(["cmake", "--install", os.environ["KT_BINARY_DIR"], "--prefix", str(prefix)], check=True,
                   capture_output=True, timeout=120)
    sites = list(prefix.glob("lib/python3*/dist-packages"))
    assert len(sites) == 1
    drivers = list(prefix.glob("lib*/**/libmrvKT5810_64.so"))
    assert len(drivers) == 1
    check_installed(sites[0], tmp_path, str(drivers[0]))
    # Nothing set and nothing on PATH: the emulator is the one installed beside the library, and a run on
    # the emulator finds it.
    env = {k: v for k, v in os.environ.items() if not k.startswith("KT5810_") and k != "PYTHONPATH"}
    env.update(PYTHONPATH=str(sites[0]), PATH="/usr/bin:/bin")
    code = ("import kt5810\nprint(kt5810.find_emulator())\n"
            "with kt5810.Emulator() as e:\n    print(e.resource.startswith('TCPIP0::127.0.0.1::'))\n"
            "r = kt5810.run(['Rest for 1 minute'], emulate=True, out='run', cell={'capacity': 3.0})\n"
            "print(r.status.name)\n")
    result = run(["-c", code], tmp_path, env)
    assert result.stdout.splitlines() == [str(prefix / "bin" / "kt5810-emulator"), "True", "OK"], result.stderr


def test_pip_installs_without_a_network(tmp_path):
    source = tmp_path / "source"
    shutil.copytree(os.path.join(ROOT, "python"), source, ignore=shutil.ignore_patterns("build", "*.egg-info",
                                                                                        "__pycache__"))
    # The package's version is the project's, read from the CMakeLists.txt above the python folder.
    shutil.copy(os.path.join(ROOT, "CMakeLists.txt"), tmp_path)
    target = tmp_path / "site"
    # --no-build-isolation: the setuptools of the system builds it (Debian's python3-setuptools), offline.
    result = subprocess.run([sys.executable, "-m", "pip", "install", "--no-index", "--no-deps",
                             "--no-build-isolation", "--target", str(target), str(source)], capture_output=True,
                            text=True, timeout=300)
    assert result.returncode == 0, result.stdout + result.stderr
    assert (target / "kt5810" / "_bindings.py").is_file()
    assert (target / "kt5810" / "py.typed").is_file()
    with open(target / "kt5810" / "_project_version.py", encoding="utf-8") as f:
        assert f.read().endswith('VERSION = "%s"\n' % kt5810.__version__)
    # Installed this way the package has no driver beside it: KT5810_DRIVER names it.
    env = dict(os.environ, PYTHONPATH=str(target))
    result = run(["-c", "import kt5810; print(kt5810.__file__); print(len(kt5810._bindings.FUNCTIONS))"],
                 tmp_path, env)
    assert result.stdout.splitlines() == [str(target / "kt5810" / "__init__.py"), "109"], result.stderr
