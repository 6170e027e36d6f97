#!/usr/bin/env python3
"""The station page in headless Chromium: what it weighs, what a chart redraw of 100 000 points costs, and
whether its memory holds at 10 updates a second per channel.

The page's own files (runner/station/web) are served by a small server on 127.0.0.1 that answers the API
with generated data: a station of one instrument with three channels, a test of ROWS rows, and an event
stream that sends each channel a row RATE times a second. Figures are printed, not asserted.

    python3 bench/station_page.py [--rows 100000] [--rate 10] [--seconds 60] [--warmup 30] [--screenshots DIR]

Needs Debian's chromium, chromium-driver and python3-selenium (scripts/bootstrap.sh installs them).
"""

import argparse
import json
import math
import os
import statistics
import sys
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

HERE = os.path.dirname(os.path.abspath(__file__))
WEB = os.path.join(HERE, "..", "runner", "station", "web")
TOKEN = "bench-token"
TYPES = {".html": "text/html; charset=utf-8", ".css": "text/css; charset=utf-8",
         ".js": "text/javascript; charset=utf-8", "": "text/plain; charset=utf-8"}
COLUMNS = ["Test Time / s", "Unix Time / s", "Voltage / V", "Current / A", "Cycle Count / 1", "Step Count / 1"]


def sample(n):
    """Row n of a generated cycling test: 1 s a row, a step of 900 s, charge and discharge in turn."""
    t = float(n - 1)
    step = int(t // 900)
    phase = (t % 900) / 900.0
    charging = step % 2 == 0
    voltage = 48.0 + (8.0 * phase if charging else 8.0 * (1.0 - phase)) + 0.05 * math.sin(t / 7.0)
    current = 5.0 if charging else -5.0
    return t, voltage, current, step // 2 + 1, step + 1


def channel(instrument, n, rows, state="running"):
    return {
        "instrument": instrument, "channel": n, "name": "CH%d" % n, "state": state, "test": n,
        "test_name": "Cycle test %d" % n,
        "step": {"index": 0, "number": 1, "text": "Charge at 5 A for 15 minutes", "time": 12.0},
        "last_row": {"row": rows, "test_time": float(rows - 1), "voltage": 52.0, "current": 5.0, "power": 260.0,
                     "temperature_max": 27.5, "capacity": 1.25, "energy": 65.0, "cycle": 2, "step": 1},
        "progress": {"cycle": 2, "cycles": 50, "estimate": "estimated duration 1 d 2 h"},
        "ended": None, "queue": [],
    }


class Api(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    rows = 100000
    rate = 10.0
    started = time.monotonic()

    @classmethod
    def current(cls):
        """The tests' last row now: ROWS at the start, RATE more every second."""
        return cls.rows + int((time.monotonic() - cls.started) * cls.rate)

    def log_message(self, *args):
        pass

    def send(self, status, body, type_="application/json"):
        data = body if isinstance(body, bytes) else json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", type_)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def authorised(self):
        if self.headers.get("Authorization") == "Bearer " + TOKEN:
            return True
        self.send(401, {"error": "a valid token is needed"})
        return False

    def do_GET(self):
        path, _, query = self.path.partition("?")
        if not path.startswith("/api/"):
            name = "index.html" if path == "/" else path.lstrip("/")
            full = os.path.normpath(os.path.join(WEB, name))
            if not full.startswith(os.path.normpath(WEB)) or not os.path.isfile(full):
                return self.send(404, {"error": "no such file"})
            with open(full, "rb") as f:
                return self.send(200, f.read(), TYPES.get(os.path.splitext(full)[1], TYPES[""]))
        if not self.authorised():
            return
        if path == "/api/v1/station":
            chans = [channel("bench", n, self.rows) for n in (1, 2, 3)]
            return self.send(200, {"version": "bench", "data": "/tmp", "started": "2027-01-04T00:00:00Z",
                                   "instruments": [{"name": "bench", "resource": "", "emulate": True,
                                                    "identity": "generated", "connected": True, "error": "",
                                                    "channels": chans}]})
        if path.startswith("/api/v1/tests/") and path.endswith("/rows"):
            args = dict(p.split("=") for p in query.split("&") if "=" in p)
            since = int(args.get("since", 0))
            limit = min(int(args.get("limit", 10000)), 100000)
            last = min(self.current(), since + limit)
            rows = []
            for n in range(since + 1, last + 1):
                t, v, i, c, s = sample(n)
                rows.append([t, 1.8e9 + t, v, i, c, s])
            return self.send(200, {"columns": COLUMNS, "rows": rows, "next": max(since, last)})
        if path.startswith("/api/v1/tests/"):
            test_id = int(path.rsplit("/", 1)[1])
            return self.send(200, {"id": test_id, "name": "Cycle test", "state": "running", "rows": self.rows,
                                   "profile": "[test]\nname = \"Cycle test\"\n", "profile_name": "cycle.toml",
                                   "files": [{"name": "CH1.bdf.csv", "size": 9800000}]})
        if path == "/api/v1/events":
            return self.stream()
        self.send(404, {"error": "unknown path"})

    def do_POST(self):
        length = int(self.headers.get("Content-Length", 0))
        self.rfile.read(length)
        if not self.authorised():
            return
        if self.path == "/api/v1/check":
            return self.send(200, {"valid": True, "error": "", "warnings": [], "estimate": "about 1 d",
                                   "steps": ["CCC 5 A for 900 s", "CCD 5 A for 900 s", "repeat 50 times"]})
        self.send(404, {"error": "unknown path"})

    def stream(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        n = self.current()
        try:
            while not self.server.stopping:
                while n < self.current():
                    n += 1
                    t, v, i, c, s = sample(n)
                    for ch in (1, 2, 3):
                        row = {"instrument": "bench", "channel": ch, "test": ch, "row": n, "test_time": t,
                               "step": s, "cycle": c, "voltage": v, "current": i, "power": v * i,
                               "capacity": 1.0, "energy": 50.0, "temperature_max": 27.0}
                        frame = "id: %d\nevent: row\ndata: %s\n\n" % (n * 3 + ch, json.dumps(row))
                        self.wfile.write(frame.encode())
                self.wfile.flush()
                time.sleep(0.2 / self.rate)
        except (BrokenPipeError, ConnectionResetError):
            pass


def browser(width, height):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ("--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--enable-precise-memory-info", "--window-size=%d,%d" % (width, height),
                 "--user-data-dir=" + tempfile.mkdtemp(prefix="kt5810-page-")):
        options.add_argument(flag)
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


def log_in(driver, url, token=TOKEN):
    driver.execute_cdp_cmd("Network.enable", {})
    driver.execute_cdp_cmd("Network.setCacheDisabled", {"cacheDisabled": True})
    driver.get(url)
    WebDriverWait(driver, 10).until(lambda d: d.find_element(By.ID, "token").is_displayed())
    driver.find_element(By.ID, "token").send_keys(token)
    driver.find_element(By.ID, "login-button").click()
    WebDriverWait(driver, 10).until(lambda d: d.find_elements(By.CSS_SELECTOR, ".card"))


def weigh(driver, where):
    """The page and its assets by the Resource Timing entries: bytes on the wire and their bodies."""
    sizes = driver.execute_script("""
      const all = [performance.getEntriesByType('navigation')[0], ...performance.getEntriesByType('resource')]
        .filter((e) => !new URL(e.name).pathname.startsWith('/api/'));
      return all.map((e) => [new URL(e.name).pathname, e.transferSize, e.encodedBodySize]);
    """)
    print("page and assets %s (%d files): transfer %.1f kB, bodies %.1f kB" % (
        where, len(sizes), sum(s[1] for s in sizes) / 1024, sum(s[2] for s in sizes) / 1024))
    for path, transfer, body in sizes:
        print("  %-34s %7d B transferred, %7d B body" % (path, transfer, body))


REDRAW = """
const done = arguments[arguments.length - 1];
const plot = window.stationPage.chart.plot;
const n = window.stationPage.chart.time.length;
const flush = () => new Promise((resolve) => queueMicrotask(resolve));
(async () => {
  const out = {points: n, full: [], zoom: [], append: []};
  const t = window.stationPage.chart.time;
  for (let k = 0; k < 40; k++) {
    performance.mark("a"); plot.redraw(true, true); await flush(); performance.mark("b");
    out.full.push(performance.measure("full", "a", "b").duration);
    const from = t[Math.floor(n * 0.2)], to = t[Math.floor(n * (0.5 + 0.01 * (k % 10)))];
    performance.mark("a"); plot.setScale("x", {min: from, max: to}); await flush(); performance.mark("b");
    out.zoom.push(performance.measure("zoom", "a", "b").duration);
    performance.mark("a"); plot.setData([t, window.stationPage.chart.voltage, window.stationPage.chart.current], true);
    await flush(); performance.mark("b");
    out.append.push(performance.measure("append", "a", "b").duration);
    await new Promise((r) => requestAnimationFrame(r));
  }
  done(out);
})();
"""


def figures(name, values):
    values = sorted(values)
    p95 = values[min(len(values) - 1, int(len(values) * 0.95))]
    print("  %-28s median %6.2f ms  p95 %6.2f ms  max %6.2f ms" % (name, statistics.median(values), p95, values[-1]))


def heap(driver):
    driver.execute_cdp_cmd("HeapProfiler.collectGarbage", {})
    used = driver.execute_cdp_cmd("Runtime.getHeapUsage", {})["usedSize"]
    nodes = driver.execute_cdp_cmd("Memory.getDOMCounters", {})["nodes"]
    return used, nodes


def watch_memory(driver, seconds, warmup, label):
    """The heap after a collection every tenth of SECONDS, after WARMUP seconds in which the page's code is
    compiled and its caches filled."""
    driver.execute_cdp_cmd("HeapProfiler.enable", {})
    time.sleep(warmup)
    samples = []
    start = time.monotonic()
    while True:
        used, nodes = heap(driver)
        rows = int(driver.find_element(By.ID, "chart").get_attribute("data-points"))
        samples.append((time.monotonic() - start, used, nodes, rows))
        if time.monotonic() - start >= seconds:
            break
        time.sleep(seconds / 10.0)
    first, last = samples[0], samples[-1]
    print("  %s: heap after GC by time: %s" % (label, ", ".join("%.0f s %.1f kB" % (s[0], s[1] / 1e3) for s in samples)))
    print("  %s: heap after GC %.2f MB at 0 s, %.2f MB at %.0f s (%+.1f kB), highest %.2f MB; DOM nodes %d -> %d"
          % (label, first[1] / 1e6, last[1] / 1e6, last[0], (last[1] - first[1]) / 1e3,
             max(s[1] for s in samples) / 1e6, first[2], last[2]))
    return samples


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=100000)
    parser.add_argument("--rate", type=float, default=10.0)
    parser.add_argument("--seconds", type=float, default=60.0)
    parser.add_argument("--warmup", type=float, default=30.0)
    parser.add_argument("--screenshots", default="")
    parser.add_argument("--station", default="", help="also weigh the page as this station serves it (URL)")
    parser.add_argument("--token-file", default="", help="the station's token file, with --station")
    args = parser.parse_args()

    Api.rows = args.rows
    Api.rate = args.rate
    Api.started = time.monotonic()
    server = ThreadingHTTPServer(("127.0.0.1", 0), Api)
    server.stopping = False
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = "http://127.0.0.1:%d/" % server.server_address[1]
    if args.station:
        with open(args.token_file) as f:
            token = f.read().strip()
        driver = browser(1280, 800)
        try:
            log_in(driver, args.station.rstrip("/") + "/", token)
            weigh(driver, "as %s serves it" % args.station)
        finally:
            driver.quit()
    driver = browser(1280, 800)
    try:
        log_in(driver, url)
        weigh(driver, "on the static copy")

        if args.screenshots:
            os.makedirs(args.screenshots, exist_ok=True)
            driver.save_screenshot(os.path.join(args.screenshots, "bench-overview-1280.png"))
            driver.set_window_size(390, 844)
            driver.save_screenshot(os.path.join(args.screenshots, "bench-overview-390.png"))
            driver.set_window_size(1280, 800)
        print("overview, 3 channels at %.0f rows/s each:" % args.rate)
        watch_memory(driver, args.seconds, args.warmup, "overview")

        driver.get(url + "#/bench/1")
        WebDriverWait(driver, 60).until(
            lambda d: int(d.find_element(By.ID, "chart").get_attribute("data-points")) >= args.rows)
        if args.screenshots:
            os.makedirs(args.screenshots, exist_ok=True)
            driver.save_screenshot(os.path.join(args.screenshots, "bench-chart-1280.png"))
        driver.set_script_timeout(120)
        out = driver.execute_async_script(REDRAW)
        print("chart with %d points (Performance API, the draw's own time):" % out["points"])
        figures("redraw, paths rebuilt", out["full"])
        figures("zoom to a window", out["zoom"])
        figures("new data, whole range", out["append"])
        print("channel view, the chart taking %.0f rows/s:" % args.rate)
        samples = watch_memory(driver, args.seconds, args.warmup, "chart")
        added = samples[-1][3] - samples[0][3]
        grown = samples[-1][1] - samples[0][1]
        print("  rows added %d: %.1f bytes a row" % (added, grown / max(1, added)))
    finally:
        server.stopping = True
        driver.quit()
        server.shutdown()


if __name__ == "__main__":
    sys.exit(main())
