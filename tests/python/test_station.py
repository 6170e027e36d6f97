"""kt5810.Station against a real `kt5810-station serve` on 127.0.0.1 with an emulated instrument whose clock
runs ten times faster: a test on CH1 seen through events() and rows(), pause, continue and stop, a refused
profile, a wrong token, no station, and the event stream resumed after an id and across a restart."""
import os
import signal
import socket
import subprocess
import sys
import time

import pytest

import kt5810

# A row every simulated second, ten a real second.
LONG = """[test]
name = "Long charge"
[cell]
capacity = 5.0
soc = 30
[limits]
voltage_max = 4.3
voltage_min = 2.5
current_max = 10
[record]
every = "1 s"
[[step]]
do = "Charge at 0.5 A for 10 hours"
"""
REFUSED = "[test]\nname = \"x\"\n[[step]]\ndo = \"Charge at banana\"\n"
REFUSAL = "profile.toml:4: expected a current or power (<x> A|mA|C|W|mW, C/<n>), found 'banana'"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Service:
    """kt5810-station serve on a data folder of its own, started again as often as asked."""

    def __init__(self, folder, tls=""):
        self.folder = str(folder)
        self.data = os.path.join(self.folder, "data")
        self.listen = "127.0.0.1:%d" % free_port()
        self.config = os.path.join(self.folder, "station.toml")
        with open(self.config, "w", encoding="utf-8") as f:
            f.write('[station]\nlisten = "%s"\ndata = "%s"\n%s[[instrument]]\nname = "emu"\nemulate = true\n'
                    'time_scale = 10\n' % (self.listen, self.data, tls))
        self.url = ("https://" if tls else "http://") + self.listen
        self.process = None

    def start(self, **options):
        program = os.path.join(os.path.dirname(os.environ["KT5810_EMULATOR"]), "kt5810-station")
        self.process = subprocess.Popen([program, "serve", "--config", self.config], stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            try:
                kt5810.Station(data=self.data, timeout=2, **options).channels()
                return kt5810.Station(data=self.data, **options)
            except kt5810.StationUnreachableError:
                time.sleep(0.1)
        raise AssertionError("the station did not start at " + self.url)

    def stop(self, how=signal.SIGTERM):
        self.process.send_signal(how)
        return self.process.wait(timeout=60)


@pytest.fixture(scope="module")
def service(tmp_path_factory):
    service = Service(tmp_path_factory.mktemp("station"))
    service.start()
    yield service
    if service.stop() != 0:
        raise AssertionError("the station ended with a failure")


@pytest.fixture
def station(service):
    return kt5810.Station(data=service.data)


def events_until(stream, done, seconds=20):
    """The events of the stream until done(seen) holds."""
    seen = []
    deadline = time.monotonic() + seconds
    for event in stream:
        seen.append(event)
        if done(seen):
            return seen
        assert time.monotonic() < deadline, seen
    raise AssertionError(seen)


def rows_of(events, test):
    return [e for e in events if isinstance(e, kt5810.RowEvent) and e.test == test]


def test_a_test_on_ch1_comes_through_events_and_rows_and_pauses_continues_and_stops(station):
    stream = station.events()
    test = station.start("CH1", LONG, name="long.toml")
    assert (test["channel"], test["instrument"], test["name"], test["profile_name"], test["state"]) == (
        1, "emu", "Long charge", "long.toml", "running")
    seen = events_until(stream, lambda seen: len(rows_of(seen, test["id"])) >= 3)
    rows = rows_of(seen, test["id"])
    assert [r.row for r in rows] == [1, 2, 3]
    assert (rows[0].instrument, rows[0].channel, rows[0].step, rows[0].cycle, rows[0].current) == ("emu", 1, 1, 1, 0.5)
    created = [e for e in seen if isinstance(e, kt5810.TestEvent)][0]
    assert (created.test, created.state, created.status) == (test["id"], "running", None)
    assert "step 1 (1) start: Charge at 0.5 A for 10 hours" in [e.text for e in seen if isinstance(e, kt5810.LogEvent)]

    table = station.rows(test["id"])
    assert table.columns[:4] == ["Test Time / s", "Unix Time / s", "Voltage / V", "Current / A"]
    assert len(table.rows) >= 3 and table.next == len(table.rows)
    voltages = table.as_dict()["Voltage / V"]
    assert voltages[:3] == [r.voltage for r in rows]
    later = station.rows(test, since=2)
    assert later.rows == table.rows[2:later.next] and later.rows[0] == table.rows[2]

    assert station.pause(1)["state"] == "paused"
    with pytest.raises(kt5810.ConflictError) as caught:
        station.pause("ch1")
    assert (str(caught.value), caught.value.http_status) == (
        "CH1 of emu is paused: only a running test can be paused", 409)
    assert station.resume("CH1")["state"] == "running"
    with pytest.raises(kt5810.ConflictError) as caught:
        station.continue_("CH1", instrument="emu")
    assert str(caught.value) == "CH1 of emu is running: only a paused test can be continued"
    stopped = station.stop("CH1")
    assert (stopped["state"], stopped["ended"]["status"], stopped["test"]) == ("ended", "stopped", test["id"])
    with pytest.raises(kt5810.ConflictError) as caught:
        station.stop(1)
    assert str(caught.value) == "CH1 of emu is ended: no test runs there"

    seen += events_until(stream, lambda seen: {type(e) for e in seen if getattr(e, "state", "") == "ended"} == {
        kt5810.TestEvent, kt5810.ChannelEvent})
    states = [e.state for e in seen if isinstance(e, kt5810.ChannelEvent) and e.test == test["id"]]
    assert [s for i, s in enumerate(states) if i == 0 or states[i - 1] != s] == ["running", "paused", "running",
                                                                                 "ended"]
    ended = [e for e in seen if isinstance(e, kt5810.TestEvent) and e.state == "ended"]
    assert [(e.status, e.data["folder"]) for e in ended] == [("stopped", test["folder"])]
    stream.close()

    detail = station.test(test["id"])
    assert (detail["state"], detail["status"], detail["profile"]) == ("ended", "stopped", LONG)
    assert station.tests()[0]["id"] == test["id"]
    assert station.channel(1)["ended"] == {"status": "stopped", "reason": stopped["ended"]["reason"]}


def test_rows_as_a_dataframe_and_a_file_downloaded(station, tmp_path, monkeypatch):
    pandas = pytest.importorskip("pandas")
    test = station.start(2, LONG)
    with pytest.raises(kt5810.ConflictError) as caught:
        station.start("CH2", LONG)
    assert str(caught.value) == "CH2 of emu is running test %d: ask with queue to start after it" % test["id"]
    queued = station.start("CH2", LONG, queue=True)
    assert (queued["state"], station.channel(2)["queue"]) == ("queued", [queued["id"]])
    events_until(station.events(0), lambda seen: len(rows_of(seen, test["id"])) >= 2)
    station.stop(2)  # the queued test then starts
    last = station.stop(2)
    assert (last["state"], last["test"], last["ended"]["status"]) == ("ended", queued["id"], "stopped")
    assert station.test(test["id"])["status"] == "stopped"
    frame = station.rows(test["id"], frame=True)
    assert isinstance(frame, pandas.DataFrame)
    assert list(frame.columns) == station.rows(test["id"]).columns and len(frame) >= 2
    path = station.download(test["id"], "CH2.bdf.csv", tmp_path)
    assert path == str(tmp_path / "CH2.bdf.csv")
    with open(path, "rb") as got, open(os.path.join(test["folder"], "CH2.bdf.csv"), "rb") as kept:
        assert got.read() == kept.read()
    with pytest.raises(kt5810.NotFoundError) as caught:
        station.download(test["id"], "../../token", tmp_path / "token")
    assert caught.value.http_status == 404 and not (tmp_path / "token").exists()
    monkeypatch.setitem(sys.modules, "pandas", None)
    with pytest.raises(kt5810.UsageError) as caught:
        station.rows(test["id"], frame=True)
    assert str(caught.value) == "rows(frame=True) needs pandas (Debian's python3-pandas)"


def test_a_refused_profile_raises_the_stations_check_text_as_is(station):
    check = station.check(REFUSED)
    assert (check["valid"], check["error"]) == (False, REFUSAL)
    with pytest.raises(kt5810.ProfileError) as caught:
        station.start("CH3", REFUSED)
    assert str(caught.value) == REFUSAL
    assert caught.value.check == check and caught.value.status == kt5810.Status.PROFILE_INVALID
    assert station.channel(3)["state"] == "idle"
    steps = station.check(["Charge at 1 A for 1 minute"], cell={"capacity": 5.0}, limits={
        "voltage_max": 4.3, "voltage_min": 2.5, "current_max": 10})
    assert (steps["valid"], steps["steps"]) == (True, ["CCC 1 A; time 60 s; record every 1 s"])


@pytest.mark.parametrize("call,error,message", [
    (lambda s: s.test(999), kt5810.NotFoundError, "no test 999"),
    (lambda s: s.channel("CH4"), kt5810.UsageError, "channel 'CH4': the KT5810's channels are CH1, CH2 and CH3 "
                                                    "(or 1 to 3)"),
    (lambda s: s.channel(1.0), kt5810.ArgumentTypeError, "channel 1.0: give the channel's number 1 to 3 (an int) "
                                                         "or its name CH1 to CH3"),
    (lambda s: s.start(1, LONG, queue=1), kt5810.ArgumentTypeError, "queue: expected True or False, got 1"),
    (lambda s: kt5810.Station(s.url, token=""), kt5810.UsageError, "token: empty, not a station's token"),
    (lambda s: kt5810.Station(s.url, token="x", timeout="2"), kt5810.ArgumentTypeError,
     "timeout: expected a number of seconds above 0, got '2'"),
    (lambda s: kt5810.Station("127.0.0.1:5810", token="x"), kt5810.UsageError,
     "the station's address must start with http:// or https://, found '127.0.0.1:5810'"),
], ids=["no test", "channel 4", "channel 1.0", "queue 1", "empty token", "timeout text", "no scheme"])
def test_refusals_before_and_by_the_station(station, call, error, message):
    with pytest.raises(error) as caught:
        call(station)
    assert str(caught.value) == message and isinstance(caught.value, kt5810.Error)


def test_a_wrong_token_and_no_station_are_clear_errors(service, tmp_path):
    with pytest.raises(kt5810.TokenError) as caught:
        kt5810.Station(service.url, token="not-the-token").channels()
    assert str(caught.value) == "the station at %s refused the token given (the token is wrong)" % service.url
    assert caught.value.http_status == 401 and isinstance(caught.value, PermissionError)
    wrong = tmp_path / "token"
    wrong.write_text("not-the-token\n")
    with pytest.raises(kt5810.TokenError) as caught:
        kt5810.Station(service.url, token_file=str(wrong)).events()
    assert str(caught.value) == "the station at %s refused the token of %s (the token is wrong)" % (service.url,
                                                                                                    wrong)
    closed = "http://127.0.0.1:%d" % free_port()
    with pytest.raises(ConnectionError) as caught:
        kt5810.Station(closed, token="x", timeout=2).station()
    assert isinstance(caught.value, kt5810.StationUnreachableError)
    assert str(caught.value).startswith("no station answers at %s: is kt5810 serve running? (" % closed)
    with pytest.raises(kt5810.StationUnreachableError) as caught:
        kt5810.Station(data=str(tmp_path))
    assert str(caught.value) == ("%s/address: No such file or directory: no station has run with this data folder "
                                 "(kt5810 serve --data %s), or give url= and token=" % (tmp_path, tmp_path))


def test_events_after_a_given_id_miss_nothing_and_go_on_across_a_restart(tmp_path):
    service = Service(tmp_path)
    station = service.start()
    try:
        test = station.start(1, LONG)
        first = events_until(station.events(0), lambda seen: len(rows_of(seen, test["id"])) >= 6)
        assert [e.id for e in first] == list(range(1, len(first) + 1))
        middle = first[len(first) // 2].id
        again = events_until(station.events(last_event_id=middle), lambda seen: len(seen) >= len(first) - middle)
        assert again == first[middle:]

        # Paused, so that nothing is on its way when the service stops; started again on its data folder,
        # the stream takes up after the last id it gave.
        stream = station.events(first[-1].id)
        station.pause(1)
        seen = events_until(stream, lambda seen: isinstance(seen[-1], kt5810.ChannelEvent) and
                            seen[-1].state == "paused")
        assert service.stop() == 0
        service.start().continue_(1)
        seen += events_until(stream, lambda seen: len(rows_of(seen, test["id"])) >= 2)
        # What the station no longer holds (the ids it gave while it stopped) comes as one gap, at the last id
        # seen, followed by the first id held; every other id follows the one before.
        for before, event in zip([first[-1]] + seen, seen):
            if isinstance(event, kt5810.GapEvent):
                assert event.id == before.id
            else:
                assert event.id == (before.first_held if isinstance(before, kt5810.GapEvent) else before.id + 1)
        assert len([e for e in seen if isinstance(e, kt5810.GapEvent)]) <= 1
        numbers = [e.row for e in rows_of(first + seen, test["id"])]
        assert numbers == sorted(set(numbers)) and station.rows(test).next >= numbers[-1]

        # Killed, the station loses the ids it had taken: the stream says so with a gap, then goes on.
        assert service.stop(signal.SIGKILL) == -signal.SIGKILL
        service.start()
        after = events_until(stream, lambda seen: len(rows_of(seen, test["id"])) >= 1 and
                             any(isinstance(e, kt5810.GapEvent) for e in seen))
        gaps = [i for i, e in enumerate(after) if isinstance(e, kt5810.GapEvent)]
        assert len(gaps) == 1
        gap = after[gaps[0]]
        assert gap.id == ([seen[-1]] + after)[gaps[0]].id and gap.first_held > gap.id + 1
        assert [e.id for e in after[gaps[0] + 1:]] == list(range(gap.first_held, gap.first_held + len(after)
                                                                 - gaps[0] - 1))
        assert rows_of(after, test["id"])[0].row > numbers[-1]
        stream.close()
    finally:
        service.stop()


def test_a_station_over_tls_with_its_certificate_authority_given(tmp_path):
    key, cert = str(tmp_path / "key.pem"), str(tmp_path / "cert.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                    "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert],
                   check=True, capture_output=True, timeout=60)
    service = Service(tmp_path, tls='tls_certificate = "%s"\ntls_key = "%s"\n' % (cert, key))
    station = service.start(cafile=cert)
    try:
        assert station.url == service.url and station.url.startswith("https://127.0.0.1:")
        assert [c["name"] for c in station.channels()] == ["CH1", "CH2", "CH3"]
        with pytest.raises(kt5810.StationUnreachableError) as caught:
            kt5810.Station(data=service.data).channels()
        assert "CERTIFICATE_VERIFY_FAILED" in str(caught.value)
    finally:
        service.stop()
