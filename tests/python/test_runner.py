"""Profiles through the runner's library: the declarations against its header, check() of a valid and of a
refused profile, and runs on the emulator."""
import json
import os
import re
import signal
import subprocess
import sys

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


CELL = {"capacity": 3.0, "chemistry": "NMC", "soc": 40}
LIMITS = {"voltage_max": 4.25, "voltage_min": 3.0, "current_max": 4.0}
STEPS = ["Charge at 1 C until 4.1 V", "Hold at 4.1 V until C/10", "Rest for 2 minutes"]
STEPS_TEXT = ('[test]\nname = "charge"\n\n[cell]\ncapacity = 3.0\nchemistry = "NMC"\nsoc = 40\n\n[limits]\n'
              'voltage_max = 4.25\nvoltage_min = 3.0\ncurrent_max = 4.0\n\n[[step]]\ndo = "Charge at 1 C until 4.1 V"\n'
              '\n[[step]]\ndo = "Hold at 4.1 V until C/10"\n\n[[step]]\ndo = "Rest for 2 minutes"\n')


def table_rows(path):
    with open(path, encoding="utf-8") as f:
        return f.read().splitlines()


def test_a_list_of_steps_is_the_profile_of_its_text(tmp_path):
    assert kt5810.profile_text(STEPS, name="charge", cell=CELL, limits=LIMITS) == STEPS_TEXT
    assert kt5810.check(STEPS, name="charge", cell=CELL, limits=LIMITS) == []
    with pytest.raises(kt5810.ProfileError, match=r"^steps:\d+: "):
        kt5810.check(["Charge at 5 Q until 4 V"], cell=CELL)
    with pytest.raises(TypeError, match="^steps: expected a list of step texts, got one str$"):
        kt5810.profile_text("Rest for 1 hour")
    by_steps = kt5810.run(STEPS, simulate=True, out=str(tmp_path / "steps"), name="charge", cell=CELL, limits=LIMITS)
    by_text = kt5810.run(STEPS_TEXT, simulate=True, out=str(tmp_path / "text"))
    assert (by_steps.status, by_text.status) == (kt5810.Status.OK, kt5810.Status.OK)
    # The same rows but for the wall clock's column.
    assert [r.split(",")[2:] for r in table_rows(by_steps.table)] == [
        r.split(",")[2:] for r in table_rows(by_text.table)]


def test_run_on_channel_n_runs_that_channel(tmp_path):
    result = kt5810.run(STEPS, emulate=True, channel=2, out=str(tmp_path / "run"), cell=CELL, limits=LIMITS)
    assert (result.channel, result.table) == (2, str(tmp_path / "run" / "CH2.bdf.csv"))
    assert sorted(p.name for p in (tmp_path / "run").glob("CH*.bdf.csv")) == ["CH2.bdf.csv"]
    with open(result.record, encoding="utf-8") as f:
        assert json.load(f)["channel"] == "CH2"


def test_rows_events_and_progress_reach_python_as_they_are_written(tmp_path, capsys):
    rows, events = [], []
    result = kt5810.run(STEPS, emulate=True, out=str(tmp_path / "run"), cell=CELL, limits=LIMITS, progress=True,
                        on_row=rows.append, on_event=events.append)
    table = table_rows(result.table)
    assert len(rows) == len(table) - 1 > 2
    labels = table[0].split(",")
    assert [str(round(row["Test Time / s"], 3)) for row in rows] == [
        str(round(float(line.split(",")[labels.index("Test Time / s")]), 3)) for line in table[1:]]
    assert all(row.channel == 1 for row in rows)
    with open(result.events, encoding="utf-8") as f:
        assert [e.text for e in events] == f.read().splitlines()
    # The runner's progress lines reach sys.stdout, which pytest has replaced: as in a notebook.
    printed = capsys.readouterr().out.splitlines()
    assert printed[0] == "step 1 (1): Charge at 1 C until 4.1 V"
    assert "step 3 (3): Rest for 2 minutes" in printed


def test_stream_yields_rows_and_events_then_the_result(tmp_path):
    items = list(kt5810.stream(STEPS, simulate=True, out=str(tmp_path / "run"), cell=CELL, limits=LIMITS))
    result = items[-1]
    assert isinstance(result, kt5810.RunResult) and result.ok
    assert sum(isinstance(i, kt5810.Row) for i in items) == len(table_rows(result.table)) - 1
    assert [i.text for i in items if isinstance(i, kt5810.Event)][-1].endswith(" s test end: completed")


def test_ctrl_c_stops_the_run_safely_and_resume_completes_it(tmp_path):
    out = str(tmp_path / "run")
    sent = []

    def interrupt(row):
        if not sent and row["Test Time / s"] > 100:
            sent.append(row)
            os.kill(os.getpid(), signal.SIGINT)

    stopped = kt5810.run(["Rest for 20 minutes"], emulate=True, out=out, cell=CELL, limits=LIMITS, on_row=interrupt)
    assert (stopped.status, stopped.reason) == (kt5810.Status.INTERRUPTED,
                                                "interrupted during step 1: kt5810 resume continues the run")
    with open(stopped.events, encoding="utf-8") as f:
        ends = [line.split(" s ", 1)[1] for line in f.read().splitlines()[-3:]]
    assert ends == ["output off", "the test can be resumed: kt5810 resume %s continues it" % out,
                    "test end: interrupted during step 1: kt5810 resume continues the run"]
    assert_no_emulator_left(out)
    resumed = kt5810.resume(out)
    assert (resumed[1].status, resumed[1].reason, resumed[1].folder) == (kt5810.Status.OK, "completed", out)
    times = [float(line.split(",")[0]) for line in table_rows(resumed[1].table)[1:]]
    assert times[-1] == 1200.0
    with open(stopped.events, encoding="utf-8") as f:
        assert any(line.endswith(") is gone: a new one goes on with the packs' charge of the journal, at rest and "
                                 "at the ambient temperature") for line in f.read().splitlines())


def assert_no_emulator_left(folder):
    # The run's emulator (its process named in the journal) has ended, and its pack file is gone.
    with open(os.path.join(folder, "CH1.journal"), encoding="utf-8") as f:
        pid = int([line.split()[1] for line in f if line.startswith("emulator_pid ")][0])
    assert pid > 0
    assert not os.path.exists("/proc/%d" % pid) or "kt5810-emulator" not in open("/proc/%d/cmdline" % pid).read()


def test_sigterm_stops_a_run_safely_and_its_emulator_ends(tmp_path):
    code = ("import kt5810, sys\nprint('ready', flush=True)\n"
            "r = kt5810.run(['Rest for 50 hours'], emulate=True, out=sys.argv[1], cell=%r, limits=%r, "
            "on_row=lambda row: print('row', flush=True))\nprint(r.status.name, r.reason)\n" % (CELL, LIMITS))
    child = subprocess.Popen([sys.executable, "-c", code, str(tmp_path / "run")], stdout=subprocess.PIPE, text=True)
    assert child.stdout.readline() == "ready\n"
    assert child.stdout.readline() == "row\n"
    child.send_signal(signal.SIGTERM)
    out, _ = child.communicate(timeout=60)
    # The test ended safely, then the signal ended the process as it asked: no result printed.
    assert child.returncode == -signal.SIGTERM
    assert "INTERRUPTED" not in out
    with open(tmp_path / "run" / "events.log", encoding="utf-8") as f:
        ends = [line.split(" s ", 1)[1] for line in f.read().splitlines()[-3:]]
    assert ends[0] == "output off" and ends[2] == "test end: interrupted during step 1: kt5810 resume continues the run"
    assert_no_emulator_left(str(tmp_path / "run"))


def test_channels_at_once_each_with_its_end(tmp_path):
    small = kt5810.profile_text(["Charge at 1 C until 4.1 V"], cell=CELL, limits=dict(LIMITS, capacity_max=0.05))
    results = kt5810.run_channels({1: STEPS, 3: small}, emulate=True, out=str(tmp_path / "run"), cell=CELL,
                                  limits=LIMITS)
    assert sorted(results) == [1, 3]
    assert [(r.channel, r.status) for r in results.values()] == [(1, kt5810.Status.OK), (3, kt5810.Status.LIMIT)]
    assert (results[1].reason, results[3].reason) == ("completed", "protection tripped: OQP")
    assert len(table_rows(results[3].table)) > 1 and len(table_rows(results[1].table)) > 1


def test_report_rewrites_the_summaries_and_read_bdf_gives_the_table(tmp_path):
    result = kt5810.run(STEPS, simulate=True, out=str(tmp_path / "run"), cell=CELL, limits=LIMITS)
    os.unlink(result.cycles)
    assert kt5810.report(result.folder).startswith("rewrote the summaries and plots of CH1")
    assert os.path.getsize(result.cycles) > 0
    table = kt5810.read_bdf(result.table)
    lines = table_rows(result.table)
    assert list(table.columns) == lines[0].split(",")
    assert len(table) == len(lines) - 1
    assert table["Test Time / s"].iloc[-1] == float(lines[-1].split(",")[0])
    with pytest.raises(kt5810.RunError, match="^ERROR: "):
        kt5810.report(str(tmp_path / "none"))


def test_leaving_a_stream_early_stops_its_run_safely(tmp_path):
    out = str(tmp_path / "run")
    items = kt5810.stream(["Rest for 50 hours"], emulate=True, out=out, cell=CELL, limits=LIMITS)
    assert isinstance(next(i for i in items if isinstance(i, kt5810.Row)), kt5810.Row)
    items.close()
    with open(os.path.join(out, "events.log"), encoding="utf-8") as f:
        assert f.read().splitlines()[-1].endswith(" s test end: interrupted during step 1: kt5810 resume continues "
                                                  "the run")
    assert_no_emulator_left(out)
