"""The production test boot over a real network. The loader runs in the simulator (and under QEMU
up to the demo firmware's greeting) on a TAP interface in a network namespace of the test's own;
dnsmasq gives the card its address, and the boot server (tools/bootserver) broadcasts its beacon
and delivers a firmware set over Python's TLS, which is OpenSSL. The server's misbehaviour for
the failure cases is scripted here on the server's own protocol module.

A card that refuses a network boot falls back to its flash: the flash set and the network set
load different binaries at the same address, so the memory at the hand-off tells which one won."""
import hashlib
import hmac
import json
import os
import random
import re
import shutil
import socket
import ssl
import struct
import subprocess
import sys
import threading
from pathlib import Path

import pytest
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

from cards import (DEMO_ADDRESS, DEMO_FIRMWARE, QEMU_IMAGE, QEMU_RUN, ROOT, SIM, build_setting, install, pack, put,
                   tool)
from netns import TAP, ConsoleProgram, in_namespace, make_tap

sys.path.insert(0, str(ROOT / "tools" / "bootserver"))
sys.path.insert(0, str(ROOT / "tools" / "pack"))
import boot_protocol as bp  # noqa: E402
import credentials  # noqa: E402

SERVER = ROOT / "tools" / "bootserver" / "pboot-bootserver"
HOST = "10.79.0.1"
BROADCAST = "10.79.0.255"
LEASES = "10.79.0.50,10.79.0.59,1h"
TLS_PORT = 30002
SESSION_TIMEOUT_S = 120
DEFAULT_ROOT = ROOT / "build" / "pki"
EXIT_HANDOFF = 0
GREETING = "pboot demo firmware: hello"
NETWORK_PASS = "Starting to listen for bootserver beacon"
RETRY = "Unable to boot from any media! Retrying."
REMOTE_EXCEPTION = "Exception occured in qorv::remote_boot"
NOT_ALLOWED = "Manifest fails verification, do not allow remote booting!"
NOT_AUTHORIZED = "Boot authorization failed"
NOTHING_LOADED = "Cannot boot from address"
CRASH_SIGNS = ("UNHANDLED", "Restart in")
MARKERS = "/flash0/keystore/"  # where the library looks for its switch files

# What a card holds on its flash and what the server sends: two binaries of their own at the
# same address, and a bitstream only on the network.
FLASH_BINARY = random.Random(1).randbytes(40000)
NETWORK_BINARY = random.Random(2).randbytes(90001)


def bitstream(words, seed):
    """A configuration stream as the logic takes it: bus-width pattern, sync word, then words."""
    preamble = [0xFFFFFFFF] * 8 + [0x000000BB, 0x11220044, 0xFFFFFFFF, 0xFFFFFFFF, 0xAA995566]
    return struct.pack(f"<{len(preamble)}I", *preamble) + random.Random(seed).randbytes(4 * (words - len(preamble)))


BITSTREAM = bitstream(30000, 3)


# ---- the network, the card and the server ------------------------------------------------------

class Network:
    """Linux's side of the TAP, with dnsmasq handing out leases on it."""

    def __init__(self, directory):
        make_tap(f"{HOST}/24")
        self.dnsmasq = subprocess.Popen(
            ["dnsmasq", "--no-daemon", "--conf-file=/dev/null", f"--interface={TAP}", "--bind-interfaces",
             "--port=0", "--no-ping", f"--dhcp-range={LEASES}", f"--dhcp-leasefile={Path(directory) / 'leases'}",
             "--pid-file=", "--dhcp-authoritative"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def close(self):
        self.dnsmasq.terminate()
        self.dnsmasq.wait()


class Card(ConsoleProgram):
    """One power-up on the TAP; with a report and the card's memory when it ends in the simulator."""

    def __init__(self, directory, target="sim", scratch=None):
        self.directory, self.target = Path(directory), target
        self.scratch = Path(scratch or directory.parent)
        self.report_file, self.ram_file = self.scratch / "report.json", self.scratch / "ram.bin"
        if target == "sim":
            assert SIM.is_file(), f"{SIM} is missing: build it first"
            command = [str(SIM), str(directory), "--tap", TAP, "--report", str(self.report_file), "--ram",
                       str(self.ram_file)]
            env = None
        else:
            assert QEMU_IMAGE.is_file(), f"{QEMU_IMAGE} is missing: build the arm preset first"
            command = [str(QEMU_RUN), str(directory), "--tap", TAP]
            env = dict(os.environ, PBOOT_QEMU_IMAGE=str(QEMU_IMAGE))
        super().__init__(command, env)

    def wait_exit(self, timeout=120):
        try:
            status = self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"the card did not end within {timeout} s:\n{self.console()}")
        self._reader.join(timeout=5)
        return status

    def report(self):
        return json.loads(self.report_file.read_text())

    def memory(self, address, size):
        with open(self.ram_file, "rb") as ram:
            ram.seek(address)
            return ram.read(size)

    def assert_handed_off(self, binary, bitstreams, retries=0):
        """Ended in a hand-off to DEMO_ADDRESS with binary there and these bitstreams loaded,
        after `retries` passes that loaded nothing, and never crashed on the way."""
        # Only a guard against a card that never ends: a pass takes seconds, more under ASan.
        status, console = self.wait_exit(120 + 60 * retries), self.console(tail=None)
        assert status == EXIT_HANDOFF, console[-6000:]
        assert f"handoff to {DEMO_ADDRESS:#010x}" in console
        for sign in CRASH_SIGNS:
            assert sign not in console, console[-6000:]
        assert console.count(NOTHING_LOADED) == console.count(RETRY) == retries, console[-6000:]
        report = self.report()
        assert (report["end"], report["entry"]) == ("handoff", DEMO_ADDRESS)
        assert report["bitstreams"] == [hashlib.sha256(b).hexdigest() for b in bitstreams]
        assert self.memory(DEMO_ADDRESS, len(binary)) == binary, "another binary is in memory"
        return console


class Server:
    """The boot server in this process: the beacon all along, and each connecting card's TLS
    session handed to `session` in turn (a card comes back after every failed pass)."""

    def __init__(self, context, sessions):
        self.listener = bp.Listener(context, TLS_PORT, HOST)
        self.beacon = bp.Beacon(self.listener.port, BROADCAST)
        self.outcomes = []  # per connection: "ok", or what went wrong
        self.closing = threading.Event()
        self.thread = threading.Thread(target=self._run, args=(list(sessions),), daemon=True)
        self.thread.start()

    def _accept(self):
        while not self.closing.is_set():
            if self.listener.pending(1.0):
                return self.listener.accept(timeout=SESSION_TIMEOUT_S)
        return None

    def _run(self, sessions):
        for session in sessions:
            try:
                channel = self._accept()
            except (ssl.SSLError, OSError) as error:
                self.outcomes.append(f"handshake: {error}")
                continue
            if channel is None:
                return
            try:
                session(channel)
                self.outcomes.append("ok")
            except Exception as error:  # the card's side of the failure is what the test checks
                self.outcomes.append(f"{type(error).__name__}: {error}")
            finally:
                channel.close()

    def close(self):
        self.closing.set()
        self.beacon.stop()
        self.thread.join(timeout=SESSION_TIMEOUT_S + 5)
        self.listener.close()


def on_network(tmp_path, body, timeout=300):
    def run():
        network = Network(tmp_path)
        try:
            body()
        finally:
            network.close()
    in_namespace(run, timeout=timeout)


def netboot(tmp_path, card, sessions, context=None, target="sim", check=None, timeout=300):
    """Powers the card up with the server running and hands check(card, server) the result."""
    def body():
        server = Server(context or tls_context(tmp_path, "1.2"), sessions)
        started = Card(card, target, tmp_path)
        try:
            check(started, server)
        finally:
            started.kill()
            server.close()
    on_network(tmp_path, body, timeout)


# ---- certificates ------------------------------------------------------------------------------

def pem(path, certificate, key):
    path.mkdir(parents=True, exist_ok=True)
    (path / "server.crt").write_bytes(certificate.public_bytes(serialization.Encoding.PEM))
    (path / "server.key").write_bytes(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                                        serialization.NoEncryption()))
    return path / "server.crt", path / "server.key"


def identity(tmp_path, kind):
    """The server's certificate and key: under the card's root, under another root, or "null"."""
    if kind == "null":
        return bp.null_identity(tmp_path)
    if kind == "root":
        authority = credentials.load_certificate((DEFAULT_ROOT / "root.crt").read_bytes())
        authority_key = credentials.load_private_key((DEFAULT_ROOT / "root.key").read_bytes())
    else:
        authority, authority_key = credentials.issue_root("Another Authority")
    certificate, key = credentials.issue_signer(authority, authority_key, "pboot-bootserver")
    return pem(tmp_path / f"identity-{kind}", certificate, key)


def tls_context(tmp_path, version, kind="root", client_ca=None):
    return bp.server_context(version, *identity(tmp_path, kind), client_ca)


# ---- cards and sets ----------------------------------------------------------------------------

def make_set(tmp_path, name, *args):
    directory = tmp_path / name
    pack(directory, *args)
    return directory


def network_set(tmp_path, *encoding, name="network", extra=()):
    binary = tmp_path / "in" / "network.bin"
    binary.parent.mkdir(exist_ok=True)
    binary.write_bytes(NETWORK_BINARY)
    stream = tmp_path / "in" / "logic.bit"
    stream.write_bytes(BITSTREAM)
    return make_set(tmp_path, name, "--bin", ",".join([str(binary), hex(DEMO_ADDRESS), *encoding]),
                    "--bit", str(stream), *extra)


def flash_card(tmp_path, card=None, name="card", **config):
    """A card with FLASH_BINARY as its flash set; a copy of `card` when one is given."""
    directory = tmp_path / name
    if card is None:
        directory.mkdir()
    else:
        shutil.copytree(card, directory)
    binary = tmp_path / "in" / "flash.bin"
    binary.parent.mkdir(exist_ok=True)
    binary.write_bytes(FLASH_BINARY)
    install(make_set(tmp_path, name + "-set", "--bin", f"{binary},{DEMO_ADDRESS:#x}"), directory)
    if config:
        (directory / "card.json").write_text(json.dumps(config))
    return directory


def switch_on(card, tmp_path, name):
    put(card, tmp_path, MARKERS + name, b"")


def serve(files):
    def session(channel):
        bp.boot(channel, files, report=lambda _: None)
    return session


@pytest.fixture(scope="module")
def labelled_template(tmp_path_factory):
    """A card whose chip is personalised, made once: labelling takes a while."""
    card = tmp_path_factory.mktemp("labelled") / "card"
    card.mkdir()
    result = tool("label", card, check=False)
    assert result.returncode == 0, result.stderr.decode(errors="replace")[-3000:]
    return card


# ---- triggers and the boot itself ----------------------------------------------------------------

TRIGGERS = [
    # card.json, marker files, the trigger's text, the mode
    ({}, [], None, None),
    ({}, ["flashboot"], "flashboot marker file", "flash"),
    ({}, ["netboot"], "netboot marker file", "network"),
    ({"netboot_pads": True}, [], "netboot pads shorted", "network"),
    ({"netboot_pads": True}, ["flashboot", "netboot"], "flashboot marker file", "flash"),
]


@pytest.mark.parametrize("config, markers, trigger, mode", TRIGGERS,
                         ids=["none", "flash-marker", "net-marker", "pads", "both-markers"])
def test_each_trigger_starts_its_mode(tmp_path, config, markers, trigger, mode):
    card = flash_card(tmp_path, **config)
    for marker in markers:
        switch_on(card, tmp_path, marker)
    files = bp.set_files(network_set(tmp_path))

    def check(started, server):
        if mode == "network":
            console = started.assert_handed_off(NETWORK_BINARY, [BITSTREAM])
            assert server.outcomes == ["ok"]
            assert re.search(rf"Boot from network address {re.escape(HOST)}:{TLS_PORT}", console), console[-4000:]
        else:
            console = started.assert_handed_off(FLASH_BINARY, [])
            assert NETWORK_PASS not in console and server.outcomes == []
        if trigger:
            assert f"Production Test Boot activated by {trigger}" in console
        else:
            assert "Production Test Boot activated" not in console
    netboot(tmp_path, card, [serve(files)], check=check)


def test_the_bootserver_program_boots_a_card_with_its_null_certificate(tmp_path):
    """pboot-bootserver as a user runs it: its own beacon, a generated "null" certificate, which
    a card outside the enforced mode accepts, and the set from its directory."""
    card = flash_card(tmp_path, netboot_pads=True)
    directory = network_set(tmp_path)

    def body():
        server = ConsoleProgram([sys.executable, str(SERVER), "--set", str(directory),
                                 "--beacon-to", BROADCAST])
        started = Card(card, "sim", tmp_path)
        try:
            started.assert_handed_off(NETWORK_BINARY, [BITSTREAM])
            assert server.process.wait(timeout=60) == 0, server.console()
            assert "quit: the card took the set" in server.console()
        finally:
            started.kill()
            server.kill()
    on_network(tmp_path, body)


# A card offers TLS 1.3 only with its crypto chip's randomness behind it: a labelled card.
@pytest.mark.parametrize("version, encoding", [("1.2", []), ("1.3", ["lzma", "aes-cbc"]), ("1.2", ["aes-cbc"])],
                         ids=["tls1.2-plain", "tls1.3-lzma-aes", "tls1.2-aes"])
def test_the_card_boots_a_set_over_each_tls_version(labelled_template, tmp_path, version, encoding):
    card = flash_card(tmp_path, labelled_template if version == "1.3" else None, netboot_pads=True)
    files = bp.set_files(network_set(tmp_path, *encoding))
    replies = []

    def session(channel):
        replies.extend(bp.boot(channel, files, report=lambda _: None))
        assert channel.connection.version() == {"1.2": "TLSv1.2", "1.3": "TLSv1.3"}[version]

    def check(started, server):
        started.assert_handed_off(NETWORK_BINARY, [BITSTREAM])
        assert server.outcomes == ["ok"], server.outcomes
        # The manifest and its three side files, the binary, the bitstream, the quit.
        assert [(r.code, r.status, r.message) for r in replies] == \
            [(0, "ok", "")] * 4 + [(0, "ok", "ok")] * 2 + [(0, "ok", "Quit OK")]
    netboot(tmp_path, card, [session], tls_context(tmp_path, version), check=check)


def test_an_unlisted_file_is_drained_unanswered_and_a_quit_may_go_without_reply(tmp_path):
    card = flash_card(tmp_path, netboot_pads=True)
    files = bp.set_files(network_set(tmp_path))
    unlisted = bp.SetFile("/not-in-the-manifest.bin", random.Random(4).randbytes(10000), True)
    tail = []

    def session(channel):
        bp.expect_booting(channel)
        for item in files[:5]:
            assert bp.exchange_file(channel, item).ok
        bp.send_file(channel, unlisted)
        # The next reply is the bitstream's: the unlisted file's bytes were read and dropped.
        assert bp.exchange_file(channel, files[5]).message == bp.LOADED
        channel.send_frame(bp.quit_message(send_response=False))
        channel.connection.settimeout(60)
        try:
            while chunk := channel.connection.recv(4096):
                tail.append(chunk)
        except (ssl.SSLError, OSError):
            pass

    def check(started, server):
        started.assert_handed_off(NETWORK_BINARY, [BITSTREAM])
        assert server.outcomes == ["ok"] and tail == [], (server.outcomes, tail)
    netboot(tmp_path, card, [session], check=check)


@pytest.mark.parametrize("version", ["1.2", "1.3"])
def test_the_demo_firmware_booted_over_the_network_runs_in_qemu(labelled_template, tmp_path, version):
    card = tmp_path / "card"
    if version == "1.3":
        shutil.copytree(labelled_template, card)
    else:
        card.mkdir()
    (card / "card.json").write_text(json.dumps({"netboot_pads": True}))
    assert DEMO_FIRMWARE.is_file(), f"{DEMO_FIRMWARE} is missing: build the arm preset first"
    stream = tmp_path / "logic.bit"
    stream.write_bytes(BITSTREAM)
    files = bp.set_files(make_set(tmp_path, "demo", "--bin", f"{DEMO_FIRMWARE},{DEMO_ADDRESS:#x},lzma,aes-cbc",
                                  "--bit", str(stream)))
    versions = []

    def session(channel):
        versions.append(channel.connection.version())
        bp.boot(channel, files, report=lambda _: None)

    def check(started, server):
        started.wait_line(re.escape(GREETING), timeout=240)
        assert started.wait_exit(60) == 0, started.console()
        console = started.console(tail=None)
        assert "Production Test Boot activated by netboot pads shorted" in console, console[-6000:]
        assert console.find("FPGA loaded, rc = 0") < console.find(GREETING), console[-6000:]
        assert "FPGA loaded, rc = 0" in console, console[-6000:]
        assert server.outcomes == ["ok"] and versions == [f"TLSv{version}"], server.outcomes
    netboot(tmp_path, card, [session], tls_context(tmp_path, version), target="qemu", check=check, timeout=600)


# ---- the card's own certificate ------------------------------------------------------------------

SOFT_SECRET = build_setting("PBOOT_SOFT_KEY_SECRET", "development soft keystore secret").encode()
SOFT_LABEL = build_setting("PBOOT_SOFT_KEY_LABEL", "keystore-key-v1").encode()
SW_KEYSTORE = "/flash0/keystore/swkeys.kdb"
ITEM_CERTIFICATE, ITEM_PRIVATE_KEY = 0, 2
KEYSTORE_MAGIC = b"QORV:AES_256_CBC:SHA256"
KEYSTORE_VERSION = 3
ROOT_ITEM = b"root-ca"


def soft_keys():
    encryption = hmac.new(SOFT_SECRET, SOFT_LABEL, hashlib.sha256).digest()
    return encryption, hmac.new(SOFT_SECRET, encryption, hashlib.sha256).digest()


def sealed(key, plain):
    """A fresh IV, then AES-256-CBC with PKCS#7 padding (docs/keystore-format.md)."""
    iv = os.urandom(16)
    pad = 16 - len(plain) % 16
    encryptor = Cipher(algorithms.AES(key), modes.CBC(iv)).encryptor()
    return iv + encryptor.update(plain + bytes([pad]) * pad) + encryptor.finalize()


def tag(key, offset, data):
    return hmac.new(key, data + struct.pack("<I", offset), hashlib.sha256).digest()


def soft_keystore(items):
    """A keystore file under the soft key set holding (type, name, data) items."""
    encryption, mac = soft_keys()
    records = b""
    for kind, name, data in items:
        body = sealed(encryption, name + data)
        header = sealed(encryption, struct.pack("<HHIII", kind, len(name), len(data), len(name) + len(data),
                                                len(body)))
        head = header + tag(mac, len(records), header)[:8]
        records += head + body + tag(mac, len(records) + len(head), body)
    header = sealed(encryption, KEYSTORE_MAGIC.ljust(24, b"\0") + struct.pack("<III", KEYSTORE_VERSION, len(items),
                                                                               len(records)))
    return header + tag(mac, 0, header) + records


def labelled_with_a_drive_certificate(card, tmp_path):
    """Gives the card a soft keystore as the labelling station would: the root of trust, the
    drive certificate issued under it and that certificate's software key."""
    started = subprocess.run([str(SIM), str(card), "--time-limit", "5"], capture_output=True, timeout=600)
    system_id = re.findall(r"System id: (\w+)", started.stdout.decode(errors="replace"))[-1]
    drive = f"drive-{system_id}"
    root = credentials.load_certificate((DEFAULT_ROOT / "root.crt").read_bytes())
    root_key = credentials.load_private_key((DEFAULT_ROOT / "root.key").read_bytes())
    certificate, key = credentials.issue_signer(root, root_key, drive)
    der_key = key.private_bytes(serialization.Encoding.DER, serialization.PrivateFormat.TraditionalOpenSSL,
                                serialization.NoEncryption())
    put(card, tmp_path, SW_KEYSTORE, soft_keystore([
        (ITEM_CERTIFICATE, ROOT_ITEM, root.public_bytes(serialization.Encoding.DER)),
        (ITEM_CERTIFICATE, drive.encode(), certificate.public_bytes(serialization.Encoding.DER)),
        (ITEM_PRIVATE_KEY, drive.encode(), der_key)]))
    return drive


def test_a_server_that_asks_for_a_client_certificate_accepts_the_cards(tmp_path):
    card = flash_card(tmp_path, netboot_pads=True)
    drive = labelled_with_a_drive_certificate(card, tmp_path)
    files = bp.set_files(network_set(tmp_path))
    peers = []

    def session(channel):
        peers.append(channel.connection.getpeercert())
        bp.boot(channel, files, report=lambda _: None)

    def check(started, server):
        console = started.assert_handed_off(NETWORK_BINARY, [BITSTREAM])
        assert server.outcomes == ["ok"], server.outcomes
        assert f"Certificate '{drive}' is at" in console
        assert dict(x[0] for x in peers[0]["subject"])["commonName"] == drive
    context = tls_context(tmp_path, "1.2", client_ca=DEFAULT_ROOT / "root.crt")
    netboot(tmp_path, card, [session], context, check=check)


# ---- refusals in the enforced mode -----------------------------------------------------------------

def second_manifest(tmp_path):
    """The good set, then a second manifest whose signer lacks the firmware credential, with its
    side files and a component: the second authorization refuses it."""
    good = bp.set_files(network_set(tmp_path))
    other = bp.set_files(network_set(tmp_path, name="uncredentialed", extra=("--credential", "TOLMAR.OTHER")))
    return good[:5] + other[:5], NOT_AUTHORIZED


def changed_component(tmp_path):
    files = bp.set_files(network_set(tmp_path))
    binary = files[4]
    binary.data = binary.data[:100] + bytes([binary.data[100] ^ 1]) + binary.data[101:]
    return files, "hash mismatch"


def unsigned(tmp_path):
    return bp.set_files(network_set(tmp_path, extra=("--unsigned",))), NOT_ALLOWED


REFUSED_SETS = {"unsigned": unsigned, "second-manifest": second_manifest, "changed-component": changed_component}


@pytest.mark.parametrize("case", list(REFUSED_SETS) + ["another-root", "null-certificate"])
def test_the_enforced_mode_refuses_what_it_cannot_trust_and_boots_its_flash(labelled_template, tmp_path, case):
    card = flash_card(tmp_path, labelled_template, netboot_pads=True, jtag_disabled=True)
    refusals = []
    if case in REFUSED_SETS:
        files, refusal = REFUSED_SETS[case](tmp_path)
        context = tls_context(tmp_path, "1.3")

        def session(channel):
            try:
                bp.boot(channel, files, report=lambda _: None)
            except bp.Refused as refused:
                refusals.append(refused.reply)
                raise
    else:
        context = tls_context(tmp_path, "1.3", "other" if case == "another-root" else "null")
        session = serve(bp.set_files(network_set(tmp_path)))

    def check(started, server):
        console = started.assert_handed_off(FLASH_BINARY, [])
        assert "set_security_mode: enforced" in console
        assert len(server.outcomes) == 1 and server.outcomes != ["ok"], server.outcomes
        if case in REFUSED_SETS:
            assert len(refusals) == 1 and refusals[0].status == bp.STATUS_ERROR, server.outcomes
            assert refusal in refusals[0].message, refusals[0]
        else:
            assert server.outcomes[0].startswith("handshake"), server.outcomes
            assert REMOTE_EXCEPTION in console
    netboot(tmp_path, card, [session], context, check=check)


# ---- a server that breaks off or talks nonsense ---------------------------------------------------

def close_at(stage):
    """A session that follows the protocol with `files` up to `stage` and then closes the
    connection."""
    def session(channel, files):
        if stage == "handshake":
            return
        bp.expect_booting(channel)
        if stage == "booting":
            return
        if stage == "frame-length":
            channel.send(bp.frame(bp.file_message(files[0].name, len(files[0].data)))[:2])
            return
        if stage == "manifest-bytes":
            channel.send_frame(bp.file_message(files[0].name, len(files[0].data)))
            channel.send(files[0].data[:len(files[0].data) // 2])
            return
        for item in files[:4]:
            bp.send_file(channel, item)
            channel.receive_reply()
        channel.send_frame(bp.file_message(files[4].name, len(files[4].data)))
        channel.send(files[4].data[:len(files[4].data) // 2])
    return session


ANY_ANSWER = object()


def nonsense(payload, answer=None):
    """A session that sends `payload` after the greeting and reads until the card hangs up:
    no reply for `answer` None, an "ERROR" reply with `answer` in its text, or whatever the card
    chooses for ANY_ANSWER."""
    def session(channel, files):
        bp.expect_booting(channel)
        channel.send(payload)
        channel.connection.settimeout(60)
        received = b""
        try:
            while chunk := channel.connection.recv(4096):
                received += chunk
        except socket.timeout:
            raise AssertionError("the card kept the connection open")
        except (ssl.SSLError, OSError):
            pass
        if answer is ANY_ANSWER:
            return
        if answer is None:
            assert received == b"", f"a reply to a message that the card cannot read: {received!r}"
            return
        length = bp.FRAME_PREFIX.unpack_from(received)[0]
        assert len(received) == bp.FRAME_PREFIX.size + length, received
        reply = bp.decode_reply(received[bp.FRAME_PREFIX.size:])
        assert reply.status == bp.STATUS_ERROR and answer in reply.message, reply
    return session


BROKEN = {
    "close-after-handshake": close_at("handshake"),
    "close-after-booting": close_at("booting"),
    "close-in-frame-length": close_at("frame-length"),
    "close-in-manifest": close_at("manifest-bytes"),
    "close-in-component": close_at("component-bytes"),
    "broken-message": nonsense(bp.frame(b"\xff" * 24)),
    "unknown-tag": nonsense(bp.frame(bp.bare_message(6))),
    "absurd-frame-length": nonsense(struct.pack(">I", 0xFFFFFFF0)),
    "absurd-manifest-size": nonsense(bp.frame(bp.file_message("/" + bp.MANIFEST, 0xFFFFFFFF)), ANY_ANSWER),
    "invalid-command": nonsense(bp.frame(bp.text_message(bp.Command.TEXT)), "Invalid command"),
    "file-without-table": nonsense(bp.frame(bp.bare_message(bp.Command.FILE)), ANY_ANSWER),
    "component-first": nonsense(bp.frame(bp.file_message("/network.bin", 10)) + bytes(10)),
}


def with_files(session, files):
    return lambda channel: session(channel, files)


@pytest.mark.parametrize("case", BROKEN)
def test_a_broken_session_ends_the_attempt_and_the_card_boots_its_flash(tmp_path, case):
    card = flash_card(tmp_path, netboot_pads=True)
    session = with_files(BROKEN[case], bp.set_files(network_set(tmp_path)))

    def check(started, server):
        console = started.assert_handed_off(FLASH_BINARY, [])
        # The session saw what it expected of the card (its checks raise otherwise).
        assert NETWORK_PASS in console and server.outcomes == ["ok"], server.outcomes
    netboot(tmp_path, card, [session], check=check)


def test_twenty_failed_passes_leave_the_card_able_to_boot_the_next(tmp_path):
    """A card with nothing on its flash retries after every failure: twenty broken sessions in a
    row, each kind in turn, and the twenty-first boots. A socket, a TLS context or a buffer lost
    per pass would stop it first."""
    card = tmp_path / "card"
    card.mkdir()
    (card / "card.json").write_text(json.dumps({"netboot_pads": True}))
    files = bp.set_files(network_set(tmp_path))
    kinds = list(BROKEN.values())
    broken = [with_files(kinds[k % len(kinds)], files) for k in range(20)]

    def check(started, server):
        console = started.assert_handed_off(NETWORK_BINARY, [BITSTREAM], retries=20)
        assert server.outcomes[-1] == "ok" and len(server.outcomes) == 21, server.outcomes
        assert console.count(NETWORK_PASS) == 21
    netboot(tmp_path, card, broken + [serve(files)], check=check, timeout=1500)
