"""Profiles through the runner's library: the declarations against its header, check() of a valid and of a
refused profile, and runs on the emulator."""
import os
import re

import pytest

import kt5810
from kt5810 import runner

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
HEADER = os.path.join(ROOT, "runner", "include", "kt5810run.h")
PROFILES = os.path.join(ROOT, "examples", "profiles")
CC_CV = os.path.join(PROFILES, "cc_cv_charge.toml")
# A discharge to the top of an NMC cell's range ends as soon as it starts.
AT_ONCE = ('[test]\nname = "t"\n[cell]\ncapacity = 3.0\nchemistry = "NMC"\n[limits]\nvoltage_max = 4.25\n'
           'voltage_min = 3.0\n[[step]]\ndo = "Discharge at 1 C until 4.2 V"\n')
AT_ONCE_WARNING = (":10: warning: the step ends at once: a discharge until 4.2 V starts at or below it (the "
                   "cell's range is 2.5 to 4.2 V: NMC, 1 in series)")
REFUSED = '[test]\nname = "Bad"\n\n[[step]]\ndo = "Charge at 5 Q until 4 V"\n'


def header_text():
    with open(HEADER, encoding="utf-8") as f:
        return re.sub(r"/\*.*?\*/", "", f.read(), flags=re.S)


def normal(c_type):
    return re.sub(r"\s*(\*+)", r"\1", " ".join(c_type.split()))


def test_declarations_are_the_headers():
    text = header_text()
    declared = {}
    for result, name, params in re.findall(r"KT5810RUN_API\s+([\w\s\*]+?)\s*\b(kt5810run_\w+)\(([^)]*)\);", text):
        types = [normal(re.sub(r"\w+$", "", p.strip())) for p in params.split(",") if p.strip() != "void"]
        declared[name] = (normal(result), types)
    for name, result, params in runner.FUNCTIONS:
        assert declared[name] == (result, params), name
    body = re.search(r"typedef struct kt5810run_options \{(.*?)\} kt5810run_options;", text, flags=re.S).group(1)
    fields = [(name, normal(c_type)) for c_type, name in re.findall(r"([\w\s\*]+?)\s*\b(\w+);", body)]
    assert fields == runner.OPTION_FIELDS
    constants = {n: int(v) for n, v in re.findall(r"#define KT5810RUN_(\w+) (\d+)", text)}
    assert {s.name: int(s) for s in kt5810.Status} == {n: v for n, v in constants.items()
                                                       if not n.startswith(("TARGET_", "PROGRESS_"))}
    assert (constants["TARGET_LIVE"], constants["TARGET_EMULATE"], constants["TARGET_SIMULATE"]) == (
        runner._TARGET_LIVE, runner._TARGET_EMULATE, runner._TARGET_SIMULATE)
    assert (constants["PROGRESS_NONE"], constants["PROGRESS_LINES"]) == (runner._PROGRESS_NONE,
                                                                         runner._PROGRESS_LINES)


def test_check_of_a_valid_profile_gives_its_warnings(tmp_path):
    path = tmp_path / "at_once.toml"
    path.write_text(AT_ONCE)
    assert kt5810.check(str(path)) == [str(path) + AT_ONCE_WARNING]
    assert kt5810.check(CC_CV) == []


def test_check_of_a_refused_profile_raises_the_runners_text(tmp_path):
    path = tmp_path / "bad.toml"
    path.write_text(REFUSED)
    with pytest.raises(kt5810.ProfileError) as caught:
        kt5810.check(str(path))
    assert str(caught.value) == "%s:5: expected a unit (A, mA, C, W, mW), found 'Q'" % path
    assert (caught.value.status, caught.value.warnings) == (kt5810.Status.PROFILE_INVALID, [])


def test_run_on_the_emulator_returns_ok_and_its_files(tmp_path):
    out = str(tmp_path / "run")
    result = kt5810.run(CC_CV, emulate=True, out=out)
    assert (result.status, result.reason, result.folder, result.channel, result.ok) == (
        kt5810.Status.OK, "completed", out, 1, True)
    assert result.warnings == ()
    for name, path in [("CH1.bdf.csv", result.table), ("CH1.bdf.metadata.json", result.metadata),
                       ("CH1.cycles.csv", result.cycles), ("CH1.svg", result.plot), ("events.log", result.events),
                       ("CH1.run.json", result.record)]:
        assert path == os.path.join(out, name)
        assert os.path.getsize(path) > 0, name
    with open(result.table, encoding="utf-8") as f:
        rows = f.read().splitlines()
    assert rows[0].startswith("Test Time / s,Unix Time / s,Voltage / V,Current / A,")
    assert len(rows) > 2
    with pytest.raises(AttributeError):
        result.status = kt5810.Status.ERROR


def test_run_of_a_refused_profile_raises_and_writes_nothing(tmp_path):
    path = tmp_path / "bad.toml"
    path.write_text(REFUSED)
    with pytest.raises(kt5810.ProfileError) as caught:
        kt5810.run(str(path), emulate=True, out=str(tmp_path / "run"))
    assert str(caught.value) == "%s:5: expected a unit (A, mA, C, W, mW), found 'Q'" % path
    assert not (tmp_path / "run").exists()


@pytest.mark.parametrize("targets", [{}, {"emulate": True, "simulate": True}, {"resource": "x", "emulate": True}])
def test_run_takes_exactly_one_target(targets):
    with pytest.raises(ValueError, match="exactly one of"):
        kt5810.run(CC_CV, **targets)


def test_a_missing_runner_names_where_it_looked(monkeypatch):
    monkeypatch.setenv("KT5810_RUNNER", "/nonexistent/libkt5810run.so")
    with pytest.raises(kt5810.RunnerNotFoundError) as caught:
        kt5810.load_runner()
    assert str(caught.value) == (
        "the profile runner could not be loaded (KT5810_RUNNER=/nonexistent/libkt5810run.so); tried:\n"
        "  /nonexistent/libkt5810run.so (no such file)\n"
        "Set KT5810_RUNNER to the runner's path (for a build tree, <tree>/lib/libkt5810run.so) or install it "
        "beside the package")


def test_without_kt5810_runner_the_one_beside_the_driver_loads(monkeypatch):
    monkeypatch.delenv("KT5810_RUNNER")
    lib = kt5810.load_runner()
    assert lib.kt5810_path == os.path.join(os.path.dirname(os.environ["KT5810_DRIVER"]), "libkt5810run.so")
