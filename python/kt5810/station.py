"""A station (`kt5810 serve`) from Python, over its HTTP API (/api/v1) with the standard library alone: its
instruments and channels, tests started, paused, continued and stopped, their rows and files, and the
station's event stream as typed events.

    station = kt5810.Station(data="/var/lib/kt5810")     # its address and token files
    test = station.start("CH1", "charge.toml")
    for event in station.events():
        if isinstance(event, kt5810.RowEvent):
            print(event.voltage)

Every call opens a connection of its own, so one Station serves several threads."""
import http.client
import json
import os
import shutil
import socket
import ssl
import time
import urllib.parse
from dataclasses import dataclass, field
from typing import Any, Dict, Iterator, List, Mapping, Optional, Tuple, Union

from .errors import ArgumentTypeError, Error, UsageError
from .instrument import channel_number
from .runner import Profile, ProfileError, profile_text

#: how long an event stream may stay silent before it counts as lost: the station sends a keepalive
#: comment every 15 s
STREAM_TIMEOUT = 25.0

_API = "/api/v1"


class StationError(Error):
    """The station refused a request or could not be asked. `.http_status` is the HTTP status of its answer
    (0 when none came) and `.body` the answer's JSON; the message is the station's "error" text as is."""

    def __init__(self, message: str, http_status: int = 0, body: Optional[Dict[str, Any]] = None):
        super().__init__(0, "", message)
        self.http_status = http_status
        self.body: Dict[str, Any] = body if body is not None else {}


class StationUnreachableError(StationError, ConnectionError):
    """No station answers at the address (nothing listening, no such host, a TLS failure, no answer in
    time)."""


class TokenError(StationError, PermissionError):
    """The station refused the token (401): the message names where the token came from, never the token."""


class NotFoundError(StationError, LookupError):
    """No such instrument, channel, test or file (404)."""


class ConflictError(StationError):
    """The channel's state does not allow the request (409): a start on a busy channel, a continue on a
    running one."""


def default_data_folder() -> str:
    """The service's default data folder: /var/lib/kt5810 as root, else $XDG_DATA_HOME/kt5810 or
    ~/.local/share/kt5810."""
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        return "/var/lib/kt5810"
    base = os.environ.get("XDG_DATA_HOME") or os.path.join(os.path.expanduser("~"), ".local", "share")
    return os.path.join(base, "kt5810")


def _read_text(path: str, what: str) -> str:
    try:
        with open(path, encoding="utf-8") as f:
            return f.read().strip()
    except OSError as error:
        raise StationUnreachableError("%s: %s: %s" % (path, error.strerror or error, what)) from None


@dataclass(frozen=True)
class RowEvent:
    """A row of a test's table ("row" event); the values are the table's, in SI units."""

    id: int
    instrument: str
    channel: int
    test: int
    row: int
    test_time: float
    step: int
    cycle: int
    voltage: float
    current: float
    power: float
    capacity: float
    energy: float
    temperature_max: Optional[float]


@dataclass(frozen=True)
class ChannelEvent:
    """A channel changed its state, test or step ("channel" event); `.data` is the whole channel object."""

    id: int
    instrument: str
    channel: int
    state: str
    test: Optional[int]
    data: Dict[str, Any] = field(repr=False)


@dataclass(frozen=True)
class LogEvent:
    """A line of a test's event log ("event" event): `.time` its test time in seconds."""

    id: int
    instrument: str
    channel: int
    test: int
    time: float
    text: str


@dataclass(frozen=True)
class TestEvent:
    """A test was created or ended ("test" event); `.data` is the whole test object."""

    id: int
    test: int
    instrument: str
    channel: int
    state: str
    status: Optional[str]
    data: Dict[str, Any] = field(repr=False)


@dataclass(frozen=True)
class GapEvent:
    """The station no longer holds the events after the id asked: events go on at `.first_held`, and what
    came before is read with rows() instead. `.id` is the last id seen before the gap."""

    id: int
    first_held: int


#: a test: its id, or the test object as the station gives it
TestRef = Union[int, Mapping[str, Any]]

#: one event of Station.events()
StationEvent = Union[RowEvent, ChannelEvent, LogEvent, TestEvent, GapEvent]


def _number(value: Any) -> float:
    return float(value) if value is not None else float("nan")


def _event_of(event_id: int, kind: str, data: Dict[str, Any]) -> Optional[StationEvent]:
    """The typed event of a frame; None for a type this package does not know (a newer station's)."""
    if kind == "row":
        temperature = data.get("temperature_max")
        return RowEvent(event_id, data["instrument"], int(data["channel"]), int(data["test"]), int(data["row"]),
                        _number(data["test_time"]), int(data["step"]), int(data["cycle"]), _number(data["voltage"]),
                        _number(data["current"]), _number(data["power"]), _number(data["capacity"]),
                        _number(data["energy"]), None if temperature is None else float(temperature))
    if kind == "channel":
        test = data.get("test")
        return ChannelEvent(event_id, data["instrument"], int(data["channel"]), data["state"],
                            None if test is None else int(test), data)
    if kind == "event":
        return LogEvent(event_id, data["instrument"], int(data["channel"]), int(data["test"]),
                        _number(data["time"]), data["text"])
    if kind == "test":
        return TestEvent(event_id, int(data["id"]), data["instrument"], int(data["channel"]), data["state"],
                         data.get("status"), data)
    if kind == "gap":
        return GapEvent(event_id, int(data["first_held"]))
    return None


@dataclass(frozen=True)
class Rows:
    """Rows of a test's table: `.columns` its labels ("Test Time / s", "Voltage / V", ...), `.rows` the
    values row by row, `.next` the last row number read (give it as since= to read on)."""

    columns: List[str]
    rows: List[List[float]]
    next: int

    def as_dict(self) -> Dict[str, List[float]]:
        """Column label to its values."""
        return {label: [row[i] for row in self.rows] for i, label in enumerate(self.columns)}


def _profile_of(profile: Profile, name: Optional[str], sections: Mapping[str, Any]) -> Tuple[str, str]:
    """(TOML text, file name) of a profile as kt5810.run takes it: a path, a TOML text or a list of steps."""
    if isinstance(profile, (list, tuple)):
        return profile_text(profile, **sections), name or "steps.toml"
    if isinstance(profile, str) and "\n" in profile:
        return profile, name or "profile.toml"
    if isinstance(profile, (str, os.PathLike)):
        path = os.fspath(profile)
        try:
            with open(path, encoding="utf-8") as f:
                return f.read(), name or os.path.basename(path)
        except OSError as error:
            raise UsageError("profile %s: %s" % (path, error.strerror or error)) from None
    raise ArgumentTypeError("profile: expected a path, a TOML text or a list of steps, got %s"
                            % type(profile).__name__)


class Station:
    """A station's HTTP API. Where it is: `url` (http://HOST:PORT or https://...) and `token` (the text) or
    `token_file`; or `data`, the station's data folder, whose `address` and `token` files the service
    writes (the default: the service's own default folder). `timeout` bounds each request in seconds;
    `cafile` is the certificate authority of a station's TLS certificate (default: the system's).

    Errors: TokenError (401), NotFoundError (404), ConflictError (409), ProfileError with `.check` (422),
    StationError otherwise, StationUnreachableError (a ConnectionError) when no station answers."""

    def __init__(self, url: Optional[str] = None, token: Optional[str] = None, *, data: Optional[str] = None,
                 token_file: Optional[str] = None, timeout: float = 15.0, cafile: Optional[str] = None):
        for label, value in (("url", url), ("token", token), ("data", data), ("token_file", token_file),
                             ("cafile", cafile)):
            if value is not None and not isinstance(value, str):
                raise ArgumentTypeError("%s: expected a str, got %r" % (label, value))
        if isinstance(timeout, bool) or not isinstance(timeout, (int, float)) or not timeout > 0:
            raise ArgumentTypeError("timeout: expected a number of seconds above 0, got %r" % (timeout,))
        folder = data if data is not None else default_data_folder()
        if url is None:
            url = _read_text(os.path.join(folder, "address"), "no station has run with this data folder "
                             "(kt5810 serve --data %s), or give url= and token=" % folder)
        if token is None:
            token_file = token_file or os.path.join(folder, "token")
            token = _read_text(token_file, "the station's token cannot be read")
            if not token:
                raise UsageError("%s: empty, not a station's token" % token_file)
            self._token_source = "the token of " + token_file
        elif not token:
            raise UsageError("token: empty, not a station's token")
        else:
            self._token_source = "the token given"
        parts = urllib.parse.urlsplit(url.rstrip("/"))
        if parts.scheme not in ("http", "https") or not parts.hostname:
            raise UsageError("the station's address must start with http:// or https://, found %r" % url)
        self.url = url.rstrip("/")
        self.timeout = timeout
        self._token = token
        self._parts = parts
        self._tls = ssl.create_default_context(cafile=cafile) if parts.scheme == "https" else None
        self._only_instrument: Optional[str] = None

    def __repr__(self) -> str:
        return "kt5810.Station(%r)" % self.url

    # ---- the requests ----------------------------------------------------------------------------------

    def _connect(self, timeout: float) -> http.client.HTTPConnection:
        host, port = self._parts.hostname or "", self._parts.port
        if self._tls is not None:
            return http.client.HTTPSConnection(host, port, timeout=timeout, context=self._tls)
        return http.client.HTTPConnection(host, port, timeout=timeout)

    def _unreachable(self, error: BaseException) -> StationUnreachableError:
        if isinstance(error, socket.timeout):
            return StationUnreachableError("the station at %s did not answer within %g s" % (self.url, self.timeout))
        return StationUnreachableError("no station answers at %s: is kt5810 serve running? (%s)" % (self.url, error))

    def _open(self, method: str, path: str, body: Optional[Dict[str, Any]] = None,
              headers: Optional[Dict[str, str]] = None,
              timeout: Optional[float] = None) -> Tuple[http.client.HTTPConnection, http.client.HTTPResponse]:
        """Sends a request; the connection and its answer's head, or the error its status means."""
        connection = self._connect(self.timeout if timeout is None else timeout)
        sent = {"Authorization": "Bearer " + self._token, "Accept": "application/json"}
        sent.update(headers or {})
        payload = None
        if body is not None:
            payload = json.dumps(body).encode("utf-8")
            sent["Content-Type"] = "application/json"
        try:
            connection.request(method, self._parts.path + _API + path, body=payload, headers=sent)
            response = connection.getresponse()
        except (OSError, http.client.HTTPException) as error:
            connection.close()
            raise self._unreachable(error) from None
        if response.status >= 300:
            try:
                raise self._refusal(response.status, response.read())
            finally:
                connection.close()
        return connection, response

    def _refusal(self, status: int, raw: bytes) -> Error:
        try:
            body = json.loads(raw.decode("utf-8"))
        except ValueError:
            body = None
        if not isinstance(body, dict):
            body = {}
        text = body.get("error")
        message = text if isinstance(text, str) else "the station at %s answered %d" % (self.url, status)
        if status == 401:
            return TokenError("the station at %s refused %s (%s)" % (self.url, self._token_source, message),
                              status, body)
        if status == 404:
            return NotFoundError(message, status, body)
        if status == 409:
            return ConflictError(message, status, body)
        if status == 422 and isinstance(body.get("check"), dict):
            check = body["check"]
            refused = ProfileError(message, [str(w) for w in check.get("warnings", [])])
            refused.check = check
            return refused
        return StationError(message, status, body)

    def _call(self, method: str, path: str, body: Optional[Dict[str, Any]] = None) -> Any:
        connection, response = self._open(method, path, body)
        try:
            raw = response.read()
        except (OSError, http.client.HTTPException) as error:
            raise self._unreachable(error) from None
        finally:
            connection.close()
        try:
            return json.loads(raw.decode("utf-8"))
        except ValueError:
            raise StationError("the station at %s answered %s %s with no JSON" % (self.url, method, path),
                               response.status) from None

    def _channel_path(self, channel: Union[int, str], instrument: Optional[str]) -> str:
        number = channel_number(channel)
        if instrument is None:
            instrument = self._only_instrument or self._the_only_instrument()
        return "/instruments/%s/channels/%d" % (urllib.parse.quote(instrument, safe=""), number)

    def _the_only_instrument(self) -> str:
        names = [str(i["name"]) for i in self.instruments()]
        if len(names) != 1:
            raise UsageError("the station has %s: name one with instrument=" % (
                "no instrument" if not names else "the instruments " + ", ".join(names)))
        self._only_instrument = names[0]
        return names[0]

    # ---- the API -----------------------------------------------------------------------------------------

    def station(self) -> Dict[str, Any]:
        """The station: {"version", "data", "started", "instruments": [...]}."""
        result: Dict[str, Any] = self._call("GET", "/station")
        return result

    def instruments(self) -> List[Dict[str, Any]]:
        """The instruments: {"name", "resource", "emulate", "time_scale", "identity", "connected", "error",
        "channels"} each."""
        result: List[Dict[str, Any]] = self._call("GET", "/instruments")
        return result

    def channels(self) -> List[Dict[str, Any]]:
        """Every channel of every instrument: {"instrument", "channel", "name", "state", "test", "step",
        "last_row", "progress", "ended", "queue", ...} each."""
        result: List[Dict[str, Any]] = self._call("GET", "/channels")
        return result

    def channel(self, channel: Union[int, str], instrument: Optional[str] = None) -> Dict[str, Any]:
        """One channel ("CH1" to "CH3" or 1 to 3) of an instrument (by default the station's only one)."""
        result: Dict[str, Any] = self._call("GET", self._channel_path(channel, instrument))
        return result

    def check(self, profile: Profile, *, name: Optional[str] = None, **sections: Any) -> Dict[str, Any]:
        """The station's check of a profile (a path, a TOML text or a list of steps with cell=, limits=,
        record= as kt5810.run takes them): {"valid", "error", "warnings", "steps", "estimate"}, valid or
        not."""
        text, file_name = _profile_of(profile, name, sections)
        result: Dict[str, Any] = self._call("POST", "/check", {"profile": text, "name": file_name})
        return result

    def start(self, channel: Union[int, str], profile: Profile, instrument: Optional[str] = None,
              queue: bool = False, *, name: Optional[str] = None, **sections: Any) -> Dict[str, Any]:
        """Starts a test (or queues it behind the channel's test with queue=True) and returns the test
        object. A refused profile raises ProfileError with the station's text and `.check`; a busy channel
        ConflictError."""
        if not isinstance(queue, bool):
            raise ArgumentTypeError("queue: expected True or False, got %r" % (queue,))
        text, file_name = _profile_of(profile, name, sections)
        result = self._call("POST", self._channel_path(channel, instrument) + "/start",
                            {"profile": text, "name": file_name, "queue": queue})
        test: Dict[str, Any] = result["test"]
        return test

    def _control(self, verb: str, channel: Union[int, str], instrument: Optional[str]) -> Dict[str, Any]:
        result = self._call("POST", self._channel_path(channel, instrument) + "/" + verb, {})
        answer: Dict[str, Any] = result["channel"]
        return answer

    def pause(self, channel: Union[int, str], instrument: Optional[str] = None) -> Dict[str, Any]:
        """Pauses the channel's test; the channel as it is then."""
        return self._control("pause", channel, instrument)

    def continue_(self, channel: Union[int, str], instrument: Optional[str] = None) -> Dict[str, Any]:
        """Continues the channel's paused test; the channel as it is then."""
        return self._control("continue", channel, instrument)

    resume = continue_

    def stop(self, channel: Union[int, str], instrument: Optional[str] = None) -> Dict[str, Any]:
        """Stops the channel's test for good (ended "stopped"); the channel as it is then."""
        return self._control("stop", channel, instrument)

    def tests(self) -> List[Dict[str, Any]]:
        """Every test, newest first."""
        result: List[Dict[str, Any]] = self._call("GET", "/tests")
        return result

    def test(self, test: TestRef) -> Dict[str, Any]:
        """One test, with its "profile" text and its "files" ([{"name", "size"}])."""
        result: Dict[str, Any] = self._call("GET", "/tests/%d" % _test_id(test))
        return result

    def rows(self, test: TestRef, since: int = 0, *, frame: bool = False) -> Any:
        """The rows of a test's table after row number `since`, every one the station has now (read a page
        at a time): Rows, or a pandas DataFrame of them with frame=True (Debian's python3-pandas)."""
        if isinstance(since, bool) or not isinstance(since, int) or since < 0:
            raise ArgumentTypeError("since: expected a row number 0 or above, got %r" % (since,))
        columns: List[str] = []
        rows: List[List[float]] = []
        after = since
        while True:
            page = self._call("GET", "/tests/%d/rows?since=%d&limit=%d" % (_test_id(test), after, _ROWS_PER_PAGE))
            columns = list(page["columns"])
            got = [[_number(v) for v in row] for row in page["rows"]]
            rows += got
            after = int(page["next"])
            if len(got) < _ROWS_PER_PAGE:
                break
        result = Rows(columns, rows, after)
        if not frame:
            return result
        try:
            import pandas  # type: ignore[import]  # Debian's pandas has no type information
        except ImportError:
            raise UsageError("rows(frame=True) needs pandas (Debian's python3-pandas)") from None
        return pandas.DataFrame(rows, columns=columns)

    def download(self, test: TestRef, name: str, dest: Union[str, "os.PathLike[str]"]) -> str:
        """Writes a file of the test's folder (by its bare name, "CH1.bdf.csv") to dest (a file, or a folder
        to put it in) and returns the path written."""
        if not isinstance(name, str) or not name:
            raise ArgumentTypeError("name: expected a file name of the test's folder, got %r" % (name,))
        path = os.fspath(dest)
        if os.path.isdir(path):
            path = os.path.join(path, os.path.basename(name))
        connection, response = self._open("GET", "/tests/%d/files/%s" % (_test_id(test),
                                                                         urllib.parse.quote(name, safe="")))
        part = path + ".part"
        try:
            with open(part, "wb") as out:
                shutil.copyfileobj(response, out)
            os.replace(part, path)
        except (http.client.HTTPException, socket.timeout, ConnectionError) as error:
            raise self._unreachable(error) from None
        finally:
            connection.close()
            if os.path.exists(part):
                os.remove(part)
        return path

    def events(self, last_event_id: Optional[int] = None, *, reconnect: float = 30.0) -> Iterator[StationEvent]:
        """The station's events as they come: RowEvent, ChannelEvent, LogEvent, TestEvent and GapEvent. From
        what happens after this call on, or after `last_event_id` (the station gives a GapEvent when it no
        longer holds them). A stream that breaks is taken up again after the last id seen, trying for up to
        `reconnect` seconds before StationUnreachableError (0: not at all). Leave the loop, or close() the
        iterator, to end it."""
        if last_event_id is not None and (isinstance(last_event_id, bool) or not isinstance(last_event_id, int)
                                          or last_event_id < 0):
            raise ArgumentTypeError("last_event_id: expected an event id 0 or above, got %r" % (last_event_id,))
        # The first connection now, so that the events of what is done next are in the stream, and a wrong
        # token or no station is raised here.
        return self._stream(self._open_stream(last_event_id), last_event_id, reconnect)

    def _open_stream(self, last: Optional[int]) -> Tuple[http.client.HTTPConnection, http.client.HTTPResponse]:
        headers = {"Accept": "text/event-stream"}
        if last is not None:
            headers["Last-Event-ID"] = str(last)
        return self._open("GET", "/events", headers=headers, timeout=STREAM_TIMEOUT)

    def _stream(self, opened: Tuple[http.client.HTTPConnection, http.client.HTTPResponse], last: Optional[int],
                reconnect: float) -> Iterator[StationEvent]:
        while True:
            connection, response = opened
            try:
                for event_id, kind, data in _frames(response):
                    if event_id is not None:
                        last = event_id
                    try:
                        event = _event_of(last or 0, kind, data)
                    except (KeyError, TypeError, ValueError):
                        raise StationError("the station at %s sent a %s event without its fields: %s"
                                           % (self.url, kind, json.dumps(data))) from None
                    if event is not None:
                        yield event
            except (OSError, http.client.HTTPException):
                pass
            finally:
                connection.close()
            if reconnect <= 0:
                raise StationUnreachableError("the event stream of the station at %s ended" % self.url)
            lost = time.monotonic()
            while True:
                try:
                    opened = self._open_stream(last)
                    break
                except StationUnreachableError:
                    if time.monotonic() - lost > reconnect:
                        raise
                    time.sleep(0.5)


_ROWS_PER_PAGE = 10000


def _test_id(test: Any) -> int:
    if isinstance(test, Mapping):
        test = test.get("id")
    if isinstance(test, bool) or not isinstance(test, int):
        raise ArgumentTypeError("test: expected a test's id (an int) or the test object, got %r" % (test,))
    return test


def _frames(response: http.client.HTTPResponse) -> Iterator[Tuple[Optional[int], str, Dict[str, Any]]]:
    """(id, type, data) of each frame of an event stream: "id:", "event:" and "data:" lines, a blank line
    ends a frame, a line starting with ':' is a comment."""
    event_id: Optional[int] = None
    kind = ""
    data: List[str] = []
    for raw in response:
        line = raw.decode("utf-8", "replace").rstrip("\r\n")
        if not line:
            if data:
                try:
                    parsed = json.loads("\n".join(data))
                except ValueError:
                    parsed = None
                if isinstance(parsed, dict):
                    yield event_id, kind or "message", parsed
            event_id, kind, data = None, "", []
            continue
        if line.startswith(":"):
            continue
        name, _, value = line.partition(":")
        value = value[1:] if value.startswith(" ") else value
        if name == "id" and value.isdigit():
            event_id = int(value)
        elif name == "event":
            kind = value
        elif name == "data":
            data.append(value)
