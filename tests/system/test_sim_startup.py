# One power-up of a blank card in the simulator, ended by the time limit.
import json
import os
import re
import subprocess

import pytest

BUILD = os.environ.get("PBOOT_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build", "host"))
SIM = os.path.join(BUILD, "bin", "pboot-sim")


@pytest.fixture
def run(tmp_path):
    def _run(*args):
        # The card has no time zone: its local time is UTC, and so is the simulator's.
        return subprocess.run([SIM, *args], capture_output=True, timeout=120, env={**os.environ, "TZ": "UTC"})
    return _run


def test_blank_card_starts_and_waits_until_the_time_limit(run, tmp_path):
    report = tmp_path / "report.json"
    result = run(str(tmp_path / "card"), "--time-limit", "20", "--report", str(report))
    out = result.stdout.decode()
    assert result.returncode == 13, result.stderr.decode()
    assert "pboot kernel:" in out
    assert "CAL: Running startup wrapper thread" in out
    assert "--------------- PBoot Main with networking ---------------" in out
    assert re.search(r"Firmware SHA-1 number: [0-9a-f]{40}\r", out)
    # The platform start-up in its order, the logic's design-ID block (id and build time) among it;
    # the blank flash0 then sends the boot application to recovery mode first.
    steps = ["CAL: Running startup wrapper thread", "FileSystemInit (0x00020002)", "CAL: Filesystem initialized",
             "Design ID(2): 0001000A,1735732800 '2025-01-01 12:00:00'",
             "CAL: CAL basic initializations done - calling startup function in firmwareproduct",
             "--------------- PBoot Main with networking ---------------", "Firmware SHA-1 number: ",
             "Volume flash0 mount was either unsuccessful or flash0 was unformatted, starting fallback mode"]
    at = [out.find(step) for step in steps]
    assert -1 not in at and at == sorted(at), list(zip(steps, at))
    # The console driver puts a carriage return before every line feed.
    assert "\n" not in out.replace("\r\n", "")
    data = json.loads(report.read_text())
    assert data["end"] == "time-limit"
    assert data["time_ms"] == 20000
    assert data["entry"] == 0 and data["bitstreams"] == []
    # A blank card's flash volumes are formatted at the first start: NOR writes and erases.
    nor = data["nor"]
    assert nor["erases"] > 0 and nor["programmed_bytes"] > 0 and nor["read_bytes"] > 0
    assert data["writes"] >= nor["erases"]


def test_a_time_limit_in_the_middle_of_console_output_ends_the_run(run, tmp_path):
    """The card's console buffer dies with its power; it is not pushed through a stopped UART."""
    card = str(tmp_path / "card")
    assert run(card, "--time-limit", "20").returncode == 13
    for limit in ("0.9", "1", "1.05", "1.09", "1.2"):
        report = tmp_path / f"report-{limit}.json"
        assert run(card, "--time-limit", limit, "--report", str(report)).returncode == 13, limit
        assert json.loads(report.read_text())["time_ms"] == round(float(limit) * 1000)


@pytest.mark.parametrize("args", [[], ["--time-limit"], ["--time-limit", "x", "c"], ["c", "--bogus", "1"],
                                  ["c", "--tap", "tap0"], ["c", "--speed", "2"], ["c", "d"]])
def test_bad_usage_exits_2(run, tmp_path, args):
    result = run(*[str(tmp_path / a) if a in ("c", "d") else a for a in args])
    assert result.returncode == 2
    assert b"usage: pboot-sim" in result.stderr


def test_ram_dump_holds_the_first_8_mib(run, tmp_path):
    ram = tmp_path / "ram.bin"
    assert run(str(tmp_path / "card"), "--time-limit", "0.1", "--ram", str(ram)).returncode == 13
    assert ram.stat().st_size == 8 * 1024 * 1024


def test_invalid_card_json_is_bad_usage(run, tmp_path):
    card = tmp_path / "card"
    card.mkdir()
    (card / "card.json").write_text('{"flash": "floppy"}')
    result = run(str(card), "--time-limit", "1")
    assert result.returncode == 2
    assert b"flash" in result.stderr
