"""The end of a card that goes wrong: recovery mode gives up in order and restarts, and a real data
abort under QEMU leaves a readable dump in the crash area of nor0.bin, counts down and restarts."""
import json
import os
import re
import shutil
import subprocess
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("PBOOT_BUILD_DIR", ROOT / "build" / "host"))
ARM_BUILD = Path(os.environ.get("PBOOT_ARM_BUILD_DIR", ROOT / "build" / "arm"))
SIM = BUILD / "bin" / "pboot-sim"
CRASH_IMAGE = ARM_BUILD / "tests" / "cal" / "crash" / "cal_crash_data_abort.elf"
QEMU_RUN = ROOT / "tools" / "qemu" / "run"

EXIT_RESTART = 10
RECOVERY_WAIT_MS = 300000

CRASH_AREA_START = 0x220000
CRASH_AREA_SIZE = 0x40000
HEADER_SIZE = 9
DUMP_VERSION = 1
FLAG_NOT_READ = 1 << 0
FLAG_INCOMPLETE = 1 << 1
THUMB_BIT = 1
BL_SIZE = 4  # the stubs call local_abort with a 32-bit Thumb bl
# The card's 30-second countdown runs in card time, which costs minutes of wall time under
# instruction counting.
QEMU_TIMEOUT_S = 1200


def require(path):
    assert path.is_file(), f"{path} is missing: build it first"


def test_recovery_mode_waits_for_clients_with_the_watchdog_stopped(tmp_path):
    require(SIM)
    report = tmp_path / "report.json"
    # A blank card serves recovery (flash0 was unformatted); with no client for 300 s it gives up,
    # the flash boot finds nothing and serves again (the image failed to load), then the last
    # load fails too and the card restarts in order. The watchdog's 30 s never cut a wait short.
    result = subprocess.run([str(SIM), str(tmp_path / "card"), "--time-limit", "900", "--report", str(report)],
                            capture_output=True, timeout=600)
    out = result.stdout.decode(errors="replace")
    assert result.returncode == EXIT_RESTART, out[-3000:] + result.stderr.decode()
    data = json.loads(report.read_text())
    assert data["end"] == "restart"
    assert data["time_ms"] >= 2 * RECOVERY_WAIT_MS
    assert out.count("select() timed out") == 2
    assert "Restart in" not in out, "an orderly restart is no crash"


def symbol(image, name):
    """(address, size) of a global symbol of the image."""
    nm = shutil.which("arm-none-eabi-nm")
    assert nm, "arm-none-eabi-nm is missing"
    listing = subprocess.run([nm, "-S", str(image)], capture_output=True, check=True, text=True).stdout
    for line in listing.splitlines():
        fields = line.split()
        if len(fields) == 4 and fields[3] == name:
            return int(fields[0], 16), int(fields[1], 16)
    raise AssertionError(f"{name} is not in {image}")


def read_dump(card):
    nor = (card / "nor0.bin").read_bytes()
    assert len(nor) >= CRASH_AREA_START + CRASH_AREA_SIZE
    area = nor[CRASH_AREA_START:CRASH_AREA_START + CRASH_AREA_SIZE]
    header = {
        "version": int.from_bytes(area[0:2], "little"),
        "sequence": int.from_bytes(area[2:4], "little"),
        "length": int.from_bytes(area[4:8], "little"),
        "flags": area[8],
    }
    assert header["length"] <= CRASH_AREA_SIZE - HEADER_SIZE, header
    text = area[HEADER_SIZE:HEADER_SIZE + header["length"]]
    return header, text.decode("ascii")


def task_entry(text, name):
    """The dump's record of the task `name`: from its "# " line to the next record."""
    match = re.search(r"^# [0-9A-F]+ " + re.escape(name) + r"\r\n(.*?)(?=^# )", text, re.M | re.S)
    assert match, f"no record of {name} in the task list"
    return match.group(1)


def test_a_data_abort_leaves_a_readable_dump_and_restarts(tmp_path):
    require(CRASH_IMAGE)
    card = tmp_path / "card"
    # The run is mostly the 30-s countdown: at 32 ns an instruction the card's seconds pass
    # quickly in wall time, and the crash path waits on the timer, not on instruction counts.
    env = dict(os.environ, PBOOT_QEMU_IMAGE=str(CRASH_IMAGE), PBOOT_QEMU_ICOUNT_SHIFT="5")
    result = subprocess.run([str(QEMU_RUN), str(card)], capture_output=True, timeout=QEMU_TIMEOUT_S, env=env)
    console = result.stdout.decode(errors="replace")
    assert result.returncode == EXIT_RESTART, console[-2000:] + result.stderr.decode()
    assert console.endswith("Flash writer error status: n/a\r\nRestart in 30 seconds" + "." * 30), console[-500:]

    header, text = read_dump(card)
    assert header["version"] == DUMP_VERSION
    assert header["sequence"] == 1, "the first dump on an erased area"
    assert header["flags"] & FLAG_NOT_READ, "a new dump is unread"
    assert not header["flags"] & FLAG_INCOMPLETE, "the dump was closed"
    assert header["length"] > 0
    # What follows the dump is still erased: the length covers everything written.
    nor = (card / "nor0.bin").read_bytes()
    after = CRASH_AREA_START + HEADER_SIZE + header["length"]
    assert nor[after:after + 64] == b"\xff" * 64

    assert text.startswith("** Kernel\r\n")
    assert re.search(r"^Current thread: [0-9A-F]+ Crasher\r$", text, re.M)
    tasks = re.search(r"^Thread list: \(size (\d+)\)\r$", text, re.M)
    assert tasks and int(tasks.group(1)) >= 2
    assert len(re.findall(r"^# [0-9A-F]+ ", text, re.M)) == int(tasks.group(1))
    crasher = task_entry(text, "Crasher")
    assert "[Currently active]" in crasher

    # The crashing task's stack holds the return address of the data-abort stub's call into
    # local_abort: the abort came in through that vector and no other.
    stub, stub_size = symbol(CRASH_IMAGE, "dataAbortStub")
    stack = re.search(r"^Stk: ([0-9A-F|]+)", crasher, re.M)
    assert stack, crasher
    words = [int(w, 16) for w in stack.group(1).split("|") if w]
    call_sites = [(w & ~THUMB_BIT) - BL_SIZE for w in words]
    assert any(stub <= site < stub + stub_size for site in call_sites), \
        f"no return into dataAbortStub (0x{stub:X}) on the crashing task's stack"
