"""Battery test profiles from Python: checked and run by the profile runner's C interface (libkt5810run),
the library the `kt5810` program is built on, so a run from here writes the same files and ends with the
same statuses as `kt5810 run`."""
import csv
import ctypes
import enum
import functools
import json
import os
import queue
import re
import signal
import sys
import threading
import time
from dataclasses import dataclass
from typing import (Any, Callable, Dict, Iterator, List, Mapping, Optional, Sequence, Set, TextIO, Tuple,
                    Union)

from ._library import _installed_folders, load_library, loaded_once
from .emulator import find_emulator
from .errors import ArgumentTypeError, Error, LibraryNotFoundError, UsageError

RUNNER_FILE_NAME = "libkt5810run.so"


class Status(enum.IntEnum):
    """How a check or a run ended: the runner's KT5810RUN_* statuses (the `kt5810` program's exit codes)."""

    OK = 0  #: the profile is valid; the test ran to its end
    ERROR = 1  #: the instrument, the driver, the emulator or a file failed
    USAGE = 2  #: bad arguments
    PROFILE_INVALID = 3  #: the profile was refused
    LIMIT = 4  #: a limit of [limits] or a protection of the instrument ended the test
    INTERRUPTED = 5  #: a stop request ended the test, or the link stayed down (the run can be resumed)


# KT5810RUN_TARGET_* and KT5810RUN_PROGRESS_* of the header.
_TARGET_LIVE, _TARGET_EMULATE, _TARGET_SIMULATE = 0, 1, 2
_PROGRESS_NONE, _PROGRESS_LINES = 0, 1

# The functions bound, as the header declares them: (name, return type, parameter types).
FUNCTIONS: List[Tuple[str, str, List[str]]] = [
    ("kt5810run_profile_load", "int", ["const char*", "kt5810run_profile**"]),
    ("kt5810run_profile_free", "void", ["kt5810run_profile*"]),
    ("kt5810run_profile_error", "const char*", ["const kt5810run_profile*"]),
    ("kt5810run_profile_warning_count", "int", ["const kt5810run_profile*"]),
    ("kt5810run_profile_warning", "const char*", ["const kt5810run_profile*", "int"]),
    ("kt5810run_run", "int", ["const kt5810run_profile*", "const kt5810run_options*", "char*", "size_t"]),
    ("kt5810run_step_calls", "int", ["const char*", "const char**", "const char**", "const char**", "int*"]),
    ("kt5810run_profile_parse", "int", ["const char*", "const char*", "kt5810run_profile**"]),
    ("kt5810run_sample_channel", "int", ["unsigned int", "const char*", "const char*", "kt5810run_sample*",
                                         "const char**"]),
    ("kt5810run_run_channels", "int", ["const kt5810run_profile* const*", "const int*", "int",
                                       "const kt5810run_options*", "char*", "size_t"]),
    ("kt5810run_resume", "int", ["const char*", "const kt5810run_options*", "char*", "size_t"]),
    ("kt5810run_report", "int", ["const char*", "char*", "size_t"]),
    ("kt5810run_request_stop", "void", []),
    ("kt5810run_clear_stop", "void", []),
]
# The fields of kt5810run_options, in the header's order.
OPTION_FIELDS = [("target", "int"), ("resource", "const char*"), ("channel", "int"), ("outDir", "const char*"),
                 ("emulator", "const char*"), ("progress", "int"), ("reconnectWithin", "double"),
                 ("force", "int")]


class Options(ctypes.Structure):
    """kt5810run_options."""

    _fields_ = [(name, ctypes.c_char_p if c_type == "const char*" else
                 ctypes.c_double if c_type == "double" else ctypes.c_int) for name, c_type in OPTION_FIELDS]


_C_TYPES: Dict[str, Any] = {"int": ctypes.c_int, "void": None, "unsigned int": ctypes.c_uint,
            "kt5810run_sample*": ctypes.c_void_p, "const int*": ctypes.POINTER(ctypes.c_int),
            "const char*": ctypes.c_char_p, "char*": ctypes.c_char_p,
            "size_t": ctypes.c_size_t, "const kt5810run_options*": ctypes.POINTER(Options),
            "const char**": ctypes.POINTER(ctypes.c_char_p), "int*": ctypes.POINTER(ctypes.c_int)}


def ctype_of(c_type: str) -> Any:
    """The ctypes type for a type of the runner's header; the profile handle is an opaque pointer."""
    if "kt5810run_profile" in c_type:
        return ctypes.POINTER(ctypes.c_void_p) if c_type.endswith("*" * 2) else ctypes.c_void_p
    return _C_TYPES[c_type]


class RunnerNotFoundError(LibraryNotFoundError):
    """The profile runner's library could not be loaded from any of the places the package looks."""


class ProfileError(Error, ValueError):
    """The runner refused a profile. The message is the runner's own, `FILE:LINE: expected ...`;
    `.warnings` are the profile's warnings; `.status` is Status.PROFILE_INVALID. Refused by a station,
    `.check` is the station's check object ({"valid", "error", "warnings", "steps", "estimate"}), else
    None."""

    status: "Status"
    check: Optional[Dict[str, Any]] = None

    def __init__(self, message: str, warnings: Optional[List[str]] = None):
        super().__init__(0, "", message)
        self.status = Status.PROFILE_INVALID
        self.name = self.status.name
        self.warnings = list(warnings or [])


class RunError(Error):
    """A run failed (Status.ERROR or Status.USAGE): `.status`, `.reason` (the runner's message) and
    `.folder` (the run's folder, None when the run did not get as far as making it)."""

    status: "Status"

    def __init__(self, status: int, reason: str, folder: Optional[str]):
        super().__init__(0, "", "%s: %s" % (Status(status).name, reason) if reason else Status(status).name)
        self.status = Status(status)
        self.name = self.status.name
        self.reason = reason
        self.folder = folder


def _runner_folders() -> List[str]:
    folders = _installed_folders()
    driver = os.environ.get("KT5810_DRIVER")
    if driver:
        folders.append(os.path.dirname(os.path.abspath(driver)))
    return folders


def load_runner(path: Optional[str] = None) -> ctypes.CDLL:
    """Loads libkt5810run and declares the functions the package uses: `path` if given, else
    $KT5810_RUNNER, else the library beside the package, else beside the driver ($KT5810_DRIVER), else
    the loader's search for `libkt5810run.so`. Raises RunnerNotFoundError naming every place tried."""
    lib = load_library("profile runner", "KT5810_RUNNER", RUNNER_FILE_NAME, _runner_folders(),
                       RunnerNotFoundError, path)
    for name, result, params in FUNCTIONS:
        function: Any = getattr(lib, name)
        function.argtypes = [ctype_of(c_type) for c_type in params]
        function.restype = ctype_of(result)
    return lib


#: the runner's library of this process, loaded on first use
runner = loaded_once(load_runner)


@dataclass(frozen=True)
class StepCalls:
    """How the runner drives a step of a source type: the driver functions that set its level and its
    condition, the [limits] key its condition's bound comes from ("" for none) and whether that limit is
    required."""

    level: str
    condition: str
    limit: str
    limit_required: bool


@functools.lru_cache(maxsize=None)
def step_calls(source_type: str) -> StepCalls:
    """The runner library's row for a source type ("CCC", "CVC", ...); ValueError for another name."""
    texts = [ctypes.c_char_p() for _ in range(3)]
    required = ctypes.c_int(0)
    status = runner().kt5810run_step_calls(source_type.encode(), *[ctypes.byref(t) for t in texts],
                                           ctypes.byref(required))
    if status != Status.OK:
        raise UsageError("no step of source type %r" % source_type)
    level, condition, limit = ((t.value or b"").decode() for t in texts)
    return StepCalls(level, condition, limit, required.value == 1)



#: A profile: the path of a TOML file, the TOML text itself (a str of more than one line), or the steps as a
#: list of the step grammar's texts ("Charge at 0.5 C until 4.2 V", "Rest for 1 hour"), as PyBaMM's
#: Experiment takes them (run() then needs cell=... and limits=...).
Profile = Union[str, "os.PathLike[str]", Sequence[str]]


def _toml_value(value: Any) -> str:
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, (int, float)):
        return repr(value)
    if isinstance(value, str):
        return json.dumps(value)  # a TOML basic string: JSON's escapes are TOML's
    raise ArgumentTypeError("profile values are numbers, booleans or texts, not %r" % (value,))


def profile_text(steps: Sequence[str], *, name: str = "Python test", cell: Optional[Mapping[str, Any]] = None,
                 limits: Optional[Mapping[str, Any]] = None, record: Optional[Mapping[str, Any]] = None) -> str:
    """The TOML profile of a list of steps in the step grammar (one `do` each), with the [cell], [limits]
    and [record] sections from the mappings given (the keys of runner/README.md)."""
    if isinstance(steps, str):
        raise ArgumentTypeError("steps: expected a list of step texts, got one str")
    lines = ["[test]", "name = %s" % _toml_value(name), ""]
    for section, keys in (("cell", cell), ("limits", limits), ("record", record)):
        if keys:
            lines += ["[%s]" % section] + ["%s = %s" % (k, _toml_value(v)) for k, v in keys.items()] + [""]
    for step in steps:
        if not isinstance(step, str):
            raise ArgumentTypeError("steps: each step is a text of the step grammar, not %r" % (step,))
        lines += ["[[step]]", "do = %s" % _toml_value(step), ""]
    return "\n".join(lines)


class _Profile:
    """A loaded profile: the runner's handle, freed on leaving the `with`."""

    def __init__(self, lib: Any, profile: Profile, sections: Optional[Mapping[str, Any]] = None):
        self.lib = lib
        self.handle = ctypes.c_void_p()
        if isinstance(profile, (list, tuple)):
            self.status = lib.kt5810run_profile_parse(profile_text(profile, **(sections or {})).encode(),
                                                      b"steps", ctypes.byref(self.handle))
        elif isinstance(profile, str) and "\n" in profile:
            self.status = lib.kt5810run_profile_parse(profile.encode(), b"profile", ctypes.byref(self.handle))
        elif isinstance(profile, (str, os.PathLike)):
            self.status = lib.kt5810run_profile_load(os.fsencode(profile), ctypes.byref(self.handle))
        else:
            raise ArgumentTypeError("profile: expected a path, a TOML text or a list of steps, got %s"
                            % type(profile).__name__)
        if not self.handle:
            raise MemoryError("the profile runner could not load the profile")

    def __enter__(self) -> "_Profile":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.lib.kt5810run_profile_free(self.handle)

    def warnings(self) -> List[str]:
        count = self.lib.kt5810run_profile_warning_count(self.handle)
        return [self.lib.kt5810run_profile_warning(self.handle, i).decode("utf-8", "replace") for i in range(count)]

    def raise_if_refused(self) -> None:
        if self.status != Status.OK:
            error = self.lib.kt5810run_profile_error(self.handle).decode("utf-8", "replace")
            raise ProfileError(error, self.warnings())


def check(profile: Profile, **sections: Any) -> List[str]:
    """Checks a profile (a file, a TOML text or a list of steps, see Profile) as `kt5810 check` does.
    Returns its warnings (`FILE:LINE: warning: ...`); raises ProfileError with the runner's
    `FILE:LINE: expected ...` when the profile is refused. `sections`: name, cell, limits, record of a list
    of steps."""
    with _Profile(runner(), profile, sections) as loaded:
        loaded.raise_if_refused()
        return loaded.warnings()


@dataclass(frozen=True)
class RunResult:
    """How a run ended and where its files are. `status` is Status.OK (the test ran to its end),
    Status.LIMIT (a limit or a protection ended it) or Status.INTERRUPTED (a stop request: Ctrl-C or SIGTERM
    during run(), the output off and the run resumable); `reason` is the runner's text of the end; `folder`
    the run's folder; `table` (CH<n>.bdf.csv, one row per sample), `metadata` (CH<n>.bdf.metadata.json, the
    Battery Data Format's metadata of the table), `cycles` (CH<n>.cycles.csv), `plot` (CH<n>.svg), `events`
    (events.log) and `record` (CH<n>.run.json, the run record: profile, instrument, versions, end) are paths
    in it; `warnings` are the profile's."""

    status: Status
    reason: str
    folder: str
    channel: int
    table: str
    metadata: str
    cycles: str
    plot: str
    events: str
    warnings: Tuple[str, ...] = ()
    record: str = ""

    @property
    def ok(self) -> bool:
        """True when the test ran to its end."""
        return self.status == Status.OK


def _result(status: Status, reason: str, folder: str, channel: int, warnings: Tuple[str, ...]) -> RunResult:
    def path(suffix: str) -> str:
        return os.path.join(folder, "CH%d%s" % (channel, suffix))

    return RunResult(status, reason, folder, channel, path(".bdf.csv"), path(".bdf.metadata.json"),
                     path(".cycles.csv"), path(".svg"), os.path.join(folder, "events.log"), warnings, path(".run.json"))


_FILES_IN = re.compile(r"^(.*) \(files in (.*)\)$", re.S)
_MESSAGE_SIZE = 8192


def _options(resource: Optional[str], emulate: bool, simulate: bool, channel: int, out: Optional[str],
             progress: bool, reconnect_within: float, force: bool) -> Options:
    if (resource is not None) + bool(emulate) + bool(simulate) != 1:
        raise UsageError("give exactly one of resource=..., emulate=True and simulate=True")
    if isinstance(channel, bool) or not isinstance(channel, int) or not 1 <= channel <= 3:
        raise UsageError("channel %r: the KT5810 has channels 1 to 3" % (channel,))
    options = Options()
    if resource is not None:
        options.target, options.resource = _TARGET_LIVE, resource.encode()
    elif emulate:
        options.target = _TARGET_EMULATE
        try:
            options.emulator = os.fsencode(find_emulator())
        except FileNotFoundError:
            pass  # the runner's own search: $KT5810_EMULATOR, else beside the program
    else:
        options.target = _TARGET_SIMULATE
    options.channel = channel
    options.outDir = os.fsencode(out) if out else None
    options.progress = _PROGRESS_LINES if progress else _PROGRESS_NONE
    options.reconnectWithin = reconnect_within
    options.force = 1 if force else 0
    return options


class _ProgressToStdout:
    """While a run writes its progress lines, they reach sys.stdout: when that is not this process's file
    1 (a notebook, a captured stream), file 1 is a pipe for the run's time and a thread copies the lines."""

    def __init__(self, on: bool):
        self.on = on
        self.saved = -1
        self.thread: Optional[threading.Thread] = None

    def __enter__(self) -> "_ProgressToStdout":
        if not self.on:
            return self
        sys.stdout.flush()
        try:
            direct = sys.stdout.fileno() == 1
        except (AttributeError, OSError, ValueError):
            direct = False
        if direct:
            return self
        read, write = os.pipe()
        self.saved = os.dup(1)
        os.dup2(write, 1)
        os.close(write)
        self.thread = threading.Thread(target=self._copy, args=(read, sys.stdout), daemon=True)
        self.thread.start()
        return self

    @staticmethod
    def _copy(read: int, out: TextIO) -> None:
        with os.fdopen(read, "r", encoding="utf-8", errors="replace") as lines:
            for line in lines:
                out.write(line)
                out.flush()

    def __exit__(self, *exc: Any) -> None:
        if self.saved >= 0:
            os.dup2(self.saved, 1)  # closes the pipe's last writer: the copying thread reads to its end
            os.close(self.saved)
            if self.thread is not None:
                self.thread.join(10)


# Set when SIGTERM asked a run to stop: once the run has ended and tidied up, the signal takes its course.
_TERMINATED: List[bool] = []


def _pass_on_sigterm() -> None:
    # The handler the program had before the run (by default: the end of the process) gets the SIGTERM that
    # stopped the run, now that the test has ended safely and its emulator is gone.
    if _TERMINATED:
        _TERMINATED.clear()
        signal.raise_signal(signal.SIGTERM)


def _on_sigterm(*_: Any) -> None:
    _TERMINATED.append(True)
    runner().kt5810run_request_stop()


def _blocking(work: Callable[[], int]) -> int:
    """Runs work (one call into the runner) in a thread of its own, so that Ctrl-C (and SIGTERM, where this
    is the main thread) reach the runner as its stop request: the test ends safely, output off, resumable;
    a second one within 2 s ends it for good. The status is work's."""
    lib = runner()
    done: List[int] = []
    failed: List[BaseException] = []
    ended = threading.Event()

    def body() -> None:
        try:
            done.append(work())
        except BaseException as e:  # noqa: B902 - handed to the caller's thread
            failed.append(e)
        finally:
            ended.set()

    previous: Any = None
    main = threading.current_thread() is threading.main_thread()
    if main:
        previous = signal.signal(signal.SIGTERM, _on_sigterm)
    lib.kt5810run_clear_stop()
    # An Event, not Thread.join: a join that Ctrl-C interrupts can leave the thread looking ended.
    thread = threading.Thread(target=body, name="kt5810 run", daemon=True)
    try:
        thread.start()
        while not ended.is_set():
            try:
                ended.wait(0.05)
            except KeyboardInterrupt:
                lib.kt5810run_request_stop()
        thread.join()
    finally:
        if main:
            signal.signal(signal.SIGTERM, previous)
        lib.kt5810run_clear_stop()
    if failed:
        raise failed[0]
    return done[0]


class Row(Dict[str, float]):
    """One row of a channel's table (CH<n>.bdf.csv) as it is written: column label to value; `.channel`."""

    channel: int = 1


@dataclass(frozen=True)
class Event:
    """One line of the run's events.log, as it is written."""

    text: str


class _Follower:
    """Reads the rows of the tables and the lines of events.log of a run folder as they are written."""

    def __init__(self, folder: Optional[str], channels: Sequence[int], since: float):
        self.folder = folder
        self.channels = list(channels)
        self.since = since
        self.before = set(os.listdir("runs")) if folder is None and os.path.isdir("runs") else set()
        self.offsets: Dict[str, int] = {}
        self.headers: Dict[str, List[str]] = {}

    def _find(self) -> Optional[str]:
        # Without out=..., the run's folder is the new one in runs/ (runs/<start time>-<test name>).
        if self.folder is None and os.path.isdir("runs"):
            for entry in sorted(set(os.listdir("runs")) - self.before):
                path = os.path.join("runs", entry)
                if os.path.isdir(path) and os.path.getmtime(path) >= self.since - 1:
                    self.folder = path
        return self.folder

    def _lines(self, path: str) -> List[str]:
        # Whole lines written since the last read.
        try:
            with open(path, "rb") as f:
                f.seek(self.offsets.get(path, 0))
                data = f.read()
        except OSError:
            return []
        end = data.rfind(b"\n") + 1
        self.offsets[path] = self.offsets.get(path, 0) + end
        return data[:end].decode("utf-8", "replace").splitlines()

    def poll(self) -> List[Union[Row, Event]]:
        folder = self._find()
        if folder is None:
            return []
        out: List[Union[Row, Event]] = []
        for channel in self.channels:
            path = os.path.join(folder, "CH%d.bdf.csv" % channel)
            for line in self._lines(path):
                if path not in self.headers:
                    self.headers[path] = next(csv.reader([line]))
                    continue
                row = Row()
                row.channel = channel
                for label, text in zip(self.headers[path], next(csv.reader([line]))):
                    row[label] = float(text) if text else float("nan")
                out.append(row)
        out += [Event(line) for line in self._lines(os.path.join(folder, "events.log")) if line]
        return out


def _drive(work: Callable[[], int], follower: _Follower, each: Callable[[Union[Row, Event]], None]) -> int:
    # The run in a thread of its own, and this one handing on what it writes as it comes. A callback that
    # raises stops the run (safely, as a stop request) and its error is the caller's.
    result: List[int] = []
    thread = threading.Thread(target=lambda: result.append(work()), name="kt5810 run", daemon=True)
    thread.start()
    try:
        while True:
            alive = thread.is_alive()
            for item in follower.poll():
                each(item)
            if not alive:
                break
            thread.join(0.1)
    except BaseException:
        runner().kt5810run_request_stop()
        thread.join()
        raise
    return result[0] if result else int(Status.ERROR)


def _end_emulator(folder: str) -> None:
    """Ends the emulator a stopped run left running for its resume (the journals name its process) and
    removes its pack file: kt5810.resume() then goes on on a new emulator from the charge the journals hold."""
    pids: Set[int] = set()
    for number in (1, 2, 3):
        try:
            with open(os.path.join(folder, "CH%d.journal" % number), encoding="utf-8") as f:
                pids.update(int(line.split()[1]) for line in f if line.startswith("emulator_pid "))
        except (OSError, ValueError, IndexError):
            continue
    for pid in pids:
        try:
            with open("/proc/%d/cmdline" % pid, "rb") as f:
                args = [a.decode("utf-8", "replace") for a in f.read().split(b"\0") if a]
        except OSError:
            continue
        if not args or os.path.basename(args[0]) != "kt5810-emulator":
            continue  # gone, and the number is another process's now
        config = args[args.index("--config") + 1] if "--config" in args[:-1] else None
        os.kill(pid, signal.SIGTERM)
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline and os.path.exists("/proc/%d" % pid):
            try:
                if os.waitpid(pid, os.WNOHANG)[0] == pid:
                    break  # a child of this process (the runner's): reaped
            except ChildProcessError:
                pass
            time.sleep(0.01)
        if config and os.path.basename(config).startswith("kt5810-pack-") and os.path.isfile(config):
            os.unlink(config)


def _ended(status: int, text: str, out: Optional[str], warnings: Tuple[str, ...]) -> Tuple[Status, str, str]:
    found = _FILES_IN.match(text)
    reason, folder = (found.group(1), found.group(2)) if found else (text, os.fsdecode(out) if out else None)
    if status == Status.PROFILE_INVALID:
        raise ProfileError(reason, list(warnings))
    if status not in (Status.OK, Status.LIMIT, Status.INTERRUPTED) or folder is None:
        raise RunError(status, reason, folder)
    return Status(status), reason, folder


def run(profile: Profile, *, resource: Optional[str] = None, emulate: bool = False, simulate: bool = False,
        channel: int = 1, out: Optional[str] = None, progress: bool = False, reconnect_within: float = 0.0,
        force: bool = False, on_row: Optional[Callable[[Row], None]] = None,
        on_event: Optional[Callable[[Event], None]] = None, keep_emulator: bool = False,
        **sections: Any) -> RunResult:
    """Runs a profile on one channel and returns when the test has ended, as `kt5810 run`.

    profile: a TOML file, a TOML text or a list of steps (see Profile; then name=, cell=, limits=,
    record= give its sections). Exactly one target: `resource` (a live instrument's VISA resource, in real
    time), `emulate=True` (a kt5810-emulator started for the run, its clock moved by the run) or
    `simulate=True` (the driver's simulation). `channel` 1 to 3; `out` the folder of the run's files
    (default runs/<start time>-<test name> in the current folder); `progress` writes the runner's progress
    lines to sys.stdout; `reconnect_within` s a lost link is tried again (0: the runner's 60 s); `force`
    resets a live instrument even with a channel's output on; `on_row(row)` and `on_event(event)` are
    called with each row of the table and each line of events.log as they are written.

    Ctrl-C (and SIGTERM, when called from the main thread) ask the runner to stop: the test ends with the
    output off, Status.INTERRUPTED, resumable by resume(); a SIGTERM then takes its course (the handler the
    program had, by default the end of the process) once the run has tidied up. The emulator of an emulated
    run always ends with the run (resume() goes on on a new one from the charge the journals hold);
    `keep_emulator=True` leaves a stopped run's emulator running for resume() to go on on it, as the kt5810
    program does (needed for a battery-simulator profile or a pack file).

    Raises ProfileError for a refused profile, RunError when the run failed (Status.ERROR, Status.USAGE); a
    test ended by a limit or a stop request is a result, with its status."""
    options = _options(resource, emulate, simulate, channel, out, progress, reconnect_within, force)
    lib = runner()
    with _Profile(lib, profile, sections) as loaded:
        loaded.raise_if_refused()
        warnings = tuple(loaded.warnings())
        message = ctypes.create_string_buffer(_MESSAGE_SIZE)
        with _ProgressToStdout(progress):
            work = lambda: int(lib.kt5810run_run(loaded.handle, ctypes.byref(options), message, len(message)))
            status = _watched(work, _Follower(out, [channel], time.time()), on_row, on_event)
    state, reason, folder = _ended(status, message.value.decode("utf-8", "replace"), out, warnings)
    if emulate and state == Status.INTERRUPTED and not keep_emulator:
        _end_emulator(folder)
    _pass_on_sigterm()
    return _result(state, reason, folder, channel, warnings)


def _watched(work: Callable[[], int], follower: _Follower, on_row: Optional[Callable[[Row], None]],
             on_event: Optional[Callable[[Event], None]]) -> int:
    # The run through _blocking (stoppable), with the follower when a callback wants the rows or events.
    if on_row is None and on_event is None:
        return _blocking(work)

    def each(item: Union[Row, Event]) -> None:
        if isinstance(item, Row):
            if on_row is not None:
                on_row(item)
        elif on_event is not None:
            on_event(item)

    return _blocking(lambda: _drive(work, follower, each))


def stream(profile: Profile, **options: Any) -> Iterator[Union[Row, Event, RunResult]]:
    """Runs a profile as run() does (the same keywords) and yields each row (Row) and each event (Event) as
    the run writes them, and last its RunResult. Ctrl-C while iterating (and SIGTERM, iterated in the main
    thread) asks the runner to stop, as in run(): the rest of the rows and events follow, then the result,
    Status.INTERRUPTED. Leaving the loop early stops the run the same way."""
    items: "queue.Queue[Any]" = queue.Queue()
    ended: List[Any] = []

    def body() -> None:
        try:
            ended.append(run(profile, on_row=items.put, on_event=items.put, **options))
        except BaseException as e:  # noqa: B902 - handed to the iterating thread
            ended.append(e)
        items.put(None)

    main = threading.current_thread() is threading.main_thread()
    previous = signal.signal(signal.SIGTERM, _on_sigterm) if main else None
    thread = threading.Thread(target=body, name="kt5810 stream", daemon=True)
    thread.start()
    try:
        while True:
            try:
                item = items.get(timeout=0.1)
            except queue.Empty:
                continue
            except KeyboardInterrupt:
                runner().kt5810run_request_stop()
                continue
            if item is None:
                break
            yield item
    except GeneratorExit:
        runner().kt5810run_request_stop()
        thread.join()
        raise
    finally:
        if main:
            signal.signal(signal.SIGTERM, previous)
    thread.join()
    _pass_on_sigterm()
    if isinstance(ended[0], BaseException):
        raise ended[0]
    yield ended[0]


def run_channels(profiles: Mapping[int, Profile], *, resource: Optional[str] = None, emulate: bool = False,
                 simulate: bool = False, out: Optional[str] = None, progress: bool = False,
                 reconnect_within: float = 0.0, force: bool = False,
                 on_row: Optional[Callable[[Row], None]] = None, on_event: Optional[Callable[[Event], None]] = None,
                 keep_emulator: bool = False, **sections: Any) -> Dict[int, RunResult]:
    """Runs one profile per channel at once on one instrument ({1: profile, 2: other, ...}), as
    `kt5810 run` with several channels: each channel has its own files, limits and end, and one channel's
    end never stops the others. The other keywords are run()'s. Returns each channel's RunResult; a
    refused profile raises ProfileError and a failed run RunError."""
    if not profiles:
        raise UsageError("profiles: give at least one channel's profile, e.g. {1: 'a.toml'}")
    numbers = list(profiles)
    for number in numbers:
        _options(resource, emulate, simulate, number, out, progress, reconnect_within, force)
    options = _options(resource, emulate, simulate, numbers[0], out, progress, reconnect_within, force)
    lib = runner()
    loaded = [_Profile(lib, profiles[n], sections) for n in numbers]
    try:
        warnings: List[str] = []
        for p in loaded:
            p.raise_if_refused()
            warnings += p.warnings()
        handles = (ctypes.c_void_p * len(loaded))(*[p.handle.value for p in loaded])
        channels = (ctypes.c_int * len(loaded))(*numbers)
        message = ctypes.create_string_buffer(_MESSAGE_SIZE)
        with _ProgressToStdout(progress):
            work = lambda: int(lib.kt5810run_run_channels(ctypes.cast(handles, ctypes.POINTER(ctypes.c_void_p)),
                                                          channels, len(loaded), ctypes.byref(options), message,
                                                          len(message)))
            status = _watched(work, _Follower(out, numbers, time.time()), on_row, on_event)
    finally:
        for p in loaded:
            p.__exit__()
    state, reason, folder = _ended(status, message.value.decode("utf-8", "replace"), out, tuple(warnings))
    if emulate and state == Status.INTERRUPTED and not keep_emulator:
        _end_emulator(folder)
    _pass_on_sigterm()
    return {n: _result(*_channel_end(folder, n, state, reason), folder, n, tuple(warnings)) for n in numbers}


def _channel_end(folder: str, number: int, status: Status, reason: str) -> Tuple[Status, str]:
    # Each channel's own end, from its run record (end_status, end_reason); the run's where it has none.
    try:
        with open(os.path.join(folder, "CH%d.run.json" % number), encoding="utf-8") as f:
            record = json.load(f)
        return Status(int(record["end_status"])), str(record["end_reason"])
    except (OSError, ValueError, KeyError, TypeError):
        return status, reason


def resume(folder: str, *, progress: bool = False, on_row: Optional[Callable[[Row], None]] = None,
           on_event: Optional[Callable[[Event], None]] = None, keep_emulator: bool = False) -> Dict[int, RunResult]:
    """Continues a run that was stopped or killed from the journals in its folder, on the same target, as
    `kt5810 resume`: numbering, capacities and energies carry on and the table is appended to. Returns each
    channel's RunResult; RunError when it cannot go on. An emulated run goes on on its own emulator when a
    stop left it running (keep_emulator=True), else on a new one from the charge its journals hold; stopped
    again, its emulator ends unless `keep_emulator`."""
    options = Options()
    options.progress = _PROGRESS_LINES if progress else _PROGRESS_NONE
    try:
        options.emulator = os.fsencode(find_emulator())
    except FileNotFoundError:
        pass
    lib = runner()
    numbers = [n for n in (1, 2, 3) if os.path.exists(os.path.join(folder, "CH%d.bdf.csv" % n))] or [1]
    message = ctypes.create_string_buffer(_MESSAGE_SIZE)
    follower = _Follower(folder, numbers, time.time())
    for path in [os.path.join(folder, "CH%d.bdf.csv" % n) for n in numbers] + [os.path.join(folder, "events.log")]:
        follower._lines(path)  # what is there already is not new
    with _ProgressToStdout(progress):
        work = lambda: int(lib.kt5810run_resume(os.fsencode(folder), ctypes.byref(options), message, len(message)))
        status = _watched(work, follower, on_row, on_event)
    state, reason, where = _ended(status, message.value.decode("utf-8", "replace"), folder, ())
    if state == Status.INTERRUPTED and not keep_emulator:
        _end_emulator(where)
    _pass_on_sigterm()
    if len(numbers) == 1:
        return {numbers[0]: _result(state, reason, where, numbers[0], ())}
    return {n: _result(*_channel_end(where, n, state, reason), where, n, ()) for n in numbers}


def report(folder: str) -> str:
    """Rewrites the cycle summaries and the plots of every table in a run folder from its files, as
    `kt5810 report`, and returns what was written; RunError when it failed."""
    message = ctypes.create_string_buffer(_MESSAGE_SIZE)
    status = runner().kt5810run_report(os.fsencode(folder), message, len(message))
    text = message.value.decode("utf-8", "replace")
    if status != Status.OK:
        raise RunError(status, text, folder)
    return text


def read_bdf(path: str) -> Any:
    """A channel's table (CH<n>.bdf.csv): a pandas DataFrame when pandas is installed (Debian's
    python3-pandas), else a dict of column label to list of values. Columns are the table's labels
    ("Test Time / s", "Voltage / V", ...), numbers as floats, an empty cell NaN."""
    try:
        import pandas  # type: ignore[import]  # Debian's pandas has no type information
    except ImportError:
        pandas = None
    if pandas is not None:
        return pandas.read_csv(path)
    with open(path, newline="", encoding="utf-8") as f:
        rows = list(csv.reader(f))
    columns: Dict[str, List[float]] = {label: [] for label in rows[0]} if rows else {}
    for row in rows[1:]:
        for label, text in zip(rows[0], row):
            columns[label].append(float(text) if text else float("nan"))
    return columns
