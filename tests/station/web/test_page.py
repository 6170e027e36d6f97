"""The station page in headless Chromium against the service with its emulator: a wrong token shows the
login again; the right one shows every channel's card; a test started on CH1 through the page fills its
chart, is paused, continued and stopped from the page, and every card says what the station says.
Screenshots at desktop (1280x800) and phone (390x844) width go to KT_WEB_SCREENSHOTS."""

import base64
import json
import os
import signal
import socket
import subprocess
import tempfile
import time
import urllib.error
import urllib.request

import pytest
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

STATION = os.environ.get("KT5810_STATION", "kt5810-station")
SHOTS = os.environ.get("KT_WEB_SCREENSHOTS", "")
WAIT = 30

# Long enough to be stopped by hand: cycles of a charge and a discharge, a row every second of test time.
PROFILE = """[test]
name = "Page cycle"
[cell]
capacity = 2.0
soc = 50
[limits]
voltage_max = 4.3
voltage_min = 2.5
current_max = 2.0
[record]
every = "1 s"
[[step]]
tag = "cycle"
do = "Charge at 0.2 A for 30 minutes"
[[step]]
do = "Discharge at 0.2 A for 30 minutes"
[[step]]
repeat = "cycle"
times = 9
"""
BAD_PROFILE = """[test]
name = "Bad"
[[step]]
do = "Charge at 1 A until the cows come home"
"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def call(url, token, method, path, body=None):
    request = urllib.request.Request(url + "/api/v1" + path, method=method,
                                     data=None if body is None else json.dumps(body).encode())
    request.add_header("Authorization", "Bearer " + token)
    if body is not None:
        request.add_header("Content-Type", "application/json")
    try:
        with urllib.request.urlopen(request, timeout=10) as answer:
            return answer.status, json.loads(answer.read())
    except urllib.error.HTTPError as error:
        return error.code, json.loads(error.read() or b"{}")


class Station:
    """kt5810-station serve --emulate on a free port with a data folder of its own."""

    def __init__(self):
        self.data = tempfile.mkdtemp(prefix="kt5810-page-")
        self.url = "http://127.0.0.1:%d" % free_port()
        self.log = open(os.path.join(self.data, "serve.log"), "a")
        self.process = None
        self.start()
        with open(os.path.join(self.data, "token")) as f:
            self.token = f.read().strip()

    def start(self):
        listen = self.url[len("http://"):]
        self.process = subprocess.Popen([STATION, "serve", "--emulate", "--data", self.data, "--listen", listen],
                                        stdout=self.log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + WAIT
        while True:
            assert self.process.poll() is None, open(os.path.join(self.data, "serve.log")).read()
            try:
                with urllib.request.urlopen(self.url + "/api/v1/health", timeout=2) as answer:
                    if answer.status == 200 and os.path.exists(os.path.join(self.data, "token")):
                        return
            except OSError:
                pass
            assert time.monotonic() < deadline, "the station did not answer within %d s" % WAIT
            time.sleep(0.1)

    def kill(self):
        self.process.kill()
        self.process.wait()

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


@pytest.fixture(scope="module")
def station():
    service = Station()
    yield service
    service.stop()
    service.log.close()


@pytest.fixture(scope="module")
def browser():
    options = webdriver.ChromeOptions()
    options.binary_location = os.environ.get("KT_CHROMIUM", "/usr/bin/chromium")
    for flag in ("--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--window-size=1280,800", "--user-data-dir=" + tempfile.mkdtemp(prefix="kt5810-chromium-")):
        options.add_argument(flag)
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium will not start as root without it
    # The requests' headers, and what the page's console says.
    options.set_capability("goog:loggingPrefs", {"performance": "ALL", "browser": "ALL"})
    driver = webdriver.Chrome(service=Service(os.environ.get("KT_CHROMEDRIVER", "/usr/bin/chromedriver")),
                              options=options)
    driver.set_window_size(1280, 800)
    yield driver
    driver.quit()


def wait(driver, what, timeout=WAIT):
    return WebDriverWait(driver, timeout, poll_frequency=0.1).until(lambda d: what())


def shot(driver, name, whole=False):
    """The window, or with whole the page's full height (the chart and the tables below it)."""
    if not SHOTS:
        return
    os.makedirs(SHOTS, exist_ok=True)
    if not whole:
        driver.save_screenshot(os.path.join(SHOTS, name))
        return
    # The capture lays the page out without a vertical scroll bar: as wide as the window.
    size = driver.execute_cdp_cmd("Page.getLayoutMetrics", {})["cssContentSize"]
    width = max(size["width"], driver.execute_script("return window.innerWidth"))
    image = driver.execute_cdp_cmd("Page.captureScreenshot", {
        "format": "png", "captureBeyondViewport": True,
        "clip": {"x": 0, "y": 0, "width": width, "height": size["height"], "scale": 1}})
    with open(os.path.join(SHOTS, name), "wb") as f:
        f.write(base64.b64decode(image["data"]))


def log_in(driver, token):
    wait(driver, lambda: driver.find_element(By.ID, "token").is_displayed())
    field = driver.find_element(By.ID, "token")
    assert field.get_attribute("type") == "password"
    field.send_keys(token)
    driver.find_element(By.ID, "login-button").click()


def card_states(driver, root="#instruments"):
    return {(c.get_attribute("data-instrument"), c.get_attribute("data-channel")): c.get_attribute("data-state")
            for c in driver.find_elements(By.CSS_SELECTOR, root + " .card")}


def view_card(driver):
    return driver.find_element(By.CSS_SELECTOR, "#channel-card .card")


def points(driver):
    return int(driver.find_element(By.ID, "chart").get_attribute("data-points"))


def test_a_wrong_token_shows_the_login_again(station, browser):
    url, token = station.url, station.token
    browser.get(url + "/")
    log_in(browser, token + "x")
    wait(browser, lambda: browser.find_element(By.ID, "login-error").text == "The station refused the token.")
    assert browser.find_element(By.ID, "login").is_displayed()
    assert not browser.find_element(By.ID, "overview").is_displayed()
    assert browser.execute_script("return sessionStorage.getItem('kt5810.token')") is None
    shot(browser, "login-wrong-token-1280.png")
    # Kept for the tab once it is right, and never as a cookie.
    log_in(browser, token)
    wait(browser, lambda: browser.find_element(By.ID, "overview").is_displayed())
    assert browser.execute_script("return sessionStorage.getItem('kt5810.token')") == token
    assert browser.get_cookies() == []
    assert browser.execute_script("return document.cookie") == ""
    # A station without a lab database: neither its state nor the Lab view, whose address is the overview.
    assert not browser.find_element(By.ID, "database-line").is_displayed()
    assert not browser.find_element(By.ID, "lab-link").is_displayed()
    browser.get(url + "/#/lab")
    wait(browser, lambda: browser.find_element(By.ID, "overview").is_displayed())
    assert not browser.find_element(By.ID, "lab").is_displayed()
    browser.get(url + "/#/")


def console_errors(driver):
    return [e["message"] for e in driver.get_log("browser") if e["level"] == "SEVERE"]


def test_a_test_on_ch1_through_the_page(station, browser):
    url, token = station.url, station.token
    console_errors(browser)  # the wrong token's 401 before
    browser.get(url + "/")
    wait(browser, lambda: browser.find_element(By.ID, "overview").is_displayed())  # the tab's token
    status, channels = call(url, token, "GET", "/channels")
    assert status == 200
    instrument = channels[0]["instrument"]
    assert card_states(browser) == {(c["instrument"], str(c["channel"])): "idle" for c in channels}
    ch1 = '#instruments .card[data-instrument="%s"][data-channel="1"]' % instrument

    # A refused profile shows the station's own reason and cannot be started.
    browser.find_element(By.CSS_SELECTOR, ch1 + ' [data-action="start"]').click()
    wait(browser, lambda: browser.find_element(By.ID, "start-dialog").is_displayed())
    text = browser.find_element(By.ID, "start-text")
    text.send_keys(BAD_PROFILE)
    status, check = call(url, token, "POST", "/check", {"profile": BAD_PROFILE, "name": "profile.toml"})
    assert status == 200 and check["valid"] is False
    wait(browser, lambda: browser.find_elements(By.CSS_SELECTOR, "#start-check .invalid"))
    assert browser.find_element(By.CSS_SELECTOR, "#start-check .invalid").text == "Refused: " + check["error"]
    assert not browser.find_element(By.ID, "start-go").is_enabled()

    # The good one uploaded as a file: its text and name taken, its check shown, then started.
    upload = os.path.join(station.data, "page-cycle.toml")
    with open(upload, "w") as f:
        f.write(PROFILE)
    browser.find_element(By.ID, "start-file").send_keys(upload)
    wait(browser, lambda: browser.find_elements(By.CSS_SELECTOR, "#start-check .valid"))
    assert browser.find_element(By.ID, "start-text").get_attribute("value") == PROFILE
    assert browser.find_element(By.ID, "start-name").get_attribute("value") == "page-cycle.toml"
    assert browser.find_element(By.CSS_SELECTOR, "#start-check .valid").text == "The profile holds."
    status, check = call(url, token, "POST", "/check", {"profile": PROFILE, "name": "profile.toml"})
    assert status == 200 and check["valid"] is True
    if check["estimate"]:
        assert browser.find_element(By.CSS_SELECTOR, "#start-check .estimate").text == check["estimate"]
    wait(browser, lambda: browser.find_element(By.ID, "start-go").is_enabled())
    shot(browser, "start-checked-1280.png")
    browser.find_element(By.ID, "start-go").click()

    # The channel's view: rows arrive in the chart.
    wait(browser, lambda: browser.execute_script("return location.hash") == "#/%s/1" % instrument)
    wait(browser, lambda: view_card(browser).get_attribute("data-state") == "running")
    wait(browser, lambda: points(browser) > 12)
    assert view_card(browser).find_element(By.CSS_SELECTOR, ".test").text == "Page cycle"
    shot(browser, "channel-running-1280.png", whole=True)

    browser.find_element(By.CSS_SELECTOR, '#channel-card [data-action="pause"]').click()
    wait(browser, lambda: view_card(browser).get_attribute("data-state") == "paused")
    assert call(url, token, "GET", "/instruments/%s/channels/1" % instrument)[1]["state"] == "paused"
    browser.find_element(By.CSS_SELECTOR, '#channel-card [data-action="continue"]').click()
    wait(browser, lambda: view_card(browser).get_attribute("data-state") == "running")
    held = points(browser)
    wait(browser, lambda: points(browser) > held)

    # Stop asks first; keeping it running changes nothing.
    browser.find_element(By.CSS_SELECTOR, '#channel-card [data-action="stop"]').click()
    wait(browser, lambda: browser.find_element(By.ID, "confirm-dialog").is_displayed())
    assert browser.find_element(By.ID, "confirm-text").text == (
        "Stop the test on %s CH1? Its output goes off and the test ends." % instrument)
    browser.find_element(By.ID, "confirm-no").click()
    time.sleep(0.5)
    assert view_card(browser).get_attribute("data-state") == "running"
    browser.find_element(By.CSS_SELECTOR, '#channel-card [data-action="stop"]').click()
    wait(browser, lambda: browser.find_element(By.ID, "confirm-dialog").is_displayed())
    browser.find_element(By.ID, "confirm-yes").click()
    wait(browser, lambda: view_card(browser).get_attribute("data-state") == "ended")
    channel = call(url, token, "GET", "/instruments/%s/channels/1" % instrument)[1]
    assert channel["state"] == "ended"
    why = view_card(browser).find_element(By.CSS_SELECTOR, ".why").text
    assert why == channel["ended"]["status"] + (": " + channel["ended"]["reason"] if channel["ended"]["reason"] else "")

    # Every row of the test is in the chart, and the test's files are offered.
    status, test = call(url, token, "GET", "/tests/%d" % channel["test"])
    assert status == 200
    assert test["profile_name"] == "page-cycle.toml" and test["profile"] == PROFILE
    wait(browser, lambda: points(browser) == test["rows"])

    # Zoom in to half the span about its middle, pan a quarter of it later, and back to the whole test.
    scale = "const p = window.stationPage.chart.plot; return [p.scales.x.min, p.scales.x.max]"
    times = browser.execute_script("return window.stationPage.chart.time")
    assert browser.execute_script(scale) == [times[0], times[-1]]
    browser.find_element(By.CSS_SELECTOR, '[data-zoom="in"]').click()
    low, high = browser.execute_script(scale)
    whole = times[-1] - times[0]
    assert high - low == pytest.approx(whole / 2) and low == pytest.approx(times[0] + whole / 4)
    browser.find_element(By.CSS_SELECTOR, '[data-pan="1"]').click()
    assert browser.execute_script(scale) == pytest.approx([low + whole / 8, high + whole / 8])
    browser.find_element(By.CSS_SELECTOR, '[data-zoom="all"]').click()
    assert browser.execute_script(scale) == [times[0], times[-1]]
    files = [a.text for a in browser.find_elements(By.CSS_SELECTOR, "#files a")]
    assert files == [f["name"] for f in test["files"]]
    shot(browser, "channel-stopped-1280.png", whole=True)

    # Back on the overview every card says what the station says.
    browser.find_element(By.ID, "back").click()
    wait(browser, lambda: browser.find_element(By.ID, "overview").is_displayed())
    status, channels = call(url, token, "GET", "/channels")
    expected = {(c["instrument"], str(c["channel"])): c["state"] for c in channels}
    assert expected[(instrument, "1")] == "ended"
    assert set(v for k, v in expected.items() if k != (instrument, "1")) == {"idle"}
    wait(browser, lambda: card_states(browser) == expected)
    shot(browser, "overview-1280.png")

    # At phone width nothing is wider than the screen.
    overflow = "const e = document.documentElement; return e.scrollWidth - e.clientWidth"
    browser.set_window_size(390, 844)
    wait(browser, lambda: browser.execute_script(overflow) == 0, 5)
    shot(browser, "overview-390.png")
    browser.find_element(By.CSS_SELECTOR, ch1 + " h3 a").click()
    wait(browser, lambda: points(browser) == test["rows"])
    wait(browser, lambda: browser.execute_script(overflow) == 0, 5)
    shot(browser, "channel-390.png", whole=True)
    browser.set_window_size(1280, 800)
    assert console_errors(browser) == []


def sent_requests(driver):
    """The requests the page sent since the last call, as (URL, headers) from Chromium's network log."""
    requests = []
    for entry in driver.get_log("performance"):
        message = json.loads(entry["message"])["message"]
        if message["method"] == "Network.requestWillBeSent":
            request = message["params"]["request"]
            requests.append((request["url"], {k.lower(): v for k, v in request["headers"].items()}))
    return requests


def test_the_page_takes_up_the_stream_again_after_a_restart_and_a_kill(station, browser):
    url, token = station.url, station.token
    sent_requests(browser)  # what came before
    status, _ = call(url, token, "POST", "/instruments/emu/channels/2/start",
                     {"profile": PROFILE, "name": "restart.toml", "queue": False})
    assert status == 201
    browser.get(url + "/#/emu/2")
    browser.refresh()  # a page of its own: its first stream asks for no earlier event
    wait(browser, lambda: points(browser) > 3)
    gaps = "return window.stationPage.gaps"
    wait(browser, lambda: browser.find_element(By.ID, "link").text == "live")
    station.stop()
    wait(browser, lambda: browser.find_element(By.ID, "link").text == "reconnecting…")
    station.start()
    wait(browser, lambda: browser.find_element(By.ID, "link").text == "live")
    held = points(browser)
    wait(browser, lambda: points(browser) > held + 2)
    before = browser.execute_script(gaps)
    # Killed, the station cannot say which events it never sent: the stream begins with a gap, and the
    # page reads the rows it missed from the test's table.
    station.kill()
    wait(browser, lambda: browser.find_element(By.ID, "link").text == "reconnecting…")
    station.start()
    wait(browser, lambda: browser.find_element(By.ID, "link").text == "live")
    held = points(browser)
    wait(browser, lambda: points(browser) > held + 2)
    assert browser.execute_script(gaps) == before + 1

    # Every request of the page carried the token as a Bearer header and none a cookie; the stream was
    # asked again from the last event the page had.
    requests = [(u, h) for u, h in sent_requests(browser) if "/api/v1/" in u]
    assert requests
    for u, headers in requests:
        assert headers.get("authorization") == "Bearer " + token, u
        assert "cookie" not in headers, u
        assert token not in u
    streams = [h for u, h in requests if u.endswith("/api/v1/events")]
    assert len(streams) >= 3
    assert "last-event-id" not in streams[0]
    assert all(int(h["last-event-id"]) > 0 for h in streams[1:])

    # No row missed or taken twice across the restart and the kill.
    status, channel = call(url, token, "POST", "/instruments/emu/channels/2/stop")
    assert status == 200
    test_id = channel["channel"]["test"]
    wait(browser, lambda: view_card(browser).get_attribute("data-state") == "ended")
    status, test = call(url, token, "GET", "/tests/%d" % test_id)
    wait(browser, lambda: points(browser) == test["rows"])
    times = browser.execute_script("return window.stationPage.chart.time")
    assert len(times) == test["rows"]
    assert all(later > earlier for earlier, later in zip(times, times[1:]))
