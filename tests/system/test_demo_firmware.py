"""The demo firmware on QEMU's zynq machine, started on its own: it greets, checks the interrupt mask
and the hand-over block at 0x28000 (made here with hashlib), prints one line per check and leaves
through semihosting with 0 when all pass and 1 otherwise."""
import hashlib
import os
import struct
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
ARM_BUILD = Path(os.environ.get("PBOOT_ARM_BUILD_DIR", ROOT / "build" / "arm"))
ELF = ARM_BUILD / "demo-firmware.elf"
BIN = ARM_BUILD / "demo-firmware.bin"

ENTRY = 0x00100000
HAND_OVER_BLOCK = 0x28000
PREFIX = "pboot demo firmware: "
QEMU_TIMEOUT_S = 60

# A stub that unmasks IRQ and FIQ and branches to the entry: a hand-off done wrong.
STUB_AT = 0x00200000
STUB_WORDS = [
    0xF10800C0,  # cpsie if
    0xE51FF004,  # ldr pc, [pc, #-4]
    ENTRY,
]


def sealed(secret):
    return secret + hashlib.sha256(secret).digest()


def flipped(data, index):
    return data[:index] + bytes([data[index] ^ 0x01]) + data[index + 1:]


MASTER = bytes(range(0x40, 0x60))
PREMASTER = bytes(range(0xA0, 0xC0))
ABSENT = bytes(64)


def run_firmware(tmp_path, block, image=ELF, unmask=False):
    block_file = tmp_path / "hand-over.bin"
    block_file.write_bytes(block)
    if image.suffix == ".bin":
        load = ["-device", f"loader,file={image},addr={ENTRY:#x},force-raw=on"]
    else:
        load = ["-device", f"loader,file={image}"]
    if unmask:
        for i, word in enumerate(STUB_WORDS):
            load += ["-device", f"loader,addr={STUB_AT + 4 * i:#x},data={word:#x},data-len=4"]
        load += ["-device", f"loader,addr={STUB_AT:#x},cpu-num=0"]
    else:
        load += ["-device", f"loader,addr={ENTRY:#x},cpu-num=0"]
    command = ["qemu-system-arm", "-M", "xilinx-zynq-a9", "-m", "1024", "-nographic", "-monitor", "none",
               "-serial", "stdio", "-nic", "none", "-semihosting-config", "enable=on,target=native",
               "-device", f"loader,file={block_file},addr={HAND_OVER_BLOCK:#x},force-raw=on"] + load
    result = subprocess.run(command, capture_output=True, timeout=QEMU_TIMEOUT_S)
    lines = [line.strip() for line in result.stdout.decode(errors="replace").splitlines() if line.strip()]
    return result.returncode, lines


def require_images():
    for path in (ELF, BIN):
        assert path.is_file(), f"{path} is missing: build the arm preset first"


def test_the_flat_image_starts_at_its_entry_and_passes_a_sound_hand_off(tmp_path):
    require_images()
    header = ELF.read_bytes()[:0x1C]
    assert header[:4] == b"\x7fELF"
    assert struct.unpack_from("<I", header, 0x18)[0] == ENTRY
    # The flat file is what the loader places at the entry: run it raw from there.
    status, lines = run_firmware(tmp_path, sealed(MASTER) + sealed(PREMASTER), image=BIN)
    assert lines == [
        PREFIX + "hello",
        PREFIX + "IRQ and FIQ masked: ok",
        PREFIX + "pre-master secret matches its digest: ok",
        PREFIX + "master secret matches its digest: ok",
        PREFIX + "all checks passed",
    ]
    assert status == 0


@pytest.mark.parametrize("block, unmask, expected, status", [
    (ABSENT + sealed(PREMASTER), False,
     ["IRQ and FIQ masked: ok", "pre-master secret matches its digest: ok", "master secret absent: ok"], 0),
    (sealed(MASTER) + flipped(sealed(PREMASTER), 63), False,
     ["IRQ and FIQ masked: ok", "pre-master secret matches its digest: FAILED",
      "master secret matches its digest: ok"], 1),
    (flipped(sealed(MASTER), 5) + sealed(PREMASTER), False,
     ["IRQ and FIQ masked: ok", "pre-master secret matches its digest: ok",
      "master secret matches its digest: FAILED"], 1),
    (bytes(128), False,
     ["IRQ and FIQ masked: ok", "pre-master secret matches its digest: FAILED", "master secret absent: ok"], 1),
    (sealed(MASTER) + sealed(PREMASTER), True,
     ["IRQ and FIQ masked: FAILED", "pre-master secret matches its digest: ok",
      "master secret matches its digest: ok"], 1),
], ids=["master-absent", "premaster-digest-damaged", "master-damaged", "blank-block", "interrupts-unmasked"])
def test_each_check_reports_its_own_line_and_sets_the_status(tmp_path, block, unmask, expected, status):
    require_images()
    got_status, lines = run_firmware(tmp_path, block, unmask=unmask)
    verdict = "all checks passed" if status == 0 else "a check failed"
    assert lines == [PREFIX + "hello"] + [PREFIX + line for line in expected] + [PREFIX + verdict]
    assert got_status == status
