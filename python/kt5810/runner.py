"""Battery test profiles from Python: checked and run by the profile runner's C interface (libkt5810run),
the library the `kt5810` program is built on, so a run from here writes the same files and ends with the
same statuses as `kt5810 run`."""
import ctypes
import enum
import os
import re
from dataclasses import dataclass
from typing import List, Optional, Tuple

from ._library import _installed_folders, load_library, loaded_once
from .emulator import find_emulator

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
FUNCTIONS = [
    ("kt5810run_profile_load", "int", ["const char*", "kt5810run_profile**"]),
    ("kt5810run_profile_free", "void", ["kt5810run_profile*"]),
    ("kt5810run_profile_error", "const char*", ["const kt5810run_profile*"]),
    ("kt5810run_profile_warning_count", "int", ["const kt5810run_profile*"]),
    ("kt5810run_profile_warning", "const char*", ["const kt5810run_profile*", "int"]),
    ("kt5810run_run", "int", ["const kt5810run_profile*", "const kt5810run_options*", "char*", "size_t"]),
    ("kt5810run_step_calls", "int", ["const char*", "const char**", "const char**", "const char**", "int*"]),
]
# The fields of kt5810run_options, in the header's order.
OPTION_FIELDS = [("target", "int"), ("resource", "const char*"), ("channel", "int"), ("outDir", "const char*"),
                 ("emulator", "const char*"), ("progress", "int"), ("reconnectWithin", "double"),
                 ("force", "int")]


class Options(ctypes.Structure):
    """kt5810run_options."""

    _fields_ = [(name, ctypes.c_char_p if c_type == "const char*" else
                 ctypes.c_double if c_type == "double" else ctypes.c_int) for name, c_type in OPTION_FIELDS]


_C_TYPES = {"int": ctypes.c_int, "void": None, "const char*": ctypes.c_char_p, "char*": ctypes.c_char_p,
            "size_t": ctypes.c_size_t, "const kt5810run_options*": ctypes.POINTER(Options),
            "const char**": ctypes.POINTER(ctypes.c_char_p), "int*": ctypes.POINTER(ctypes.c_int)}


def ctype_of(c_type: str):
    """The ctypes type for a type of the runner's header; the profile handle is an opaque pointer."""
    if "kt5810run_profile" in c_type:
        return ctypes.POINTER(ctypes.c_void_p) if c_type.endswith("**") else ctypes.c_void_p
    return _C_TYPES[c_type]


class RunnerNotFoundError(OSError):
    """The profile runner's library could not be loaded from any of the places the package looks."""


class ProfileError(ValueError):
    """The runner refused a profile. The message is the runner's own, `FILE:LINE: expected ...`;
    `.warnings` are the profile's warnings."""

    def __init__(self, message: str, warnings: Optional[List[str]] = None):
        super().__init__(message)
        self.status = Status.PROFILE_INVALID
        self.warnings = list(warnings or [])


class RunError(Exception):
    """A run failed (Status.ERROR or Status.USAGE): `.status`, `.reason` (the runner's message) and
    `.folder` (the run's folder, None when the run did not get as far as making it)."""

    def __init__(self, status: int, reason: str, folder: Optional[str]):
        super().__init__("%s: %s" % (Status(status).name, reason) if reason else Status(status).name)
        self.status = Status(status)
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
        function = getattr(lib, name)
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


def step_calls(source_type: str) -> StepCalls:
    """The runner library's row for a source type ("CCC", "CVC", ...); ValueError for another name."""
    texts = [ctypes.c_char_p() for _ in range(3)]
    required = ctypes.c_int(0)
    status = runner().kt5810run_step_calls(source_type.encode(), *[ctypes.byref(t) for t in texts],
                                           ctypes.byref(required))
    if status != Status.OK:
        raise ValueError("no step of source type %r" % source_type)
    level, condition, limit = (t.value.decode() for t in texts)
    return StepCalls(level, condition, limit, required.value == 1)


class _Profile:
    """A loaded profile: the runner's handle, freed on leaving the `with`."""

    def __init__(self, lib: ctypes.CDLL, path):
        self.lib = lib
        self.handle = ctypes.c_void_p()
        self.status = lib.kt5810run_profile_load(os.fsencode(path), ctypes.byref(self.handle))
        if not self.handle:
            raise MemoryError("the profile runner could not load %s" % os.fsdecode(path))

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.lib.kt5810run_profile_free(self.handle)

    def warnings(self) -> List[str]:
        count = self.lib.kt5810run_profile_warning_count(self.handle)
        return [self.lib.kt5810run_profile_warning(self.handle, i).decode("utf-8", "replace") for i in range(count)]

    def raise_if_refused(self) -> None:
        if self.status != Status.OK:
            error = self.lib.kt5810run_profile_error(self.handle).decode("utf-8", "replace")
            raise ProfileError(error, self.warnings())


def check(profile) -> List[str]:
    """Checks a profile file (TOML) as `kt5810 check` does. Returns its warnings
    (`FILE:LINE: warning: ...`); raises ProfileError with the runner's `FILE:LINE: expected ...` when the
    profile is refused."""
    with _Profile(runner(), profile) as loaded:
        loaded.raise_if_refused()
        return loaded.warnings()


@dataclass(frozen=True)
class RunResult:
    """How a run ended and where its files are. `status` is Status.OK (the test ran to its end),
    Status.LIMIT (a limit or a protection ended it) or Status.INTERRUPTED; `reason` is the runner's text
    of the end; `folder` the run's folder; `table` (CH<n>.bdf.csv, one row per sample), `metadata`
    (CH<n>.bdf.metadata.json, the Battery Data Format's metadata of the table), `cycles` (CH<n>.cycles.csv),
    `plot` (CH<n>.svg), `events` (events.log) and `record` (CH<n>.run.json, the run record: profile,
    instrument, versions, end) are paths in it; `warnings` are the profile's."""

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


_FILES_IN = re.compile(r"^(.*) \(files in (.*)\)$", re.S)
_MESSAGE_SIZE = 4096


def run(profile, *, resource: Optional[str] = None, emulate: bool = False, simulate: bool = False,
        channel: int = 1, out: Optional[str] = None, progress: bool = False,
        reconnect_within: float = 0.0) -> RunResult:
    """Runs a profile file (TOML) on one channel and returns when the test has ended, as `kt5810 run`.

    Exactly one target: `resource` (a live instrument's VISA resource, in real time), `emulate=True` (a
    kt5810-emulator started for the run, its clock moved by the run) or `simulate=True` (the driver's
    simulation). `channel` 1 to 3; `out` the folder of the run's files (default
    runs/<start time>-<test name> in the current folder); `progress` prints the runner's progress lines;
    `reconnect_within` s a lost link is tried again (0: the runner's 60 s).

    Raises ProfileError for a refused profile, RunError when the run failed (Status.ERROR, Status.USAGE);
    a test ended by a limit or a stop request is a result, with its status."""
    if (resource is not None) + bool(emulate) + bool(simulate) != 1:
        raise ValueError("give exactly one of resource=..., emulate=True and simulate=True")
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
    lib = runner()
    with _Profile(lib, profile) as loaded:
        loaded.raise_if_refused()
        warnings = tuple(loaded.warnings())
        message = ctypes.create_string_buffer(_MESSAGE_SIZE)
        status = lib.kt5810run_run(loaded.handle, ctypes.byref(options), message, len(message))
    text = message.value.decode("utf-8", "replace")
    found = _FILES_IN.match(text)
    reason, folder = (found.group(1), found.group(2)) if found else (text, os.fsdecode(out) if out else None)
    if status == Status.PROFILE_INVALID:
        raise ProfileError(reason, list(warnings))
    if status not in (Status.OK, Status.LIMIT, Status.INTERRUPTED) or folder is None:
        raise RunError(status, reason, folder)
    name = "CH%d" % channel
    return RunResult(Status(status), reason, folder, channel, os.path.join(folder, name + ".bdf.csv"),
                     os.path.join(folder, name + ".bdf.metadata.json"), os.path.join(folder, name + ".cycles.csv"),
                     os.path.join(folder, name + ".svg"), os.path.join(folder, "events.log"), warnings,
                     os.path.join(folder, name + ".run.json"))
