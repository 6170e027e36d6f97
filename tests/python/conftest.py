"""Fixtures of the package's tests: an emulator per test, the VISA trace of the driver's wire, and a session
on the emulator. CTest sets KT5810_DRIVER, KT5810_EMULATOR and the engine's and VISA's paths to the tree's."""
import codecs
import os
import re
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python"))

import kt5810  # noqa: E402

# What the tests need of the tree: CTest sets each (tests/python/CMakeLists.txt).
_NEEDED = ("KT5810_DRIVER", "KT5810_RUNNER", "KT5810_EMULATOR", "IVI_ENGINE_LIBRARY", "VISA_LIBRARY")


def pytest_collection_modifyitems(config, items):
    missing = [name for name in _NEEDED if not os.environ.get(name)]
    if missing:
        skip = pytest.mark.skip(reason="the package's tests need this tree's libraries: run them with `ctest "
                                       "--preset release -L python`, or set %s" % ", ".join(missing))
        for item in items:
            item.add_marker(skip)


_TRACE_LINE = re.compile(r'^\d+ \d+ \S+ (\w+) "(.*)" (\w+)$')


class Trace:
    """The VISA trace file: the driver's writes, each as the bytes it sent (text)."""

    def __init__(self, path):
        self.path = path
        self._mark = 0

    def _entries(self):
        with open(self.path, encoding="utf-8") as f:
            for line in f:
                found = _TRACE_LINE.match(line.rstrip("\n"))
                if found:
                    yield found.group(1), codecs.decode(found.group(2), "unicode_escape")

    def mark(self):
        """Later calls of writes() give only what was sent after now."""
        self._mark = sum(1 for kind, _ in self._entries() if kind == "write")

    def writes(self):
        """The lines written since the mark, split at their line ends."""
        sent = [data for kind, data in self._entries() if kind == "write"][self._mark:]
        return [line for data in sent for line in data.split("\n") if line]


@pytest.fixture
def emulator():
    with kt5810.Emulator(pack={"cells": 14, "capacity_ah": 10, "soc": 50}) as emu:
        yield emu


@pytest.fixture
def trace(tmp_path, monkeypatch):
    path = tmp_path / "visa-trace.txt"
    path.touch()
    monkeypatch.setenv("VISA_TRACE", str(path))
    return Trace(str(path))


@pytest.fixture
def inst(emulator, trace):
    """A session on the emulator, reset, with the trace marked after opening; without the status check
    after each call, so that the trace holds only the lines of the call itself."""
    with kt5810.Instrument(emulator.resource, reset=True, check_status=False) as session:
        trace.mark()
        yield session
