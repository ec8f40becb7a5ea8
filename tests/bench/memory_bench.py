#!/usr/bin/python3
"""memory-bench: the heap's peak and each task's deepest stack use of the real ARM code under
QEMU, from the usage.json that the QEMU image's models keep in the card directory. Three power-ups
with a 4 MiB bitstream in the set: recovery mode taking the set as an upload through the device
protocol, the flash boot of what was uploaded, and a network boot over TLS 1.2 from the boot
server. Every stack must keep a quarter free and the heap must stay under its 20 MB.

The stacks were cleared when their tasks were made, and a task's use reaches down to the lowest
word that is no longer 0; the heap's figure is the highest break of the run (sampled at every
kernel tick), which is what the heap took from its region, free blocks inside it included.

Rows in the benches' table format on standard output; exit 0 when every figure passes.
PBOOT_BUILD_DIR and PBOOT_ARM_BUILD_DIR name the host and ARM builds (build/host, build/arm).
"""

import json
import random
import re
import shutil
import struct
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "system"))
import test_netboot as netboot  # noqa: E402
import test_recovery as recovery  # noqa: E402
from cards import DEMO_ADDRESS, DEMO_FIRMWARE, QEMU_IMAGE  # noqa: E402

STACK_LIMIT = 0.75
HEAP_LIMIT = 20 * 1000 * 1000  # "20 MB"
MIB = 1024 * 1024
USAGE = "usage.json"


def bitstream(path):
    preamble = [0xFFFFFFFF] * 8 + [0x000000BB, 0x11220044, 0xFFFFFFFF, 0xFFFFFFFF, 0xAA995566]
    head = struct.pack(f"<{len(preamble)}I", *preamble)
    path.write_bytes(head + random.Random(2028).randbytes(4 * MIB - len(head)))
    return path


def demo_set(work, name):
    """The demo firmware compressed and encrypted, with the 4 MiB bitstream."""
    directory = work / name
    netboot.make_set(work, name, "--bin", f"{DEMO_FIRMWARE},{DEMO_ADDRESS:#x},lzma,aes-cbc",
                     "--bit", str(bitstream(work / "logic.bit")))
    return directory


def usage_of(card):
    path = card / USAGE
    if not path.exists():
        raise RuntimeError(f"the QEMU run left no {USAGE} in {card}")
    return json.loads(path.read_text())


def recovery_then_flash_boot(work, figures):
    """Recovery mode takes the set through the update client; the next power-up boots it. Both
    run in a child process inside a network namespace: each run's record is kept as a file."""
    card = work / "recovered"
    card.mkdir()
    firmware = demo_set(work, "upload-set")
    runs = {"recovery with an upload": work / "recovery.json", "flash boot of the uploaded set": work / "flash.json"}
    recovery_record, flash_record = runs.values()

    def body(network):
        started = recovery.Card(card, "qemu")
        try:
            started.serving(network, timeout=240)
            uploaded = recovery.update("upload", firmware, timeout=900)
            if uploaded.returncode != 0:
                raise RuntimeError(f"the upload failed: {uploaded.stderr[-2000:]}")
        finally:
            started.cut_power()
        (card / USAGE).rename(recovery_record)
        again = recovery.Card(card, "qemu", network=False)
        try:
            again.wait_line(re.escape(recovery.GREETING), timeout=600)
        finally:
            again.cut_power()
        (card / USAGE).rename(flash_record)
    recovery.on_network(work, body, timeout=1800)
    for run, record in runs.items():
        if not record.exists():
            raise RuntimeError(f"the QEMU run of the {run} left no {USAGE}")
        figures[run] = json.loads(record.read_text())


def network_boot(work, figures):
    card = work / "netbooted"
    card.mkdir()
    (card / "card.json").write_text(json.dumps({"netboot_pads": True}))
    files = netboot.bp.set_files(demo_set(work, "network-set"))

    def session(channel):
        netboot.bp.boot(channel, files, report=lambda _: None)

    def check(started, server):
        started.wait_line(re.escape(netboot.GREETING), timeout=900)
        if server.outcomes != ["ok"]:
            raise RuntimeError(f"the boot server's session ended in {server.outcomes}")
    netboot.netboot(work, card, [session], netboot.tls_context(work, "1.2"), target="qemu", check=check,
                    timeout=1800)
    figures["TLS network boot"] = usage_of(card)


def row(name, measured, limit=None, passed=None):
    if limit is None:
        print("%-66s %10s" % (name, measured))
    else:
        print("%-66s %10s   limit %-8s %s" % (name, measured, limit, "PASS" if passed else "FAIL"))


def report(figures):
    passed = True
    peak_run, peak = max(((run, f["heap_peak"]) for run, f in figures.items()), key=lambda item: item[1])
    ok = peak < HEAP_LIMIT
    passed = passed and ok
    row("QEMU: heap's peak, 4 MiB bitstream (bytes)", str(peak), "<20 MB", ok)
    for run, f in figures.items():
        row(f"  {run} (bytes)", str(f["heap_peak"]))
    deepest = {}
    for run, f in figures.items():
        for stack in f["stacks"]:
            known = deepest.get(stack["name"])
            if known is None or stack["used"] > known[0]:
                deepest[stack["name"]] = (stack["used"], stack["size"], run)
    for name, (used, size, run) in sorted(deepest.items()):
        share = used / size if size else 1.0
        ok = share <= STACK_LIMIT
        passed = passed and ok
        row(f"QEMU: stack of '{name}', deepest use / size", f"{share:.3f}", f"x{STACK_LIMIT:.2f}", ok)
        row(f"  bytes of {size}, in the {run}", str(used))
    return passed


def main():
    for needed in (QEMU_IMAGE, DEMO_FIRMWARE):
        if not needed.is_file():
            print(f"memory-bench: {needed} is missing: build the arm preset first", file=sys.stderr)
            return 1
    figures = {}
    work = Path(tempfile.mkdtemp(prefix="memory-bench."))
    try:
        recovery_then_flash_boot(work, figures)
        network_boot(work, figures)
    except BaseException as error:  # the system tests' helpers fail through pytest's outcomes
        print(f"memory-bench: {type(error).__name__}: {str(error)[-3000:]}", file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0 if report(figures) else 1


if __name__ == "__main__":
    sys.exit(main())
