"""kt5810-emulator from Python: a simulated instrument on a free port of this machine, for tests and CI."""
import ctypes
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
from typing import Any, Dict, List, Mapping, Optional

from .errors import ArgumentTypeError, Error

Section = Mapping[str, float]


class EmulatorError(Error, RuntimeError):
    """kt5810-emulator could not be started, or its control connection failed."""


class EmulatorNotFoundError(EmulatorError, FileNotFoundError):
    """No kt5810-emulator in any of the places the package looks; the message lists them."""


def _installed_bin(program: str) -> List[str]:
    # <prefix>/bin beside <prefix>/lib, the folder an installed package recorded for the driver.
    from ._library import installed_library_dir

    recorded = installed_library_dir()
    return [os.path.join(recorded, "..", "bin", program)] if recorded else []


def find_program(program: str, variable: Optional[str] = None) -> str:
    """A program of the stack (kt5810-emulator, kt5810-info): $`variable` if given and set, else on PATH,
    else beside the driver's folder (<tree>/bin for <tree>/lib, <prefix>/bin for <prefix>/lib:
    $KT5810_DRIVER's, else the folder the installed package recorded). EmulatorNotFoundError (a
    FileNotFoundError) lists the places tried."""
    chosen = os.environ.get(variable) if variable else None
    if chosen:
        return chosen
    on_path = shutil.which(program)
    if on_path:
        return on_path
    tried = ["$PATH"]
    driver = os.environ.get("KT5810_DRIVER")
    places = [os.path.join(os.path.dirname(os.path.abspath(driver)), "..", "bin", program)] if driver else []
    for beside in places + _installed_bin(program):
        if os.access(beside, os.X_OK):
            return os.path.normpath(beside)
        tried.append(os.path.normpath(beside))
    hint = "; set %s to its path" % variable if variable else ""
    raise EmulatorNotFoundError(0, "", "%s not found (looked in %s)%s" % (program, ", ".join(tried), hint))


def find_emulator() -> str:
    """$KT5810_EMULATOR, else kt5810-emulator on PATH, else the one beside the driver's folder (see
    find_program)."""
    return find_program("kt5810-emulator", "KT5810_EMULATOR")


def _number(value: Any) -> str:
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise ArgumentTypeError("emulator configuration values are numbers, not %r" % (value,))
    return repr(value) if isinstance(value, float) else str(value)


def config_text(sections: Mapping[str, Section]) -> str:
    """The configuration file for `sections`: `[section]` blocks of `key = number` lines."""
    lines: List[str] = []
    for section, keys in sections.items():
        lines.append("[%s]" % section)
        lines.extend("%s = %s" % (key, _number(value)) for key, value in keys.items())
        lines.append("")
    return "\n".join(lines)


class Emulator:
    """Starts kt5810-emulator on a free loopback port and stops it on close() or at the end of a `with`.

    pack: the pack of every channel, keys of the emulator's [pack] section (cells, capacity_ah, soc, r0,
    r1, c1, efficiency, heat_capacity, thermal_resistance). channels: {1: {...}} overrides one channel's
    pack. time_scale: simulated seconds per real second (0: only step() moves the clock). spec,
    battery_spec, ambient: the [spec], [battery_spec] keys and the ambient temperature (degrees Celsius).
    program: the emulator to run (default: find_emulator()).

    .resource is the VISA resource name to open; step(), the fault switches and the other settings go
    through a control connection of its own.
    """

    def __init__(self, pack: Optional[Section] = None, *, time_scale: float = 0, channels: Optional[
            Mapping[int, Section]] = None, spec: Optional[Section] = None, battery_spec: Optional[Section] = None,
                 ambient: Optional[float] = None, program: Optional[str] = None, timeout: float = 10.0):
        sections: Dict[str, Section] = {}
        if spec:
            sections["spec"] = spec
        if battery_spec:
            sections["battery_spec"] = battery_spec
        if ambient is not None:
            sections["ambient"] = {"temperature": ambient}
        if pack:
            sections["pack"] = pack
        for number, keys in (channels or {}).items():
            sections["channel%d" % number] = keys
        self._config: Optional[str] = None
        args = [program or find_emulator(), "--port", "0", "--time-scale", _number(time_scale)]
        if sections:
            handle, self._config = tempfile.mkstemp(prefix="kt5810-emulator-", suffix=".ini")
            with os.fdopen(handle, "w") as f:
                f.write(config_text(sections))
            args += ["--config", self._config]
        # Standard error goes to a file rather than a pipe, so that nothing it writes can ever block it.
        self._errors = tempfile.TemporaryFile(mode="w+")
        main = threading.current_thread() is threading.main_thread()
        self._process = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                         stderr=self._errors, text=True, preexec_fn=_end_with_parent if main else None)
        assert self._process.stdout is not None
        line = self._process.stdout.readline().strip()
        if not line.startswith("listening on "):
            self._process.wait(timeout)
            self._errors.seek(0)
            error = self._errors.read().strip()
            if self._process.stdout is not None:
                self._process.stdout.close()
            self._errors.close()
            self._remove_config()
            raise EmulatorError(0, "", "kt5810-emulator did not start (exit %s): %s" % (
                self._process.returncode, error or line))
        # It has read its configuration: the file goes now, so that nothing is left behind however this
        # process ends.
        self._remove_config()
        host, port = line[len("listening on "):].rsplit(":", 1)
        #: the address and port the emulator listens on
        self.host, self.port = host, int(port)
        #: the VISA resource name of the emulated instrument
        self.resource = "TCPIP0::%s::%d::SOCKET" % (self.host, self.port)
        self._lock = threading.Lock()
        try:
            self._control = socket.create_connection((self.host, self.port), timeout=timeout)
        except OSError:
            self.close()
            raise
        self._reader = self._control.makefile("rb")

    def __repr__(self) -> str:
        state = "running" if self._process.poll() is None else "stopped"
        return "<kt5810.Emulator %s (pid %d, %s)>" % (self.resource, self._process.pid, state)

    # ---- control connection -------------------------------------------------------------------------
    def write(self, line: str) -> None:
        """Sends one command line on the control connection (shared instrument, own connection)."""
        with self._lock:
            self._control.sendall(line.encode() + b"\n")

    def query(self, line: str) -> str:
        """Sends a query line and returns its reply without the line end."""
        with self._lock:
            self._control.sendall(line.encode() + b"\n")
            reply = self._reader.readline()
        if not reply.endswith(b"\n"):
            raise EmulatorError(0, "", "kt5810-emulator closed the control connection")
        return reply.decode().rstrip("\r\n")

    def step(self, seconds: float, instrument: Any = None) -> float:
        """Advances simulated time by `seconds` s at once (EMUL:STEP) and returns the simulated time, s.

        The step goes through the emulator's own control connection, so it first waits until the emulator
        has taken in what the sessions of this process sent it (Instrument.sync() of each session open on
        this emulator, or of `instrument` alone when given): a setting written just before always applies
        to the whole step. A session that fails to answer is passed over (its own next call raises)."""
        from .instrument import open_instruments

        if instrument is not None:
            instrument.sync()
        for session in open_instruments(self.resource) if instrument is None else []:
            try:
                session.sync()
            except Error:
                pass  # a session that lost its link has nothing in flight; its own next call says why
        return float(self.query("EMUL:STEP %s;:EMUL:TIME?" % _number(float(seconds))))

    @property
    def time(self) -> float:
        """Simulated seconds since the emulator started."""
        return float(self.query("EMUL:TIME?"))

    def set_load(self, channel: int, current: float) -> None:
        """External load on a channel's simulated battery, A (positive discharges)."""
        self.write("CHAN %d;:EMUL:LOAD %s" % (channel, _number(float(current))))

    def set_soc(self, channel: int, percent: float) -> None:
        """State of charge of a channel's pack, % (charge/discharge mode)."""
        self.write("CHAN %d;:EMUL:PACK:SOC %s" % (channel, _number(float(percent))))

    def set_ambient(self, celsius: float) -> None:
        """Ambient temperature, degrees Celsius."""
        self.write("EMUL:AMB %s" % _number(float(celsius)))

    # ---- fault switches: each hits the next reply on any connection ----------------------------------
    def delay_next_reply(self, milliseconds: int) -> None:
        """Delays the next reply by `milliseconds` ms (0 to 60000)."""
        self.write("EMUL:FAUL:DEL %d" % milliseconds)

    def drop_next_reply(self) -> None:
        """Never answers the next query."""
        self.write("EMUL:FAUL:DROP")

    def hang_next_reply(self) -> None:
        """Never answers the next query; over VXI-11 its read waits past its I/O timeout until the client
        aborts or clears it."""
        self.write("EMUL:FAUL:HANG")

    def close_on_next_reply(self) -> None:
        """Closes the connection instead of sending the next reply."""
        self.write("EMUL:FAUL:CLOS")

    def truncate_next_reply(self) -> None:
        """Answers the next query with the first half of its line and no line end."""
        self.write("EMUL:FAUL:TRUN")

    def garble_next_reply(self) -> None:
        """Answers the next query with its digits, '.' and '-' turned into '#', ',' and ';' into '~'."""
        self.write("EMUL:FAUL:GARB")

    def clear_fault(self) -> None:
        """Disarms a pending fault."""
        self.write("EMUL:FAUL:CLE")

    @property
    def fault(self) -> str:
        """The armed fault: NONE, DELAY, DROP, CLOSE, TRUNCATE or GARBLE."""
        return self.query("EMUL:FAUL?")

    def set_event_status(self, bits: int) -> None:
        """ORs bits (0 to 255) into the instrument's event status register, as an instrument error would."""
        self.write("EMUL:ESR %d" % bits)

    # ---- lifetime -----------------------------------------------------------------------------------
    def close(self) -> None:
        """Stops the emulator and removes its configuration file."""
        if self._process.poll() is None:
            try:
                self._reader.close()
                self._control.close()
            except (AttributeError, OSError):
                pass
            self._process.terminate()
            try:
                self._process.wait(10)
            except subprocess.TimeoutExpired:
                self._process.kill()
                self._process.wait()
        if self._process.stdout is not None:
            self._process.stdout.close()
        self._errors.close()
        self._remove_config()

    def _remove_config(self) -> None:
        if self._config:
            os.unlink(self._config)
            self._config = None

    def __enter__(self) -> "Emulator":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()


def _end_with_parent() -> None:
    # In the child, before the emulator starts: the kernel sends it SIGTERM when the thread that started it
    # ends (so only the main thread asks: its end is the process's), however it ends, SIGKILL included.
    try:
        ctypes.CDLL(None, use_errno=True).prctl(1, int(signal.SIGTERM), 0, 0, 0)  # PR_SET_PDEATHSIG
    except (OSError, AttributeError):
        pass
