#!/usr/bin/python3
"""boot-time-bench: the modelled time from reset to hand-off of a flash boot, from the simulator's
report, against the time the flash bus alone needs for what that boot reads, programs and erases.
The firmware set is a 4 MiB binary and a 4 MiB bitstream. The first power-up of a freshly
installed card writes the set's repair files; the second is the ordinary boot. Each is a row: the
boot, less the waits the loader fixes by design, may take at most 1.5 times the flash's time.

The flash's time follows the chip and controller models: a byte moves in two clocks of 62.5 MHz
(four lines), a page program keeps the chip busy 0.4 ms whatever its length, a 64 KiB erase 150 ms
(the only erase the loader issues).

The waits the loader fixes by design, and what of them is subtracted:
- the console: a polled UART at 115200 baud, on which the boot's task waits whenever a line
  finds its transmit FIFO full. The simulator's report gives that wait (`console_wait_ms`), and it
  is subtracted: it is the same whatever the flash does.
- the crypto chip: every start authorizes with the chip and derives the master secret through
  it; each command's answer is polled for in 1 ms steps, as the chip driver is specified, and the
  chip takes its own execution time. The report gives the time from each command to the read of
  its answer (`crypto_chip_wait_ms`), and it is subtracted: no flash work can shorten it.
- none else on a flash boot of a card with a set: start-up has no fixed delay, the Ethernet link
  and its PHY are opened without waiting for the link or auto-negotiation, and the recovery magic
  packet is looked for only among the frames already received, without a window of its own.
What remains besides the flash is the loader's own work: the file system, the pipeline, the logic.

Rows in the benches' table format on standard output; exit 0 when both pass, 1 otherwise.
PBOOT_BUILD_DIR names the host build (default build/host).
"""

import json
import os
import random
import struct
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from boot_read_bench import BUILD, PACK, SIM, BenchError, build_setting, run  # noqa: E402

LIMIT = 1.5
SECONDS = 600
MIB = 1024 * 1024
LOAD_ADDRESS = "0x100000"

# The models' constants (sim/models/nor_flash.h, sim/models/qspi_controller.cpp).
SPI_CLOCK_HZ = 62_500_000
CLOCKS_PER_BYTE = 2
PAGE_PROGRAM_MS = 0.4
BLOCK_ERASE_MS = 150.0


def flash_ms(nor):
    """What the chips and the bus need for a run's NOR work, in milliseconds."""
    moved = nor["read_bytes"] + nor["programmed_bytes"]
    transfer = moved * CLOCKS_PER_BYTE * 1000.0 / SPI_CLOCK_HZ
    return transfer + nor["programs"] * PAGE_PROGRAM_MS + nor["erases"] * BLOCK_ERASE_MS


def firmware_set(work):
    rng = random.Random(2027)
    binary = work / "firmware.bin"
    binary.write_bytes(rng.randbytes(4 * MIB))
    # A bitstream's sync preamble, then the configuration data.
    preamble = struct.pack("<13I", *([0xFFFFFFFF] * 8 + [0xBB, 0x11220044, 0xFFFFFFFF, 0xFFFFFFFF, 0xAA995566]))
    bitstream = work / "logic.bit"
    bitstream.write_bytes(preamble + rng.randbytes(4 * MIB - len(preamble)))
    set_dir = work / "set"
    run(PACK, "make", set_dir, "--version", "bench", "--key-fill", build_setting("PBOOT_KEY_FILL_BYTE", "0xA5"),
        "--enterprise", build_setting("PBOOT_PRIVATE_ENTERPRISE_NUMBER", "16000"),
        "--bin", f"{binary},{LOAD_ADDRESS}", "--bit", str(bitstream))
    return set_dir


def power_up(card, report):
    subprocess.run([str(SIM), str(card), "--time-limit", str(SECONDS), "--report", str(report)],
                   capture_output=True, timeout=1800)
    if not report.exists():
        raise BenchError("pboot-sim wrote no report")
    data = json.loads(report.read_text())
    if data["end"] != "handoff":
        raise BenchError(f"the power-up ended in {data['end']}")
    return data


def measure(work):
    set_dir = firmware_set(work)
    card = work / "card"
    card.mkdir()
    run(PACK, "install", set_dir, card, env=dict(os.environ, PBOOT_BUILD_DIR=str(BUILD)))
    return [power_up(card, work / f"boot{n}.json") for n in (1, 2)]


def row(name, measured, limit=None, passed=None):
    if limit is None:
        print("%-66s %10s" % (name, measured))
    else:
        print("%-66s %10s   limit %-8s %s" % (name, measured, limit, "PASS" if passed else "FAIL"))


def main():
    try:
        with tempfile.TemporaryDirectory(prefix="boot-time-bench.") as work:
            boots = measure(Path(work))
    except (BenchError, OSError, subprocess.TimeoutExpired) as error:
        print(f"boot-time-bench: {error}", file=sys.stderr)
        return 1
    passed = True
    for name, boot in (("first, repair files", boots[0]), ("ordinary", boots[1])):
        flash = flash_ms(boot["nor"])
        console = boot["console_wait_ms"]
        chip = boot["crypto_chip_wait_ms"]
        ratio = (boot["time_ms"] - console - chip) / flash
        ok = ratio <= LIMIT
        passed = passed and ok
        row(f"flash boot 4+4 MiB, {name}: (time - fixed waits) / flash", f"{ratio:.3f}",
            f"x{LIMIT:.2f}", ok)
        row("  hand-off at / console waits / crypto-chip waits / flash (ms)",
            f"{boot['time_ms']} / {console} / {chip} / {flash:.0f}")
        nor = boot["nor"]
        row("  NOR bytes read / programmed, programs, erases",
            f"{nor['read_bytes']} / {nor['programmed_bytes']}, {nor['programs']}, {nor['erases']}")
    return 0 if passed else 1


if __name__ == "__main__":
    sys.exit(main())
