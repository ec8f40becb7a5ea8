"""Booting firmware sets from flash0. Every set is made by tools/pack/pboot-pack (or, where a test
needs a file that the packer would refuse to make, by its module) and put on the card with
pboot-pack install and pboot-card; the simulator's RAM dump and report show what arrived, and
QEMU runs the demo firmware itself. Refused sets must neither boot nor crash the loader, and
files damaged on the flash are mended from their repair files where one bit per block flipped."""
import base64
import hashlib
import hmac
import json
import lzma
import os
import random
import re
import shutil
import struct
import subprocess
import sys
from dataclasses import dataclass

import pytest
from cryptography.hazmat.primitives import serialization

from cards import (DEMO_ADDRESS, DEMO_FIRMWARE, ENTERPRISE, KEY_FILL, QEMU_IMAGE, QEMU_RUN, ROOT, SIM, get,
                   install, pack, put, tool)

sys.path.insert(0, str(ROOT / "tools" / "pack"))
import credentials  # noqa: E402
import firmware_set  # noqa: E402

EXIT_HANDOFF = 0
EXIT_RESTART = 10
EXIT_TIME_LIMIT = 13
SIM_SECONDS = 60
QEMU_SECONDS = 120
HAMMING_BLOCK = 4094
HAMMING_BLOCK_BITS = HAMMING_BLOCK * 8
MANIFEST = "/flash0/META/Tolmar.mf"
DEFAULT_ROOT = ROOT / "build" / "pki"


# --- contents ---------------------------------------------------------------------------------

def noise(size, seed):
    return random.Random(seed).randbytes(size)


def text(size, seed):
    """Compressible content: words drawn at random, so LZMA has real work and long matches."""
    rng = random.Random(seed)
    words = [rng.randbytes(rng.randrange(2, 9)).hex().encode() for _ in range(300)]
    out = bytearray()
    while len(out) < size:
        out += rng.choice(words) + b" "
    return bytes(out[:size])


def bitstream(words, seed):
    """A configuration stream as the logic takes it: the bus-width pattern, the sync word, then
    configuration words (little-endian in memory)."""
    preamble = [0xFFFFFFFF] * 8 + [0x000000BB, 0x11220044, 0xFFFFFFFF, 0xFFFFFFFF, 0xAA995566]
    body = noise(4 * (words - len(preamble)), seed)
    return struct.pack(f"<{len(preamble)}I", *preamble) + body


def flip(data, *bits):
    """data with each bit inverted: bit k is bit k % 8 of byte k / 8."""
    out = bytearray(data)
    for bit in bits:
        out[bit // 8] ^= 1 << (bit % 8)
    return bytes(out)


def files_on(card, directory="/flash0"):
    return tool("ls", card, directory).stdout.decode().split()


def write_inputs(tmp_path, **contents):
    """Host files for the packer's command line."""
    paths = {}
    for name, data in contents.items():
        paths[name] = tmp_path / "in" / name
        paths[name].parent.mkdir(exist_ok=True)
        paths[name].write_bytes(data)
    return paths


def module_set(tmp_path, card, components, signed=True, name="set"):
    """A set made through the packer's module, for files the command line will not make."""
    signing = None
    if signed:
        root = credentials.load_certificate((DEFAULT_ROOT / "root.crt").read_bytes())
        root_key = credentials.load_private_key((DEFAULT_ROOT / "root.key").read_bytes())
        certificate, key = credentials.issue_signer(root, root_key)
        signing = firmware_set.Signing(certificate, key, root, root_key, enterprise=ENTERPRISE)
    files = firmware_set.make_set("1.0.0", components, signing, firmware_set.default_key(KEY_FILL))
    firmware_set.write_set(tmp_path / name, files)
    install(tmp_path / name, card)
    return files


@dataclass
class Boot:
    status: int
    out: str
    report: dict
    ram: bytes

    def memory(self, address, size):
        return self.ram[address:address + size]

    @property
    def booted(self):
        return self.status == EXIT_HANDOFF and self.report["end"] == "handoff"


def power_up(card, tmp_path, seconds=SIM_SECONDS):
    """One power-up in the simulator."""
    report, ram = tmp_path / "report.json", tmp_path / "ram.bin"
    for stale in (report, ram):
        stale.unlink(missing_ok=True)
    result = subprocess.run([str(SIM), str(card), "--time-limit", str(seconds), "--report", str(report),
                             "--ram", str(ram)], capture_output=True, timeout=600)
    out = result.stdout.decode(errors="replace").replace("\r\n", "\n")
    return Boot(result.returncode, out, json.loads(report.read_text()) if report.exists() else {},
                ram.read_bytes() if ram.exists() else b"")


def assert_refused(boot, *lines):
    """Not booted, but ended in order, with the expected lines: recovery mode waits for a client,
    so the time limit (or the restart after recovery gave up) ends the power-up. A crash would
    count down to its restart ("Restart in"); a hang would never reach recovery mode."""
    assert boot.status in (EXIT_RESTART, EXIT_TIME_LIMIT), boot.out[-4000:]
    assert boot.report["end"] in ("restart", "time-limit") and boot.report["entry"] == 0
    assert boot.report["bitstreams"] == []
    assert "PBOOT - Starting fallback mode..." in boot.out, boot.out[-4000:]
    for sign in ("UNHANDLED", "Restart in", "Cannot boot from address"):
        assert sign not in boot.out, boot.out[-4000:]
    for line in lines:
        assert line in boot.out, f"'{line}' is missing:\n{boot.out[-4000:]}"


def qemu(card, seconds=QEMU_SECONDS):
    """One power-up in QEMU; its exit status (None when it ran out of time) and console."""
    assert QEMU_IMAGE.is_file(), f"build the arm preset first: {QEMU_IMAGE} is missing"
    env = dict(os.environ, PBOOT_QEMU_IMAGE=str(QEMU_IMAGE))
    proc = subprocess.Popen([str(QEMU_RUN), str(card)], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env)
    try:
        out, _ = proc.communicate(timeout=seconds)
        status = proc.returncode
    except subprocess.TimeoutExpired:
        proc.terminate()
        out, _ = proc.communicate(timeout=10)
        status = None
    return status, out.decode(errors="replace").replace("\r\n", "\n")


# --- cards ------------------------------------------------------------------------------------

def make_card(tmp_path, name="card", **config):
    card = tmp_path / name
    card.mkdir()
    if config:
        (card / "card.json").write_text(json.dumps(config))
    return card


@pytest.fixture(scope="module")
def labelled_template(tmp_path_factory):
    """A card whose chip is personalised, made once: labelling takes a while."""
    card = make_card(tmp_path_factory.mktemp("labelled"))
    result = tool("label", card, check=False)
    assert result.returncode == 0, result.stderr.decode(errors="replace")[-3000:]
    return card


def copy_card(template, tmp_path, name="card", **config):
    card = tmp_path / name
    shutil.copytree(template, card)
    if config:
        (card / "card.json").write_text(json.dumps(config))
    return card


@pytest.fixture
def enforced_card(labelled_template, tmp_path):
    return copy_card(labelled_template, tmp_path, jtag_disabled=True)


def security_mode(out):
    modes = re.findall(r"set_security_mode: (\w+)", out)
    assert modes, out[-3000:]
    return modes[-1]


# --- what arrives -----------------------------------------------------------------------------

def test_every_encoding_arrives_byte_for_byte_and_bitstreams_follow_the_binaries(tmp_path):
    contents = {
        "plain.bin": noise(70001, 1),
        "packed.bin": text(300000, 2),
        "sealed.bin": noise(65536 + 17, 3),
        "both.bin": text(200003, 4),
        "first.bit": bitstream(30000, 5),
        "second.bit": bitstream(4099, 6),
    }
    inputs = write_inputs(tmp_path, **contents)
    addresses = {"plain.bin": 0x100000, "packed.bin": 0x200000, "sealed.bin": 0x300000, "both.bin": 0x380000}
    # Manifest order puts a bitstream first: the loader must still take the binaries first.
    pack(tmp_path / "set",
         "--bit", f"{inputs['first.bit']},lzma,aes-cbc",
         "--bin", f"{inputs['plain.bin']},{addresses['plain.bin']:#x}",
         "--bin", f"{inputs['packed.bin']},{addresses['packed.bin']:#x},lzma",
         "--bin", f"{inputs['sealed.bin']},{addresses['sealed.bin']:#x},aes-cbc",
         "--bin", f"{inputs['both.bin']},{addresses['both.bin']:#x},lzma,aes-cbc",
         "--bit", str(inputs["second.bit"]),
         "--block-size", "4096")
    card = make_card(tmp_path)
    install(tmp_path / "set", card)

    boot = power_up(card, tmp_path)
    assert boot.booted, boot.out[-4000:]
    assert security_mode(boot.out) == "software"
    for name, address in addresses.items():
        assert boot.memory(address, len(contents[name])) == contents[name], name
    # The entry is the last binary's address, whatever the kinds in between.
    assert boot.report["entry"] == addresses["both.bin"]
    assert boot.report["time_ms"] > 0
    assert boot.report["bitstreams"] == [hashlib.sha256(contents[n]).hexdigest() for n in ("first.bit", "second.bit")]

    # On the console: every binary before any bitstream, the bitstreams in manifest order, each
    # handed to the logic in whole words.
    lines = boot.out.splitlines()

    def first(pattern):
        found = [i for i, line in enumerate(lines) if re.search(pattern, line)]
        assert found, f"no line matches {pattern}"
        return found[0]

    loaded = {n: first(rf"(Plaintext image|Adding decryptor for) {re.escape(n)}$") for n in contents}
    programmed = [i for i, line in enumerate(lines) if "Load bitstream at" in line]
    assert len(programmed) == 2
    last_binary = max(loaded[n] for n in addresses)
    assert last_binary < loaded["first.bit"] < programmed[0] < loaded["second.bit"] < programmed[1]
    assert f"of {len(contents['first.bit'])} bytes" in lines[programmed[0]]
    assert f"of {len(contents['second.bit'])} bytes" in lines[programmed[1]]


def test_the_packers_files_check_out_with_openssl_and_pythons_lzma(tmp_path):
    """The formats against tools we did not write: the signature and the signer's chain by
    OpenSSL, the streams by Python's lzma and OpenSSL's AES, the tags by hmac."""
    content = text(50001, 7)
    inputs = write_inputs(tmp_path, **{"app.bin": content})
    pack(tmp_path / "set", "--bin", f"{inputs['app.bin']},0x100000,lzma,aes-cbc", "--block-size", "1024")
    meta = tmp_path / "set" / "META"
    manifest = json.loads((meta / "Tolmar.mf").read_bytes())
    entry, = manifest["components"]
    stored = (tmp_path / "set" / "app.bin").read_bytes()
    assert manifest["enckey"] == "default:0"
    assert (entry["size"], entry["csize"], entry["address"]) == (len(content), len(stored), 0x100000)
    for key_, data in (("ehash", stored), ("phash", content)):
        assert entry[key_] == "SHA256-" + base64.b64encode(hashlib.sha256(data).digest()).decode()

    signer = tmp_path / "signer.pem"
    subprocess.run(["openssl", "x509", "-inform", "DER", "-in", meta / "Tolmar.crt", "-out", signer], check=True)
    subprocess.run(["openssl", "verify", "-CAfile", DEFAULT_ROOT / "root.crt", signer], check=True,
                   capture_output=True)
    public = tmp_path / "signer.pub"
    public.write_bytes(subprocess.run(["openssl", "x509", "-in", signer, "-pubkey", "-noout"], check=True,
                                      capture_output=True).stdout)
    verified = subprocess.run(["openssl", "dgst", "-sha256", "-verify", public, "-signature", meta / "Tolmar.sig",
                               meta / "Tolmar.mf"], capture_output=True, text=True)
    assert verified.returncode == 0 and "Verified OK" in verified.stdout

    key = bytes([KEY_FILL]) * 32
    magic, major, minor, plain, block, iv = struct.unpack("<4sHHII16s", stored[:32])
    assert (magic, major, minor, block) == (b"ENCF", 1, 1, 1024)
    assert hmac.new(key, stored[:32], hashlib.sha256).digest() == stored[32:64]
    ciphertext, position, number = b"", 64, 1
    total = (plain + 16) & ~15
    while len(ciphertext) < total:
        chunk = stored[position:position + min(block, total - len(ciphertext))]
        tag = stored[position + len(chunk):position + len(chunk) + 32]
        assert hmac.new(key, chunk + struct.pack("<I", number), hashlib.sha256).digest() == tag
        ciphertext, position, number = ciphertext + chunk, position + len(chunk) + 32, number + 1
    assert position == len(stored)
    decrypted = subprocess.run(["openssl", "enc", "-d", "-aes-256-cbc", "-nopad", "-K", key.hex(), "-iv", iv.hex()],
                               input=ciphertext, capture_output=True, check=True).stdout[:plain]
    # The unpacked size, and the 1 MiB dictionary that bounds the decoder's memory on the card.
    assert struct.unpack("<IQ", decrypted[1:13]) == (1 << 20, len(content))
    assert lzma.LZMADecompressor(format=lzma.FORMAT_ALONE).decompress(decrypted) == content


@pytest.mark.parametrize("args, complaint", [
    (["--bin", "{a},0"], "load address"),
    (["--bin", "{a},0x100000,zip"], "unknown option"),
    (["--bin", "{a}"], "needs its load address"),
    (["--bit", "{b}"], "whole 32-bit words"),
    (["--bin", "{a},0x100000,aes-cbc", "--block-size", "24"], "block size 24"),
    (["--bin", "{a},0x100000", "--bin", "{a},0x200000"], "same name"),
])
def test_the_packer_refuses_what_cannot_boot(tmp_path, args, complaint):
    inputs = write_inputs(tmp_path, **{"a.bin": b"x" * 64, "b.bit": b"y" * 63})
    result = pack(tmp_path / "set", *[arg.format(a=inputs["a.bin"], b=inputs["b.bit"]) for arg in args], check=False)
    assert result.returncode == 1 and complaint in result.stderr
    assert not (tmp_path / "set").exists()


def test_installing_a_set_replaces_the_side_files_of_the_one_before(tmp_path):
    content = noise(5000, 15)
    inputs = write_inputs(tmp_path, **{"app.bin": content})
    card = make_card(tmp_path)
    pack(tmp_path / "signed", "--bin", f"{inputs['app.bin']},0x100000")
    install(tmp_path / "signed", card)
    assert sorted(files_on(card, "/flash0/META")) == ["Tolmar.cpol", "Tolmar.crt", "Tolmar.mf", "Tolmar.sig"]

    # A stale signature beside the new manifest would stop it from booting as an unsigned image.
    pack(tmp_path / "unsigned", "--bin", f"{inputs['app.bin']},0x100000", "--unsigned")
    install(tmp_path / "unsigned", card)
    assert files_on(card, "/flash0/META") == ["Tolmar.mf"]
    boot = power_up(card, tmp_path)
    assert boot.booted and "Unsigned image" in boot.out
    assert boot.memory(0x100000, len(content)) == content


# --- the demo firmware in QEMU ----------------------------------------------------------------

@pytest.mark.parametrize("mode", ["software", "hardware", "enforced"])
def test_the_demo_firmware_runs_in_qemu(labelled_template, tmp_path, mode):
    assert DEMO_FIRMWARE.is_file(), f"build the arm preset first: {DEMO_FIRMWARE} is missing"
    if mode == "software":
        card = make_card(tmp_path)
    else:
        card = copy_card(labelled_template, tmp_path, **({"jtag_disabled": True} if mode == "enforced" else {}))
    logic = write_inputs(tmp_path, **{"logic.bit": bitstream(2000, 17)})["logic.bit"]
    pack(tmp_path / "set", "--bin", f"{DEMO_FIRMWARE},{DEMO_ADDRESS:#x},lzma,aes-cbc", "--bit", f"{logic},lzma")
    install(tmp_path / "set", card)

    status, out = qemu(card)
    assert security_mode(out) == mode
    greeting = out.find("pboot demo firmware: hello")
    # The ARM build's own path to the logic: cache clean, PCAP transfer, then the image.
    assert greeting > out.find("FPGA loaded, rc = 0") > out.find("Trying to boot from flash") > 0, out[-4000:]
    # The hand-over reached it: the master secret exists only where the chip is in use.
    master = "master secret absent: ok" if mode == "software" else "master secret matches its digest: ok"
    assert master in out[greeting:] and "pboot demo firmware: all checks passed" in out[greeting:], out[-4000:]
    assert status == 0, out[-4000:]


# --- enforced mode ----------------------------------------------------------------------------

def pem_files(tmp_path, stem, certificate, key):
    (tmp_path / f"{stem}.crt").write_bytes(certificate.public_bytes(serialization.Encoding.PEM))
    (tmp_path / f"{stem}.key").write_bytes(key.private_bytes(serialization.Encoding.PEM,
                                                             serialization.PrivateFormat.PKCS8,
                                                             serialization.NoEncryption()))
    return tmp_path / f"{stem}.crt", tmp_path / f"{stem}.key"


def given_signer(tmp_path):
    root = credentials.load_certificate((DEFAULT_ROOT / "root.crt").read_bytes())
    root_key = credentials.load_private_key((DEFAULT_ROOT / "root.key").read_bytes())
    certificate, key = pem_files(tmp_path, "signer", *credentials.issue_signer(root, root_key, "Release Signer"))
    return ["--signer-cert", certificate, "--signer-key", key]


def other_root(tmp_path):
    # The same name as the card's root, so that only the key tells them apart.
    certificate, key = pem_files(tmp_path, "other", *credentials.issue_root("Development Root CA"))
    return ["--root-cert", certificate, "--root-key", key]


def changed_byte(name, offset):
    """Changes one byte of a set file on the card; a negative offset counts from the end."""
    def change(card, tmp_path):
        data = bytearray(get(card, tmp_path, name))
        data[offset] ^= 0x04
        put(card, tmp_path, name, bytes(data))
    return change


def change_manifest(card, tmp_path):
    """Moves the first component's load address: the document still parses."""
    text_ = get(card, tmp_path, MANIFEST).decode()
    changed = text_.replace('"address": 1048576', '"address": 1048580', 1)
    assert changed != text_
    put(card, tmp_path, MANIFEST, changed.encode())


ENFORCED_CASES = {
    # name: (packer options, change on the card after installing, expected lines)
    "signed": (lambda t: [], None, []),
    "signed by a given signer": (given_signer, None, []),
    "unsigned": (lambda t: ["--unsigned"], None, ["Will not boot unsigned image"]),
    "no bundle": (lambda t: ["--no-credentials"], None,
                  ["No '/flash0/META/Tolmar.cpol' present, cannot evaluate credentials",
                   "Will not boot unsigned image"]),
    "another root": (other_root, None, ["invalid certificate chain", "Cannot verify manifest"]),
    "test credential only": (lambda t: ["--credential", "TOLMAR.FIRMWARE.TEST.SYSTEM"], None,
                             ["Boot authorization failed"]),
    "manifest byte": (lambda t: [], change_manifest, ["does not match", "Cannot verify manifest"]),
    "signature byte": (lambda t: [], changed_byte("/flash0/META/Tolmar.sig", -1),
                       ["does not match", "Cannot verify manifest"]),
    # The last byte lies in the certificate's own signature: it no longer chains to the root.
    "certificate byte": (lambda t: [], changed_byte("/flash0/META/Tolmar.crt", -1), ["invalid certificate chain"]),
    "component byte before any repair file": (lambda t: [], changed_byte("/flash0/app.bin", 1000),
                                              ["ECC file is not present, cannot fix"]),
}


@pytest.mark.parametrize("case", ENFORCED_CASES)
def test_enforced_mode_boots_only_what_is_signed_and_authorized(enforced_card, tmp_path, case):
    options, change, lines = ENFORCED_CASES[case]
    content = noise(9000, 8)
    inputs = write_inputs(tmp_path, **{"app.bin": content})
    pack(tmp_path / "set", "--bin", f"{inputs['app.bin']},0x100000", *options(tmp_path))
    install(tmp_path / "set", enforced_card)
    if change is not None:
        change(enforced_card, tmp_path)

    boot = power_up(enforced_card, tmp_path)
    assert security_mode(boot.out) == "enforced"
    if case.startswith("signed"):
        assert boot.booted, boot.out[-4000:]
        assert boot.memory(0x100000, len(content)) == content
    else:
        assert_refused(boot, *lines)
        assert boot.memory(0x100000, len(content)) != content


def test_enforced_mode_refuses_a_component_beyond_repair(enforced_card, tmp_path):
    content = noise(3 * HAMMING_BLOCK, 9)
    inputs = write_inputs(tmp_path, **{"app.bin": content})
    pack(tmp_path / "set", "--bin", f"{inputs['app.bin']},0x100000")
    install(tmp_path / "set", enforced_card)
    assert power_up(enforced_card, tmp_path).booted
    assert "app.bin.vecc" in files_on(enforced_card)

    stored = get(enforced_card, tmp_path, "/flash0/app.bin")
    put(enforced_card, tmp_path, "/flash0/app.bin", flip(stored, HAMMING_BLOCK_BITS + 5, HAMMING_BLOCK_BITS + 900))
    assert_refused(power_up(enforced_card, tmp_path), "Unrecoverable error at block 1, cannot fix")


KEYSTORE = "/flash0/keystore/hwkeys.kdb"
KEYSTORE_BACKUP = "/flash1/hwkeys.kdb.backup"


@pytest.mark.parametrize("backup", [True, False])
def test_an_enforced_card_that_lost_its_keystore_takes_it_back_from_flash1(enforced_card, tmp_path, backup):
    keystore = get(enforced_card, tmp_path, KEYSTORE)
    if backup:
        put(enforced_card, tmp_path, KEYSTORE_BACKUP, keystore)
    tool("rm", enforced_card, KEYSTORE)
    content = noise(9000, 10)
    inputs = write_inputs(tmp_path, **{"app.bin": content})
    pack(tmp_path / "set", "--bin", f"{inputs['app.bin']},0x100000")
    install(tmp_path / "set", enforced_card)

    boot = power_up(enforced_card, tmp_path)
    assert security_mode(boot.out) == "enforced"
    assert "PBOOT - Restoring security files from flash1" in boot.out, boot.out[-4000:]
    if backup:
        assert "PBOOT - Keystore and policy files restored succesfully!" in boot.out
        assert get(enforced_card, tmp_path, KEYSTORE) == keystore
        # The restored keystore trusts what the lost one trusted: the signed set boots.
        assert boot.booted, boot.out[-4000:]
    else:
        for line in ("PBOOT - Failed to restore keystore and policy files!",
                     "PBOOT - Continuing, as this can be unsecured developer drive!"):
            assert line in boot.out, boot.out[-4000:]


def test_a_changed_bitstream_never_reaches_the_logic(tmp_path):
    contents = {"app.bin": noise(9000, 15), "logic.bit": bitstream(3000, 16)}
    inputs = write_inputs(tmp_path, **contents)
    pack(tmp_path / "set", "--bit", str(inputs["logic.bit"]), "--bin", f"{inputs['app.bin']},0x100000")
    card = make_card(tmp_path)
    install(tmp_path / "set", card)
    stored = get(card, tmp_path, "/flash0/logic.bit")
    put(card, tmp_path, "/flash0/logic.bit", flip(stored, 8 * 1000 + 3))

    boot = power_up(card, tmp_path)
    assert_refused(boot, "hash mismatch on 'logic.bit'", "ECC file is not present, cannot fix")
    assert "Load bitstream at" not in boot.out


# --- repair -----------------------------------------------------------------------------------

def test_one_flipped_bit_per_block_is_repaired_in_place_and_boots(tmp_path):
    plain, sealed = noise(5 * HAMMING_BLOCK + 100, 10), text(60000, 11)
    inputs = write_inputs(tmp_path, **{"plain.bin": plain, "sealed.bin": sealed})
    pack(tmp_path / "set", "--bin", f"{inputs['plain.bin']},0x100000",
         "--bin", f"{inputs['sealed.bin']},0x200000,lzma,aes-cbc")
    card = make_card(tmp_path)
    install(tmp_path / "set", card)
    first = power_up(card, tmp_path)
    assert first.booted, first.out[-4000:]
    assert "Generating ECC data for '/flash0/plain.bin', takes a while" in first.out
    assert {"plain.bin.vecc", "sealed.bin.vecc"} <= set(files_on(card))

    originals = {name: (tmp_path / "set" / name).read_bytes() for name in ("plain.bin", "sealed.bin")}
    flipped = {}
    for name, stored in originals.items():
        blocks = -(-len(stored) // HAMMING_BLOCK)
        # One bit in every block, at a different place in each, the last block's within its data.
        bits = [b * HAMMING_BLOCK_BITS + (b * 4099) % min(HAMMING_BLOCK_BITS, 8 * len(stored) - b * HAMMING_BLOCK_BITS)
                for b in range(blocks)]
        flipped[name] = bits
        put(card, tmp_path, f"/flash0/{name}", flip(stored, *bits))

    second = power_up(card, tmp_path)
    assert second.booted, second.out[-4000:]
    assert second.memory(0x100000, len(plain)) == plain and second.memory(0x200000, len(sealed)) == sealed
    for name, bits in flipped.items():
        for bit in bits:
            assert f"Data error at {bit}, fixed" in second.out, (name, bit)
        assert get(card, tmp_path, f"/flash0/{name}") == originals[name]

    third = power_up(card, tmp_path)
    assert third.booted and "Data error" not in third.out and "Generating ECC data" not in third.out


def test_two_flipped_bits_in_one_block_neither_boot_nor_crash(tmp_path):
    content = noise(4 * HAMMING_BLOCK, 12)
    inputs = write_inputs(tmp_path, **{"app.bin": content})
    pack(tmp_path / "set", "--bin", f"{inputs['app.bin']},0x100000,lzma")
    card = make_card(tmp_path)
    install(tmp_path / "set", card)
    assert power_up(card, tmp_path).booted

    stored = (tmp_path / "set" / "app.bin").read_bytes()
    damaged = flip(stored, 3, 2 * HAMMING_BLOCK_BITS + 17, 2 * HAMMING_BLOCK_BITS + 4000)
    put(card, tmp_path, "/flash0/app.bin", damaged)
    boot = power_up(card, tmp_path)
    assert_refused(boot, "Data error at 3, fixed", "Unrecoverable error at block 2, cannot fix")
    # The block before the double error was mended on the flash; the double error was left alone.
    assert get(card, tmp_path, "/flash0/app.bin") == flip(stored, 2 * HAMMING_BLOCK_BITS + 17,
                                                          2 * HAMMING_BLOCK_BITS + 4000)


# --- malformed files --------------------------------------------------------------------------

def encf_with(plain, mutate):
    """An ENCF file of plain with the default key, changed by mutate(bytearray) and its tags
    kept as they are: the manifest then vouches for the broken file."""
    data = bytearray(firmware_set.encrypt(plain, firmware_set.default_key(KEY_FILL), 1024))
    mutate(data)
    return bytes(data)


def bad_magic(data):
    data[0:4] = b"ENCX"


def bad_block_tag(data):
    data[64 + 1024] ^= 0x01  # the first block's tag


def truncated(data):
    del data[len(data) // 2:]


def lzma_without_size(plain):
    return lzma.compress(plain, format=lzma.FORMAT_ALONE)


MALFORMED_STREAMS = {
    "ENCF magic": ("aes-cbc", "none", lambda p: encf_with(p, bad_magic), "not an encrypted file"),
    "ENCF block tag": ("aes-cbc", "none", lambda p: encf_with(p, bad_block_tag), "block 1: integrity check failed"),
    "ENCF cut short": ("aes-cbc", "none", lambda p: encf_with(p, truncated), "bytes of ciphertext, got nothing"),
    "LZMA size unknown": ("none", "lzma", lzma_without_size, "LZMA stream size is missing"),
    "LZMA cut short": ("none", "lzma", lambda p: credentials.lzma_alone(p)[:len(credentials.lzma_alone(p)) // 2],
                       "All input data consumed but some output still missing"),
}


@pytest.mark.parametrize("case", MALFORMED_STREAMS)
def test_a_malformed_stream_gets_its_error_line(tmp_path, case):
    encryption, compression, make, line = MALFORMED_STREAMS[case]
    plain = text(20000, 13)
    card = make_card(tmp_path)
    module_set(tmp_path, card, [firmware_set.Component("app.bin", "bin", plain, 0x100000, compression, encryption,
                                                       stored=make(plain))])
    assert_refused(power_up(card, tmp_path), line, "Boot failed: ")


@pytest.mark.parametrize("document, line", [
    (b'{"version": "1", "components": [', "not a valid manifest"),
    (b'[{"name": "app.bin"}]', "not a valid manifest"),
    (b'{"components": [{"name": "app.bin", "type": "rom", "size": 4, "phash": ""}]}', "Unknown component type 'rom'"),
    # Left open how it is refused, as long as it is: a component without its size.
    (b'{"components": [{"name": "app.bin", "type": "bin", "phash": "", "address": 1048576}]}', "Exception occured"),
])
def test_a_malformed_manifest_gets_its_error_line(tmp_path, document, line):
    card = make_card(tmp_path)
    put(card, tmp_path, "/flash0/app.bin", b"\0" * 4)
    put(card, tmp_path, MANIFEST, document)
    boot = power_up(card, tmp_path)
    assert_refused(boot, "Unsigned image", line)


def booted_with_repair_file(tmp_path):
    content = noise(3 * HAMMING_BLOCK, 14)
    inputs = write_inputs(tmp_path, **{"app.bin": content})
    pack(tmp_path / "set", "--bin", f"{inputs['app.bin']},0x100000")
    card = make_card(tmp_path)
    install(tmp_path / "set", card)
    assert power_up(card, tmp_path).booted
    return card, (tmp_path / "set" / "app.bin").read_bytes()


@pytest.mark.parametrize("case, line", [
    ("magic", "Invalid VECC file '/flash0/app.bin.vecc'"),
    ("short", "Invalid VECC file '/flash0/app.bin.vecc'"),
    ("codewords", "error correcting codewords but got only"),
    ("unterminated name", "Invalid VECC file '/flash0/app.bin.vecc'"),
])
def test_a_malformed_repair_file_is_refused_without_touching_the_component(tmp_path, case, line):
    card, stored = booted_with_repair_file(tmp_path)
    vecc = get(card, tmp_path, "/flash0/app.bin.vecc")
    assert vecc[:4] == b"H15E" and vecc[36:44] == b"app.bin\0"
    broken = {
        "magic": b"H15F" + vecc[4:],
        "short": vecc[:37],
        "codewords": vecc[:-2],
        "unterminated name": vecc[:36] + b"app.bin",
    }[case]
    put(card, tmp_path, "/flash0/app.bin.vecc", broken)
    damaged = flip(stored, 77)
    put(card, tmp_path, "/flash0/app.bin", damaged)

    boot = power_up(card, tmp_path)
    assert_refused(boot, line)
    assert get(card, tmp_path, "/flash0/app.bin") == damaged
