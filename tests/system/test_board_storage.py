# The control EEPROM through start-up, in the simulator and in the QEMU image: the board values
# on the console, the flash erase log partition added once, bad contents reported without a
# crash, and a page write torn by a power cut.
import os
import random
import select
import struct
import subprocess
import sys
import time
import zlib

import pytest

ROOT = os.path.join(os.path.dirname(__file__), "..", "..")
BUILD = os.environ.get("PBOOT_BUILD_DIR", os.path.join(ROOT, "build", "host"))
ARM_BUILD = os.environ.get("PBOOT_ARM_BUILD_DIR", os.path.join(ROOT, "build", "arm"))
SIM = os.path.join(BUILD, "bin", "pboot-sim")
QEMU_IMAGE = os.path.join(ARM_BUILD, "pboot-qemu.elf")
QEMU_RUN = os.path.join(ROOT, "tools", "qemu", "run")
MAKE_EEPROM = os.path.join(ROOT, "tools", "eeprom", "make_eeprom.py")

CAPACITY = 0x4000
PAGE = 64
MAC = "02:00:5e:10:20:30"
UID = "a1b2c3d4e5f60718293a4b5c"
SPEED = 2500
BOARD_LINES = ["CAL: HsBusDownLinkSpeed = %d" % SPEED, "CAL: Mac0 = " + MAC, "CAL: Eeprom NodeUID = " + UID]
CREATED = "Created flash erase log partition"
INVALID = "CAL: ERROR - Invalid eeprom content. Please update your eeprom content."
# The file system starts right after the board storage step of start-up.
PAST_BOARD_STORAGE = "FileSystemInit ("


def make_eeprom(path, *options):
    subprocess.run([sys.executable, MAKE_EEPROM, str(path), "--mac", MAC, "--node-uid", UID,
                    "--link-speed", str(SPEED), *options], check=True)
    return path.read_bytes()


def sim(card, *args):
    # A blank card's first start formats both flash volumes before the last start-up lines.
    result = subprocess.run([SIM, str(card), "--time-limit", "30", *args], capture_output=True, timeout=300)
    return result.returncode, result.stdout.decode(errors="replace")


def qemu(card, until=PAST_BOARD_STORAGE, deadline=120):
    """QEMU runs until it is killed: its output up to the line `until` (start-up has then left the
    EEPROM alone), or whatever came within the deadline. A loaded machine only makes it slower."""
    assert os.path.isfile(QEMU_IMAGE), "build the arm preset first: %s is missing" % QEMU_IMAGE
    env = dict(os.environ, PBOOT_QEMU_IMAGE=QEMU_IMAGE)
    proc = subprocess.Popen([QEMU_RUN, str(card)], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env)
    out = bytearray()
    end = time.monotonic() + deadline
    try:
        while until.encode() not in out and time.monotonic() < end:
            ready, _, _ = select.select([proc.stdout], [], [], 0.5)
            if ready:
                chunk = os.read(proc.stdout.fileno(), 4096)
                if not chunk:
                    break
                out += chunk
    finally:
        proc.terminate()
        rest, _ = proc.communicate(timeout=10)
        out += rest
    return out.decode(errors="replace")


def partitions(image):
    """(start, size) of every partition the locator names."""
    assert image[:2] == b"PL"
    count = image[2]
    starts = list(struct.unpack_from("<%dI" % count, image, 4))
    return [(s, e - s) for s, e in zip(starts, starts[1:] + [len(image)])]


def forward_blocks(image, start, size):
    """Whole forward blocks (header and data) of a plain partition, checked against their CRC."""
    blocks, offset = [], 0
    while size - offset >= 12:
        tag, crc, length = struct.unpack_from("<III", image, start + offset)
        if tag == 0xFFFFFFFF and crc == 0xFFFFFFFF:
            break
        data = image[start + offset + 12:start + offset + 12 + length]
        assert len(data) == length and zlib.crc32(data) == crc
        blocks.append(image[start + offset:start + offset + 12 + length])
        offset += 12 + length
    return blocks


def crc8(data):
    crc = 0xFF
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = ((crc << 1) ^ 0x07) & 0xFF if crc & 0x80 else (crc << 1) & 0xFF
    return crc


def check_erase_log(image, start, size):
    """The first 12 bytes unused, then whole 4-byte entries, each blank or carrying its CRC-8."""
    assert image[start:start + 12] == b"\xff" * 12
    for offset in range(start + 12, start + size, 4):
        entry = image[offset:offset + 4]
        if entry != b"\xff" * 4:
            assert entry[3] == crc8(entry[:3]), "erase log entry at %d: %s" % (offset, entry.hex())


def check_erase_log_added(before, after):
    old, new = partitions(before), partitions(after)
    assert len(old) == 3 and len(new) == 4
    assert new[3][1] == 0x200 and new[3][0] + 0x200 == CAPACITY
    check_erase_log(after, *new[3])
    for index in (0, 1):
        assert forward_blocks(after, *new[index]) == forward_blocks(before, *old[index])
    assert forward_blocks(after, *new[0]), "the board data block is gone"


def outside_erase_log(image):
    """Everything but the erase log partition, which every flash erase writes to."""
    start, size = partitions(image)[3]
    return image[:start] + image[start + size:]


@pytest.fixture
def card(tmp_path):
    path = tmp_path / "card"
    path.mkdir()
    return path


def test_start_up_prints_the_board_values_and_adds_the_erase_log_once(card):
    original = make_eeprom(card / "eeprom.bin")
    status, out = sim(card)
    assert status == 13
    for line in BOARD_LINES + [CREATED]:
        assert line in out
    # The Ethernet link opens with the board's address.
    assert "PBOOT - Setting mac from eeprom" in out and "Setting default mac!" not in out
    stored = (card / "eeprom.bin").read_bytes()
    check_erase_log_added(original, stored)

    status, out = sim(card)
    assert status == 13
    assert BOARD_LINES[0] in out and CREATED not in out and "Error creating" not in out
    assert outside_erase_log((card / "eeprom.bin").read_bytes()) == outside_erase_log(stored)


def test_four_partitions_are_taken_as_they_are(card):
    original = make_eeprom(card / "eeprom.bin", "--partitions", "4")
    status, out = sim(card)
    assert status == 13 and CREATED not in out and BOARD_LINES[2] in out
    assert outside_erase_log((card / "eeprom.bin").read_bytes()) == outside_erase_log(original)


@pytest.mark.parametrize("content", [
    None,                                   # a missing file: created blank
    b"\xff" * CAPACITY,
    b"PL\x03\x00",                          # truncated inside the locator
    "truncated-block",
    "random",
], ids=["missing", "blank", "truncated-locator", "truncated-block", "random"])
def test_bad_contents_are_reported_and_the_run_goes_on(card, tmp_path, content):
    eeprom = card / "eeprom.bin"
    if content == "truncated-block":
        content = make_eeprom(tmp_path / "whole.bin")[:40]
    elif content == "random":
        content = bytes(random.Random(7).getrandbits(8) for _ in range(CAPACITY))
    if content is not None:
        eeprom.write_bytes(content)
    status, out = sim(card)
    assert status == 13, out
    assert INVALID in out
    assert "--------------- PBoot Main with networking ---------------" in out
    if content is not None and content[:3] == b"PL\x03" and len(content) >= 16:
        # The locator still stands, so the erase log is added even though the board data is bad.
        assert CREATED in out and partitions(eeprom.read_bytes())[3][1] == 0x200
    else:
        # Nothing was written: a missing file is created blank, a short one stays as it was.
        assert eeprom.read_bytes() == (b"\xff" * CAPACITY if content is None else content)


def test_missing_board_values_are_named(card):
    make_eeprom(card / "eeprom.bin", "--without", "mac", "--without", "node-uid", "--without", "link-speed")
    status, out = sim(card)
    assert status == 13 and INVALID not in out
    for name in ("HsBusDownLinkSpeed", "Mac", "NodeUID"):
        assert "CAL: ERROR - %s not found on eeprom. Please update your eeprom." % name in out
    assert "PBOOT - Setting default mac!" in out


def test_a_page_write_cut_by_the_power_is_torn_and_the_next_start_runs(card, tmp_path):
    original = make_eeprom(card / "eeprom.bin")
    complete = tmp_path / "complete"
    complete.mkdir()
    (complete / "eeprom.bin").write_bytes(original)
    assert sim(complete)[0] == 13
    finished = (complete / "eeprom.bin").read_bytes()

    report = tmp_path / "report.json"
    status, _ = sim(card, "--cut-power-at", "3", "--report", str(report))
    assert status == 12
    assert '"end":"power-cut"' in report.read_text() and '"writes":3' in report.read_text()
    torn = (card / "eeprom.bin").read_bytes()
    changed = {i // PAGE for i in range(CAPACITY) if torn[i] != original[i] and torn[i] != finished[i]}
    assert changed, "no page holds bytes of neither the old nor the new content"

    status, out = sim(card)
    assert status == 13
    assert "--------------- PBoot Main with networking ---------------" in out


def test_the_qemu_image_keeps_the_eeprom_in_the_card_directory(card):
    original = make_eeprom(card / "eeprom.bin")
    out = qemu(card)
    for line in BOARD_LINES + [CREATED]:
        assert line in out, out
    stored = (card / "eeprom.bin").read_bytes()
    check_erase_log_added(original, stored)

    out = qemu(card)
    assert BOARD_LINES[1] in out and CREATED not in out, out
    assert outside_erase_log((card / "eeprom.bin").read_bytes()) == outside_erase_log(stored)
