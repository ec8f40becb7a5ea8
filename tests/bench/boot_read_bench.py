#!/usr/bin/python3
"""boot-read-bench: how much of the NOR flash an ordinary flash boot reads, from the simulator's
report. An ordinary boot is the second power-up of a card with a firmware set (its repair files
written by the first); it may read at most 1.05 times the components' stored size beyond the
mounts. The mounts are measured on a copy of the very card state the boot starts from, powered up
until the boot's own log line "init_system - enter" (the volumes are up by then and nothing else
has been read): the simulator is deterministic, so that copy reads what the boot read until then.
Everything after it counts against the components: keystore, boot counter, manifest, signature,
certificate, the repair files' check and the components themselves.

One line with the figure, its limit and PASS or FAIL on standard output; exit 0 on PASS, 1
otherwise. PBOOT_BUILD_DIR names the host build (default build/host).
"""

import json
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("PBOOT_BUILD_DIR", ROOT / "build" / "host"))
SIM = BUILD / "bin" / "pboot-sim"
PACK = ROOT / "tools" / "pack" / "pboot-pack"
LIMIT = 1.05
SECONDS = 120


class BenchError(Exception):
    pass


def run(*command, env=None):
    result = subprocess.run([str(c) for c in command], capture_output=True, text=True, env=env, timeout=600)
    if result.returncode != 0:
        raise BenchError(f"{Path(str(command[0])).name} {command[1]} failed: {result.stderr.strip()[-2000:]}")
    return result


def build_setting(name, default):
    cache = BUILD / "CMakeCache.txt"
    if cache.is_file():
        for line in cache.read_text().splitlines():
            if line.startswith(name + ":"):
                return line.split("=", 1)[1].strip("'")
    return default


def contents():
    """A set of the usual shape: a compressed and encrypted application, a plain one and a
    bitstream, about a megabyte as loaded."""
    rng = random.Random(2026)
    words = [rng.randbytes(rng.randrange(2, 9)).hex().encode() for _ in range(400)]
    application = bytearray()
    while len(application) < 640 * 1024:
        application += rng.choice(words) + b" "
    preamble = struct.pack("<13I", *([0xFFFFFFFF] * 8 + [0xBB, 0x11220044, 0xFFFFFFFF, 0xFFFFFFFF, 0xAA995566]))
    return {
        "app.bin": (bytes(application), "0x100000,lzma,aes-cbc"),
        "helper.bin": (rng.randbytes(192 * 1024 + 3), "0x600000"),
        "logic.bit": (preamble + rng.randbytes(160 * 1024), None),
    }


def power_up(card, report, seconds):
    """Returns the run's report and its console output."""
    result = subprocess.run([str(SIM), str(card), "--time-limit", str(seconds), "--report", str(report)],
                            capture_output=True, text=True, errors="replace", timeout=600)
    if not report.exists():
        raise BenchError("pboot-sim wrote no report")
    return json.loads(report.read_text()), result.stdout + result.stderr


def measure(work):
    args = []
    for name, (data, options) in contents().items():
        path = work / name
        path.write_bytes(data)
        args += ["--bit", str(path)] if name.endswith(".bit") else ["--bin", f"{path},{options}"]
    set_dir = work / "set"
    run(PACK, "make", set_dir, "--version", "bench", "--key-fill", build_setting("PBOOT_KEY_FILL_BYTE", "0xA5"),
        "--enterprise", build_setting("PBOOT_PRIVATE_ENTERPRISE_NUMBER", "16000"), *args)
    stored = sum((set_dir / name).stat().st_size for name in contents())

    card = work / "card"
    card.mkdir()
    run(PACK, "install", set_dir, card, env=dict(os.environ, PBOOT_BUILD_DIR=str(BUILD)))
    first, _ = power_up(card, work / "boot1.json", SECONDS)
    if first["end"] != "handoff":
        raise BenchError(f"the first power-up of the set ended in {first['end']}")
    before = work / "before"
    shutil.copytree(card, before)
    boot, console = power_up(card, work / "boot2.json", SECONDS)
    if boot["end"] != "handoff":
        raise BenchError(f"the ordinary boot ended in {boot['end']}")
    mounted = re.search(r"init_system - enter \((\d+)\)", console)
    if not mounted:
        raise BenchError("the ordinary boot logged no \"init_system - enter\"")
    mounts, _ = power_up(before, work / "mounts.json", int(mounted.group(1)) / 1000)
    return stored, boot["nor"]["read_bytes"], mounts["nor"]["read_bytes"]


def main():
    try:
        with tempfile.TemporaryDirectory(prefix="boot-read-bench.") as work:
            stored, booted, mounts = measure(Path(work))
    except (BenchError, OSError, subprocess.TimeoutExpired) as error:
        print(f"boot-read-bench: {error}", file=sys.stderr)
        return 1
    figure = (booted - mounts) / stored
    passed = figure <= LIMIT
    print("%-66s %10s   limit %-8s %s" % ("flash boot: NOR bytes read beyond the mounts per stored byte",
                                          f"{figure:.3f}", f"x{LIMIT:.2f}", "PASS" if passed else "FAIL"))
    for name, value in (("components as stored (bytes)", stored), ("NOR bytes read, ordinary boot", booted),
                        ("NOR bytes read by the mounts of that boot", mounts)):
        print("  %-64s %10d" % (name, value))
    return 0 if passed else 1


if __name__ == "__main__":
    sys.exit(main())
