"""The security mode a card starts in, in the simulator and under QEMU: software without a chip or
with a fresh one, hardware with the chip's keystore after `pboot-card label`, enforced when JTAG is
disabled, and a refused start when enforced mode has no usable chip. The secrets that the start
derives are taken from the card's memory and looked for in the log and on the flash; the
derivations are recomputed here with Python's hashlib and hmac."""
import base64
import hashlib
import hmac
import json
import os
import re
import shutil
import struct
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("PBOOT_BUILD_DIR", ROOT / "build" / "host"))
ARM_BUILD = Path(os.environ.get("PBOOT_ARM_BUILD_DIR", ROOT / "build" / "arm"))
SIM = BUILD / "bin" / "pboot-sim"
TOOL = BUILD / "bin" / "pboot-card"
QEMU_IMAGE = ARM_BUILD / "pboot-qemu.elf"
QEMU_RUN = ROOT / "tools" / "qemu" / "run"

EXIT_RESTART = 10
EXIT_TIME_LIMIT = 13
OCM_START = 0x28000
OCM_END = 0x30000
KEY_STATE_SIZE = 128
QEMU_SECONDS = 40
# The simulated card's processor and the tag that its logic derives from the user eFuses.
IDCODE = 0x13727093
PL_TAG = bytes.fromhex("5a17c3089e41b62d")

FATAL = "Cryptochip failure is fatal in enforced security mode"
# atecc.bin: magic, version, kind, then the configuration, OTP and data zones; slots 0-7 hold 36
# bytes, slot 8 416, slots 9-15 72.
ATECC_DATA_ZONE = 4 + 4 + 1 + 128 + 64


def atecc_slot(image, slot):
    offset = ATECC_DATA_ZONE + sum(36 if s < 8 else 416 if s == 8 else 72 for s in range(slot))
    return image[offset:offset + (36 if slot < 8 else 416 if slot == 8 else 72)]


HW_KEYSTORE = "/flash0/keystore/hwkeys.kdb"
SW_KEYSTORE = "/flash0/keystore/swkeys.kdb"


def build_setting(name, default):
    """A build setting as the build under test was configured with it."""
    cache = BUILD / "CMakeCache.txt"
    if cache.is_file():
        for line in cache.read_text().splitlines():
            if line.startswith(name + ":"):
                return line.split("=", 1)[1].strip("'")
    return default


PLATFORM_BINDING = build_setting("PBOOT_PLATFORM_BINDING", "development platform binding key").encode()
CHIP_AUTH_LABEL = build_setting("PBOOT_CHIP_AUTH_LABEL", "chip-access").encode()
HW_MAC_PREFIX = build_setting("PBOOT_HW_KEY_MAC_PREFIX", "keystore mac: ").encode()


def tool(*args, check=True):
    result = subprocess.run([str(TOOL), *map(str, args)], capture_output=True, timeout=600)
    if check and result.returncode != 0:
        raise AssertionError(f"pboot-card {args} exited {result.returncode}: {result.stderr.decode()}")
    return result


def make_card(tmp_path, name="card", **config):
    card = tmp_path / name
    card.mkdir()
    if config:
        (card / "card.json").write_text(json.dumps(config))
    return card


def switch_on(card, tmp_path, name, content=b""):
    marker = tmp_path / ("switch-" + name)
    marker.write_bytes(content)
    tool("put", card, marker, "/flash0/keystore/" + name)


def sim(card, tmp_path, seconds=20):
    """One power-up; its exit status, console and the card's memory at the end."""
    ram = tmp_path / "ram.bin"
    result = subprocess.run([str(SIM), str(card), "--time-limit", str(seconds), "--ram", str(ram)],
                            capture_output=True, timeout=600)
    return result.returncode, result.stdout.decode(errors="replace"), ram.read_bytes() if ram.exists() else b""


def qemu(card, seconds=QEMU_SECONDS):
    """QEMU runs until it is killed: its console after some seconds."""
    assert QEMU_IMAGE.is_file(), f"build the arm preset first: {QEMU_IMAGE} is missing"
    env = dict(os.environ, PBOOT_QEMU_IMAGE=str(QEMU_IMAGE))
    proc = subprocess.Popen([str(QEMU_RUN), str(card)], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env)
    try:
        out, _ = proc.communicate(timeout=seconds)
    except subprocess.TimeoutExpired:
        proc.terminate()
        out, _ = proc.communicate(timeout=10)
    return out.decode(errors="replace")


def security_mode(out):
    modes = re.findall(r"set_security_mode: (\w+)", out)
    assert modes, out[-3000:]
    return modes[-1]


def system_keystore(out):
    names = re.findall(r"Init syskeystore in '([^']+)'", out)
    assert names and "Syskeystore initialized" in out, out[-3000:]
    return names[-1]


def key_state(ram):
    """(master secret, pre-master secret) of the key state block in on-chip memory, each secret
    followed by its SHA-256; None for a secret that is not present."""
    def sealed(secret, digest):
        return any(secret) and hashlib.sha256(secret).digest() == digest

    found = (None, None)
    for offset in range(OCM_START, OCM_END - KEY_STATE_SIZE + 1, 4):
        block = ram[offset:offset + KEY_STATE_SIZE]
        if not sealed(block[64:96], block[96:128]):
            continue
        if sealed(block[0:32], block[32:64]):
            return block[0:32], block[64:96]
        # A window 64 bytes early also looks like a block with only a pre-master secret.
        found = found if found[1] else (None, block[64:96])
    return found


def forms(secret):
    """The ways a secret could leak: raw, hex in both cases, Base64."""
    return [secret, secret.hex().encode(), secret.hex().upper().encode(), base64.b64encode(secret),
            secret.hex().encode()[:32]]


def label(card):
    result = tool("label", card, check=False)
    return result.returncode, result.stdout.decode(), result.stderr.decode(errors="replace")


@pytest.fixture
def labelled(tmp_path):
    card = make_card(tmp_path)
    status, answer, log = label(card)
    assert status == 0, log[-3000:]
    assert "security mode: hardware" in answer, answer
    return card


@pytest.mark.parametrize("chip", ["none", "608b", "608a", "508a"])
def test_a_card_without_a_labelled_chip_starts_in_software_mode(tmp_path, chip):
    card = make_card(tmp_path, crypto_chip=chip)
    status, out, ram = sim(card, tmp_path)
    assert status == EXIT_TIME_LIMIT, out[-3000:]
    if chip == "none":
        assert "init_system - no cryptochip available, fallback to SW mode" in out
    else:
        assert "Cryptochip is unpersonalized" in out and "downgrade to software security mode" in out
    assert "Not using cryptodevice" in out
    assert security_mode(out) == "software"
    assert system_keystore(out) == SW_KEYSTORE
    assert "Drive has not been labeled, no SC" in out
    master, _ = key_state(ram)
    assert master is None


@pytest.mark.parametrize("chip", ["608b", "508a"])
def test_a_labelled_card_starts_in_hardware_mode_with_the_chips_keystore(tmp_path, chip):
    card = make_card(tmp_path, crypto_chip=chip)
    status, answer, log = label(card)
    assert status == 0, log[-3000:]
    assert "AUTOPERSONALIZATION" in log and "configuring HW keystore" in log and "personalizing HW keystore" in log
    assert "init_system - Using HW-backed keystore" in log

    status, out, ram = sim(card, tmp_path)
    assert status == EXIT_TIME_LIMIT, out[-3000:]
    assert "init_system - Using HW-backed keystore" in out and "AUTOPERSONALIZATION" not in out
    assert security_mode(out) == "hardware"
    assert system_keystore(out) == HW_KEYSTORE
    assert "Downgrading" not in out
    # Every secret of the start stays in the secure pool.
    assert "SECRETS ARE BEING LEAKED" not in out and "SECRETS ARE BEING LEAKED" not in log

    # The pre-master secret binds processor, logic and product; the system id names it; the
    # keystore's header is authenticated with the key that the master secret gives.
    master, premaster = key_state(ram)
    assert master is not None
    assert premaster == hashlib.pbkdf2_hmac("sha256", struct.pack("<I", IDCODE) + PL_TAG, PLATFORM_BINDING, 10000, 32)
    # The chip holds the authorization key derived from the pre-master secret.
    authkey = hashlib.pbkdf2_hmac("sha256", CHIP_AUTH_LABEL + b"\0", premaster, 101, 32)
    assert atecc_slot((card / "atecc.bin").read_bytes(), 15)[:32] == authkey
    system_id = hashlib.sha256(premaster).hexdigest()[:16]
    assert f"System id: {system_id}" in out
    assert f"System id: {system_id}" in log and f"system id: {system_id}" in answer
    header = tmp_path / "hwkeys.kdb"
    tool("get", card, HW_KEYSTORE, header)
    data = header.read_bytes()
    mac_key = hashlib.pbkdf2_hmac("sha256", HW_MAC_PREFIX + b"hwkeys.kdb", master, 100, 32)
    tags = [hmac.new(mac_key, data[:64] + struct.pack(form, 0), hashlib.sha256).digest() for form in ("<I", "<Q")]
    assert data[64:96] in tags


def test_a_second_start_gives_the_same_secrets(labelled, tmp_path):
    _, _, first = sim(labelled, tmp_path)
    _, out, second = sim(labelled, tmp_path)
    assert security_mode(out) == "hardware"
    assert key_state(first) == key_state(second)


def test_jtag_disabled_on_a_labelled_card_starts_in_enforced_mode(labelled, tmp_path):
    (labelled / "card.json").write_text(json.dumps({"jtag_disabled": True}))
    status, out, ram = sim(labelled, tmp_path)
    assert status == EXIT_TIME_LIMIT, out[-3000:]
    assert "JTAG disabled, set security enforcing mode" in out
    assert "Upgrading security mode to enforced from current hardware" in out
    assert security_mode(out) == "enforced"
    assert system_keystore(out) == HW_KEYSTORE
    assert FATAL not in out
    assert key_state(ram)[0] is not None


@pytest.mark.parametrize("chip", ["none", "608b"])
def test_enforced_mode_without_a_usable_chip_refuses_to_start(tmp_path, chip):
    card = make_card(tmp_path, crypto_chip=chip, jtag_disabled=True)
    status, out, _ = sim(card, tmp_path)
    assert status == EXIT_RESTART, out[-3000:]
    assert FATAL in out and "UNHANDLED std::exception" in out
    assert "Syskeystore initialized" not in out


def test_a_keystore_moved_to_another_card_does_not_open_with_its_hardware_keys(tmp_path):
    first, second = make_card(tmp_path, "first"), make_card(tmp_path, "second")
    for card in (first, second):
        assert label(card)[0] == 0
    for volume in ("nor0.bin", "nor1.bin"):
        shutil.copyfile(first / volume, second / volume)
    status, out, _ = sim(second, tmp_path)
    assert status == EXIT_TIME_LIMIT, out[-3000:]
    assert "init_system - Using HW-backed keystore" in out  # the second card's own chip still works
    assert f"Error opening '{HW_KEYSTORE}'" in out and "Downgrading to soft keys" in out
    assert security_mode(out) == "software"
    assert system_keystore(out) == SW_KEYSTORE


def test_no_secret_reaches_the_log_or_the_flash_with_the_debug_switch_on(tmp_path):
    card = make_card(tmp_path)
    switch_on(card, tmp_path, "debug")
    status, _, label_log = label(card)
    assert status == 0, label_log[-3000:]
    status, out, ram = sim(card, tmp_path)
    assert status == EXIT_TIME_LIMIT
    assert "has_master_key true" in out  # detail lines are on
    master, premaster = key_state(ram)
    assert master is not None
    authkey = hashlib.pbkdf2_hmac("sha256", CHIP_AUTH_LABEL + b"\0", premaster, 101, 32)

    files = {}
    for path in (HW_KEYSTORE, "/flash0/logs/pboot.log"):
        copy = tmp_path / path.replace("/", "_")
        if tool("get", card, path, copy, check=False).returncode == 0:
            files[path] = copy.read_bytes()
    assert HW_KEYSTORE in files
    for volume in ("nor0.bin", "nor1.bin"):
        files[volume] = (card / volume).read_bytes()
    files["console"] = out.encode()
    files["label console"] = label_log.encode()
    chip_key = atecc_slot((card / "atecc.bin").read_bytes(), 0)
    secrets = [("master secret", master), ("pre-master secret", premaster), ("authorization key", authkey),
               ("chip's private key", chip_key[:32]), ("chip's private key", chip_key[4:])]
    for name, secret in secrets:
        for where, content in files.items():
            for form in forms(secret):
                assert form not in content, f"the {name} is in {where}"


@pytest.mark.parametrize("text, mode", [(b"hardware\n", "hardware"), (b"enforced", "enforced"),
                                        (b"Hardware", "software")])
def test_the_mode_simulation_switch(tmp_path, text, mode):
    card = make_card(tmp_path, crypto_chip="none")
    switch_on(card, tmp_path, "secmodesimu", text)
    status, out, _ = sim(card, tmp_path)
    assert status == EXIT_TIME_LIMIT, out[-3000:]
    assert security_mode(out) == mode
    if mode == "software":
        assert "Invalid security mode simulation tag (Hardware) erased" in out
        assert tool("ls", card, "/flash0/keystore").stdout.decode().split().count("secmodesimu") == 0
    else:
        assert FATAL not in out


def test_the_qemu_image_decides_the_same_modes(tmp_path):
    plain = make_card(tmp_path, "plain", crypto_chip="none")
    out = qemu(plain)
    assert "init_system - no cryptochip available, fallback to SW mode" in out, out[-3000:]
    assert security_mode(out) == "software" and system_keystore(out) == SW_KEYSTORE

    card = make_card(tmp_path, "labelled")
    assert label(card)[0] == 0
    out = qemu(card)
    assert "init_system - Using HW-backed keystore" in out, out[-3000:]
    assert security_mode(out) == "hardware" and system_keystore(out) == HW_KEYSTORE

    (card / "card.json").write_text(json.dumps({"jtag_disabled": True}))
    out = qemu(card)
    assert security_mode(out) == "enforced" and FATAL not in out, out[-3000:]

    refused = make_card(tmp_path, "refused", crypto_chip="none", jtag_disabled=True)
    out = qemu(refused)
    assert FATAL in out and "UNHANDLED std::exception" in out, out[-3000:]
