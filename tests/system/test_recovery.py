"""Recovery mode over a real network. The boot loader runs in the simulator (and, for the whole
road, in QEMU) on a TAP interface in a network namespace of the test's own; dnsmasq gives the
card its address, python-zeroconf finds it, and the update client (tools/update) talks the device
protocol to it over Linux's TCP. The cards come to recovery mode as real ones do: blank flash, a
boot counter run out, a component broken beyond repair, a magic packet on the wire."""
import binascii
import os
import random
import re
import socket
import struct
import subprocess
import sys
import threading
import time
from pathlib import Path

import pytest

from cards import (DEMO_ADDRESS, DEMO_FIRMWARE, QEMU_IMAGE, QEMU_RUN, ROOT, SIM, build_setting, get, install, pack,
                   put, tool)
from netns import TAP, ConsoleProgram, in_namespace, ipv4_udp_frame, mac_bytes, make_tap, packet_socket

TARGETS = ["sim", "qemu"]
UPDATE = ROOT / "tools" / "update" / "pboot-update"

sys.path.insert(0, str(ROOT / "tools" / "update"))
import device_protocol as dp  # noqa: E402
import discovery  # noqa: E402
import firmware_upload  # noqa: E402

HOST = "10.77.0.1"
LEASES = "10.77.0.50,10.77.0.59,1h"
# A card without board values in its EEPROM takes the loader's default MAC.
CARD_MAC = "00:00:1b:00:00:01"
# The simulator's idle time runs this much faster than the wall clock: the card's 300 s wait for a
# next client, after which it boots or restarts, passes in 30 s.
SPEED = 10
CLIENT_WAIT_S = 300
EXIT_HANDOFF = 0
EXIT_RESTART = 10
GREETING = "pboot demo firmware: hello"
BUILD_ID = re.compile(r"Firmware SHA-1 number: ([0-9a-f]{40})")

# The about data of a card whose EEPROM adds nothing: the loader's built-in record.
BUILT_IN = [(400080308, "Schema Version", "1.1.1"), (410100001, "Firmware Name", "PbootSerial"),
            (410100002, "Firmware Version", "5.36.8"), (410100020, "Slot Assignment", "101"),
            (410100021, "Base Group", "901"), (410100051, "Firmware sha", None)]
HIDDEN_FLAGS_ID = 410100002
ACCESS_FLAGS = 4

# The recovery magic packet (docs/network-formats.md).
GROUP_MAC = bytes.fromhex("01005e010119")
GROUP_IP = bytes([239, 1, 1, 25])
RECOVERY_PORT = 30201


# ---- the network and the card ---------------------------------------------------------------

class Network:
    """Linux's side of the TAP, with dnsmasq handing out leases on it."""

    def __init__(self, directory):
        make_tap(f"{HOST}/24")
        self.leases = Path(directory) / "leases"
        self.dnsmasq = subprocess.Popen(
            ["dnsmasq", "--no-daemon", "--conf-file=/dev/null", f"--interface={TAP}", "--bind-interfaces",
             "--port=0", "--no-ping", f"--dhcp-range={LEASES}", f"--dhcp-leasefile={self.leases}", "--pid-file=",
             "--dhcp-authoritative"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def card_address(self, timeout=60.0):
        """The address dnsmasq leased to the card."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for line in (self.leases.read_text() if self.leases.exists() else "").splitlines():
                fields = line.split()
                if len(fields) > 2 and fields[1] == CARD_MAC:
                    return fields[2]
            time.sleep(0.1)
        raise AssertionError("the card took no lease")

    def close(self):
        self.dnsmasq.terminate()
        self.dnsmasq.wait()


class Card(ConsoleProgram):
    """One power-up of the loader, on the TAP or off the network; its console line by line."""

    def __init__(self, directory, target="sim", network=True, extra=()):
        self.directory = Path(directory)
        if target == "sim":
            assert SIM.is_file(), f"{SIM} is missing: build it first"
            command = [str(SIM), str(self.directory)] + (["--tap", TAP, "--speed", str(SPEED)] if network else [])
            env = None
        else:
            assert QEMU_IMAGE.is_file(), f"{QEMU_IMAGE} is missing: build the arm preset first"
            command = [str(QEMU_RUN), str(self.directory)] + (["--tap", TAP] if network else [])
            env = dict(os.environ, PBOOT_QEMU_IMAGE=str(QEMU_IMAGE))
        super().__init__(command + list(extra), env)

    def serving(self, network, timeout=60.0):
        """The card's address, once its recovery server listens."""
        self.wait_line(r"Server started listening", timeout)
        return network.card_address(timeout)

    def wait_exit(self, timeout):
        try:
            status = self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"the card did not end within {timeout} s:\n{self.console()}")
        self._reader.join(timeout=5)
        return status

    def cut_power(self):
        """Every completed write is in the card's files at once: killing the run is a power cut."""
        self.kill()


def on_network(tmp_path, body, timeout=150):
    """Runs body(network) in a namespace of its own; every card started there ends with it."""
    def run():
        network = Network(tmp_path)
        try:
            body(network)
        finally:
            network.close()
    in_namespace(run, timeout=timeout)


def with_card(tmp_path, body, card=None, target="sim", timeout=300):
    """A card in recovery mode on the network: body(card, address)."""
    directory = card or blank_card(tmp_path)

    def run(network):
        started = Card(directory, target)
        try:
            body(started, started.serving(network, timeout=180))
        finally:
            started.cut_power()
    on_network(tmp_path, run, timeout)


# ---- cards and sets ---------------------------------------------------------------------------

def blank_card(tmp_path, name="card"):
    card = tmp_path / name
    card.mkdir()
    return card


def listing(card, path):
    result = tool("ls", card, path, check=False)
    return result.stdout.decode().split() if result.returncode == 0 else None


def demo_set(tmp_path, name="demo"):
    """The demo firmware, signed, compressed and encrypted, as the packer makes it."""
    assert DEMO_FIRMWARE.is_file(), f"{DEMO_FIRMWARE} is missing: build the arm preset first"
    directory = tmp_path / name
    pack(directory, "--bin", f"{DEMO_FIRMWARE},{DEMO_ADDRESS:#x},lzma,aes-cbc")
    return directory


def installed_card(tmp_path, name="card"):
    """A card that boots the demo set from flash."""
    card = blank_card(tmp_path, name)
    install(demo_set(tmp_path, name + "-set"), card)
    return card


def counter_file(count):
    """The boot counter's text with its CRC-16/CCITT (Python's crc_hqx is that CRC)."""
    text = f"{count} 0 ".encode()
    return text + str(binascii.crc_hqx(text, 0xFFFF)).encode()


def update(*args, timeout=120):
    return subprocess.run([sys.executable, str(UPDATE), *map(str, args)], capture_output=True, text=True,
                          timeout=timeout)


# ---- the protocol ---------------------------------------------------------------------------------

def statuses(reply):
    return [r.status for r in reply.results]


def outcome(reply):
    """What a reply says, less the handle numbers that count up through the session."""
    return reply.request_id, reply.status, [(r.type, r.status, r.data) for r in reply.results or []]


def upload_state(connection):
    return dp.decode_update_status(connection.read_file(dp.UPDATE_STATUS))


def raw_exchange(connection, data):
    """Sends bytes as they are and returns the one reply they draw."""
    connection.socket.sendall(data)
    return connection.receive_reply()


def padded(request_id, operations, total):
    """A request frame whose payload is exactly total bytes: bytes after a buffer's end are no
    part of it."""
    payload = dp.encode_request(request_id, operations)
    assert len(payload) <= total
    return dp.frame(payload + bytes(total - len(payload)))


def test_the_virtual_files_and_their_twins(tmp_path):
    def body(card, address):
        build_id = BUILD_ID.search(card.console(tail=100000)).group(1)
        with dp.Connection(address) as c:
            contents = {name: c.read_file(name) for name in dp.VIRTUAL_FILES}
            for name, twin in dp.TWINS.items():
                assert contents[twin] == contents[name], twin

            version = dp.decode_protocol_version(contents[dp.PROTOCOL_VERSION])
            assert (version.major, version.minor, version.patch, version.label, version.build) == (1, 41, 0, "", 0)
            assert dp.decode_hmi_status(contents[dp.HMI_STATUS]).fields == {dp.HMI_STATE_ID: 255}
            assert dp.decode_update_status(contents[dp.UPDATE_STATUS]) == dp.UpdateState.NONE

            expected = [(n, name, value or build_id, None) for n, name, value in BUILT_IN]
            elements, count = dp.decode_about(contents[dp.ABOUT_DETAILED])
            assert [(e.order_number, e.name, e.value, e.access_flags) for e in elements] == expected
            assert count == len(expected)
            elements, count = dp.decode_about(contents[dp.ABOUT_STANDARD])
            assert [e.name for e in elements] == ["Firmware Name", "Firmware Version"] and count == 2
            assert dp.decode_about(contents[dp.ABOUT_ACCESS]) == ([], 0)

            # The ids of the access writes come back from the last to the first, and once only.
            def access(*writes):
                reply = c.exchange([dp.Open(dp.ABOUT_ACCESS, dp.MODE_WRITE)] +
                                   [dp.Write(0, dp.encode_access_request(ranges)) for ranges in writes] +
                                   [dp.Read(), dp.Close()])
                assert set(statuses(reply)) == {dp.Status.OK}
                return dp.decode_about(reply.results[-2].data)

            elements, count = access([(5, 7)], [(6, 6)])
            assert [(e.order_number, e.name, e.value, e.access_flags) for e in elements] == \
                [(i, "", "", ACCESS_FLAGS) for i in (6, 7, 6, 5)] and count == 4
            elements, count = access([(1, 1), (HIDDEN_FLAGS_ID, HIDDEN_FLAGS_ID), (9, 8)])
            assert [(e.order_number, e.name, e.access_flags) for e in elements] == \
                [(HIDDEN_FLAGS_ID, "Firmware Version", None), (1, "", ACCESS_FLAGS)]
            # Too short to be a request, then not one at all: nothing is added, nothing is read
            # outside what was written.
            reply = c.exchange([dp.Open(dp.ABOUT_ACCESS, dp.MODE_WRITE), dp.Write(0, b"\x01" * 15),
                                dp.Write(0, b"\xff\xff\x00\x00" * 8), dp.Read(), dp.Close()])
            assert set(statuses(reply)) == {dp.Status.OK}
            assert dp.decode_about(reply.results[-2].data) == ([], 0)

        shown = update("about", address)
        assert shown.returncode == 0, shown.stderr
        assert "protocol version 1.41.0" in shown.stdout
        assert re.search(rf"^410100051\s+Firmware sha\s+{build_id}$", shown.stdout, re.M), shown.stdout
    with_card(tmp_path, body)


STATUS_CASES = [
    # operations, the statuses of their results
    ([dp.Open(dp.PROTOCOL_VERSION)], [dp.Status.OK]),
    ([dp.Open("/update/files/x.bin"), dp.Open("/no/such/file"), dp.Reserved("/x"), dp.PathCommand("/x")],
     [dp.Status.NOT_SUPPORTED] * 4),
    ([dp.Close(77), dp.Read(77, 10), dp.Write(77, b"x"), dp.Close(-3)], [dp.Status.NO_HANDLE] * 4),
    # The current handle: set by an open, read through handle 0, gone after the close.
    ([dp.Open(dp.PROTOCOL_VERSION), dp.Read(0, 4), dp.Close(), dp.Read(0, 4), dp.Close()],
     [dp.Status.OK, dp.Status.OK, dp.Status.OK, dp.Status.NO_HANDLE, dp.Status.NO_HANDLE]),
    ([dp.Open(dp.PROTOCOL_VERSION), dp.Read(0, dp.READ_BUDGET + 1), dp.Read(0, dp.READ_BUDGET), dp.Close()],
     [dp.Status.OK, dp.Status.READ_BUDGET_EXCEEDED, dp.Status.OK, dp.Status.OK]),
    # An upload written out of order: -6, and the handle stays open for the right offset.
    ([dp.Open("/update/files/set/app.bin", dp.MODE_WRITE), dp.Write(0, b"a" * 100, 0), dp.Write(0, b"b" * 100, 100),
      dp.Write(0, b"c" * 100, 300), dp.Write(0, b"d" * 100, 200), dp.Close(), dp.Close()],
     [dp.Status.OK] * 3 + [dp.Status.WRONG_OFFSET] + [dp.Status.OK] * 2 + [dp.Status.NO_HANDLE]),
    # No type is an open; an unknown type and a path command without its table get a bare result.
    ([dp.RawOperation(dp.OperationType.OPEN), dp.RawOperation(9), dp.RawOperation(dp.OperationType.PATH_COMMAND)],
     [dp.Status.NOT_SUPPORTED, None, None]),
    ([], []),
]


@pytest.mark.parametrize("target", TARGETS)
def test_every_operation_answers_its_status(tmp_path, target):
    def body(card, address):
        with dp.Connection(address) as c:
            for operations, expected in STATUS_CASES:
                reply = c.exchange(operations)
                assert statuses(reply) == expected, operations
            # The results' own type fields, and what the reads gave.
            reply = c.exchange([dp.Open(dp.ABOUT_DETAILED), dp.Read(0, 5000), dp.Read(0, 5000, 100000),
                                dp.RawOperation(9), dp.RawOperation(dp.OperationType.PATH_COMMAND), dp.Close()])
            assert [r.type for r in reply.results] == [0, 2, 2, 0, 5, 1]
            assert [r.kind for r in reply.results][3:5] == [None, None]
            content = c.read_file(dp.ABOUT_DETAILED)
            assert reply.results[1].data == content and reply.results[1].length == len(content)
            assert reply.results[2].data == b"" and reply.results[2].status == dp.Status.OK
            # The reads of one request share 8192 bytes of data: 5000 of a long access reply, then
            # no room for 5000 more. Every read rebuilds the reply, and the first one used up the
            # requested ids: a third read finds the end of an empty reply.
            reply = c.exchange([dp.Open(dp.ABOUT_ACCESS, dp.MODE_WRITE), dp.Write(0, dp.encode_access_request([(1000, 1400)])),
                                dp.Read(0, 5000), dp.Read(0, 5000), dp.Read(0, 3192, 5000), dp.Close()])
            assert statuses(reply) == [0, 0, 0, dp.Status.READ_BUDGET_EXCEEDED, 0, 0]
            assert [r.length for r in reply.results[2:5]] == [5000, 0, 0]
            # Handles count up through the session and are never reused.
            handles = [r.handle for r in c.exchange([dp.Open(dp.HMI_STATUS), dp.Open(dp.HMI_STATUS)]).results]
            assert handles[1] == handles[0] + 1
            # Write opens of the second write mode, and of paths the card drops, succeed.
            reply = c.exchange([dp.Open("/update/files/set/b.bin", dp.MODE_WRITE_TOO), dp.Write(0, b"b"), dp.Close(),
                                dp.Open("/somewhere/else", dp.MODE_WRITE), dp.Write(0, b"s" * 10, 55), dp.Close()])
            assert statuses(reply) == [dp.Status.OK] * 6 and reply.results[4].written == 10
    with_card(tmp_path, body, target=target)


@pytest.mark.parametrize("target", TARGETS)
def test_frames_in_pieces_run_together_oversized_empty_and_random(tmp_path, target):
    def body(card, address):
        small = dp.frame(dp.encode_request(7, [dp.Open(dp.PROTOCOL_VERSION), dp.Read(), dp.Close()]))
        with dp.Connection(address) as s:
            answer = outcome(raw_exchange(s, small))
            assert answer[1] == dp.REPLY_PROCESSED and [status for _, status, _ in answer[2]] == [0, 0, 0]
            # Split at every byte: the length prefix itself too.
            for cut in range(1, len(small)):
                s.socket.sendall(small[:cut])
                time.sleep(0.002)
                assert outcome(raw_exchange(s, small[cut:])) == answer, cut
            # Three frames in one write: three replies, in order.
            s.socket.sendall(b"".join(dp.frame(dp.encode_request(i, [dp.Reserved()])) for i in (21, 22, 23)))
            assert [s.receive_reply().request_id for _ in range(3)] == [21, 22, 23]
            # Frames that are no request: status 1 only, and the connection stays.
            rng = random.Random(5)
            refused = [b"", b"\x04", b"\x04\x00\x00", b"\x04\x00\x00\x00", dp.encode_request(8, None),
                       b"\xff" * 64, dp.encode_request(9, [dp.Reserved()])[:-8]]
            refused += [rng.randbytes(rng.randrange(5, 300)) for _ in range(40)]
            for payload in refused:
                reply = raw_exchange(s, dp.frame(payload))
                assert (reply.request_id, reply.status, reply.results) == (0, dp.REPLY_REFUSED, None), payload
            # The largest frame is taken.
            assert statuses(raw_exchange(s, padded(30, [dp.Reserved()], dp.FRAME_LIMIT))) == [dp.Status.NOT_SUPPORTED]
            assert outcome(raw_exchange(s, small)) == answer
            # One byte more: status 1, and the card closes the connection.
            reply = raw_exchange(s, struct.pack("<I", dp.FRAME_LIMIT + 1))
            assert reply.status == dp.REPLY_REFUSED
            s.socket.settimeout(10)
            assert s.socket.recv(1) == b""
        # The next client is served.
        with dp.Connection(address) as c:
            assert dp.decode_protocol_version(c.read_file(dp.PROTOCOL_VERSION)).minor == 41
    with_card(tmp_path, body, target=target)


def test_a_client_that_vanishes_mid_upload_leaves_the_next_one_a_fresh_session(tmp_path):
    def body(card, address):
        c = dp.Connection(address)
        reply = c.exchange([dp.Open("/update/files/set/app.bin", dp.MODE_WRITE), dp.Write(0, b"x" * 1000),
                            dp.Open(dp.HMI_STATUS), dp.Open(dp.HMI_STATUS)])
        assert statuses(reply) == [0, 0, 0, 0] and reply.results[3].handle == 3
        # Half a frame, then the connection is torn down with a reset.
        c.socket.sendall(dp.frame(dp.encode_request(99, [dp.Write(1, b"y" * 4000, 1000)]))[:2000])
        c.socket.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        c.close()

        with dp.Connection(address) as c:
            assert c.exchange([dp.Open(dp.HMI_STATUS)]).results[0].handle == 1, "handles start at 1 again"
            assert upload_state(c) == dp.UpdateState.NONE
            files = firmware_upload.upload_set(c, demo_set(tmp_path))
        # Closed with 0 is on the flash: it survives a power cut right away. The new session
        # prepared the flash afresh, which removed the vanished client's file.
        card.cut_power()
        for f in files:
            assert get(card.directory, tmp_path, "/flash0/" + f.name) == f.data, f.name
        assert "app.bin" not in listing(card.directory, "/flash0")
    with_card(tmp_path, body)


def test_an_upload_that_fills_the_volume_fails_with_minus_5(tmp_path):
    def body(card, address):
        with dp.Connection(address) as c:
            handle = c.exchange([dp.Open("/update/files/set/fill.bin", dp.MODE_WRITE)]).results[0].handle
            chunk, offset = random.Random(3).randbytes(16384), 0
            while True:
                result = c.exchange([dp.Write(handle, chunk, offset)]).results[0]
                if result.status != dp.Status.OK:
                    break
                assert result.written == len(chunk)
                offset += len(chunk)
                assert offset < 32 << 20, "the volume never filled"
            assert (result.status, result.written) == (dp.Status.FLASH_FAILED, 0)
            assert offset > 8 << 20
            # The handle is gone, and the session reports the failure on every read.
            assert statuses(c.exchange([dp.Write(handle, chunk, offset), dp.Close(handle)])) == [dp.Status.NO_HANDLE] * 2
            assert [upload_state(c) for _ in range(2)] == [dp.UpdateState.FAILED] * 2
        with dp.Connection(address) as c:
            assert upload_state(c) == dp.UpdateState.NONE
    with_card(tmp_path, body)


# Where an upload lands, path by path (None: the card takes it and drops it).
UPLOADS = [
    ("/update/files/pkgA/app.bin", "/flash0/app.bin"),
    ("/UPDATE/FILES/pkgA/App.BIN", "/flash0/App.BIN"),
    ("/update/files/pkgA/config.json", "/flash0/dataModels/firmware/config.json"),
    ("/update/files/pkgA/config.JSON", "/flash0/config.JSON"),
    ("/update/files/pkgA/META/Tolmar.mf", "/flash0/META/Tolmar.mf"),
    ("/update/files/pkgA/package.json", None),
    ("/update/files/meta/tolmar.sig", None),
    ("/update/files/pkgB/META/Tolmar.crt", None),
]


def test_the_first_upload_clears_the_old_firmware_and_uploads_land_where_they_belong(tmp_path):
    card = installed_card(tmp_path)
    old = {"/flash0/old.bin": b"old", "/flash0/customlogging.txt": b"kept", "/flash0/logs/pboot.log": b"kept",
           "/flash0/appl/x.cfg": b"old", "/flash0/dataModels/firmware/y.json": b"old",
           "/flash0/META/Tolmar.sig": b"old"}
    for path, data in old.items():
        put(card, tmp_path, path, data)
    put(card, tmp_path, "/flash0/startup.mon", counter_file(0))
    assert [dp.upload_target(path, "/update/files/pkgA/") for path, _ in UPLOADS] == [t for _, t in UPLOADS]

    def body(started, address):
        with dp.Connection(address) as c:
            for k, (path, _) in enumerate(UPLOADS):
                data = f"{k} {path}".encode() * (k + 1)
                reply = c.exchange([dp.Open(path, dp.MODE_WRITE), dp.Write(0, data), dp.Close()])
                assert statuses(reply) == [0, 0, 0] and reply.results[1].written == len(data), path
            assert upload_state(c) == dp.UpdateState.STARTED
        started.cut_power()

        for k, (path, target) in enumerate(UPLOADS):
            if target:
                assert get(card, tmp_path, target) == f"{k} {path}".encode() * (k + 1), target
        # Loose files of the root are gone, its folders and the kept file stay; the firmware's
        # folders are emptied but not removed.
        assert sorted(listing(card, "/flash0")) == sorted(
            ["App.BIN", "META", "app.bin", "appl", "config.JSON", "customlogging.txt", "dataModels",
             "logs"]), listing(card, "/flash0")
        assert get(card, tmp_path, "/flash0/logs/pboot.log") == b"kept"
        assert listing(card, "/flash0/appl") == []
        assert listing(card, "/flash0/META") == ["Tolmar.mf"]
        assert listing(card, "/flash0/dataModels/firmware") == ["config.json"]
    with_card(tmp_path, body, card=card)


def test_the_update_status_follows_the_upload(tmp_path):
    def body(card, address):
        with dp.Connection(address) as c:
            hmi = lambda: dp.decode_hmi_status(c.read_file(dp.HMI_STATUS)).upload_started  # noqa: E731
            assert (upload_state(c), hmi()) == (dp.UpdateState.NONE, False)
            assert statuses(c.exchange([dp.Open("/update/files/set/a.bin", dp.MODE_WRITE), dp.Close()])) == [0, 0]
            assert hmi() is True
            assert [upload_state(c), upload_state(c)] == [dp.UpdateState.STARTED, dp.UpdateState.NONE]
            assert hmi() is False
            # One faulty write, and the session reports the failure from then on.
            reply = c.exchange([dp.Open("/update/files/set/b.bin", dp.MODE_WRITE), dp.Write(0, b"b", 5), dp.Close()])
            assert statuses(reply) == [dp.Status.OK, dp.Status.WRONG_OFFSET, dp.Status.OK]
            assert [upload_state(c), upload_state(c)] == [dp.UpdateState.FAILED] * 2
    with_card(tmp_path, body)


# ---- fallback reasons and the whole road ---------------------------------------------------------

def magic_frame():
    magic = build_setting("PBOOT_RECOVERY_MAGIC", "PBOOTRCV").encode()
    return ipv4_udp_frame(GROUP_MAC, mac_bytes("02:00:00:00:00:99"), bytes([10, 77, 0, 1]), GROUP_IP,
                          RECOVERY_PORT, RECOVERY_PORT, magic + b"recover")


class MagicSender:
    """Sends the recovery magic packet again and again while the card boots."""

    def __init__(self):
        self.socket = packet_socket()
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        frame = magic_frame()
        while not self.stopping.wait(0.02):
            self.socket.send(frame)

    def stop(self):
        self.stopping.set()
        self.thread.join()
        self.socket.close()


def corrupted_component(tmp_path):
    """A card whose component no longer matches the manifest, before it ever made its repair file."""
    card = installed_card(tmp_path)
    stored = bytearray(get(card, tmp_path, "/flash0/demo-firmware.bin"))
    stored[len(stored) // 2] ^= 0x40
    put(card, tmp_path, "/flash0/demo-firmware.bin", bytes(stored))
    return card


def counter_run_out(tmp_path):
    card = installed_card(tmp_path)
    put(card, tmp_path, "/flash0/startup.mon", counter_file(0))
    return card


def returning_image(tmp_path):
    """A card whose image is the A32 return "bx lr": entered, it comes straight back."""
    image = tmp_path / "return.bin"
    image.write_bytes(bytes([0x1E, 0xFF, 0x2F, 0xE1]))
    pack(tmp_path / "return-set", "--bin", f"{image},{DEMO_ADDRESS:#x}")
    card = blank_card(tmp_path)
    install(tmp_path / "return-set", card)
    return card


# The simulator's PHY passes frames only once its link is up, 1.5 s of card time after the link's
# initialisation, and a flash boot in the simulator is over sooner: the magic packet is for QEMU's
# MAC, which takes frames from the start.
FALLBACKS = {
    dp.FallbackReason.BLANK_FLASH: (blank_card, "sim", "starting fallback mode"),
    dp.FallbackReason.COUNTER_RUN_OUT: (counter_run_out, "sim", "Read boot counter: 0 0"),
    dp.FallbackReason.BROKEN_IMAGE: (corrupted_component, "sim", "ECC file is not present, cannot fix"),
    dp.FallbackReason.MAGIC_PACKET: (installed_card, "qemu", "Starting fallback mode"),
    # On the real processor: the hand-off's call comes back.
    dp.FallbackReason.IMAGE_RETURNED: (returning_image, "qemu", "Starting fallback mode"),
}


@pytest.mark.parametrize("reason", FALLBACKS, ids=[r.name.lower() for r in FALLBACKS])
def test_each_fallback_reason_is_announced(tmp_path, reason):
    make, target, line = FALLBACKS[reason]
    card = make(tmp_path)

    def body(network):
        sender = MagicSender() if reason == dp.FallbackReason.MAGIC_PACKET else None
        started = Card(card, target)
        try:
            address = started.serving(network, timeout=180)
            if sender:
                sender.stop()
            started.wait_line(re.escape(line), timeout=5)
            found = discovery.find_cards(20, first=True)
            assert [(c.address, c.port, c.reason) for c in found] == [(address, dp.PORT, reason)], found
            assert found[0].host == "ControlCardPboot"
            assert found[0].txt == {"v": "1", "i": "X0", "t": "tcp", "b": None, "fr": str(int(reason))}
            handed_off = "handoff to" in started.console(tail=100000)
            assert handed_off == (reason == dp.FallbackReason.IMAGE_RETURNED)
        finally:
            if sender and not sender.stopping.is_set():
                sender.stop()
            started.cut_power()
    on_network(tmp_path, body, timeout=300)


def test_a_magic_packet_that_arrives_during_the_load_stops_the_hand_off(tmp_path):
    """The packet is sent once the first check has passed, while a 1 MiB image loads and gets its
    repair file: the second check, after the good load, finds it. Under QEMU, whose MAC takes
    frames from the start and whose load lasts long enough in wall time."""
    image = tmp_path / "big.bin"
    image.write_bytes(random.Random(5).randbytes(1 << 20))
    pack(tmp_path / "big-set", "--bin", f"{image},{DEMO_ADDRESS:#x}")
    card = blank_card(tmp_path)
    install(tmp_path / "big-set", card)

    def body(network):
        started = Card(card, "qemu")
        sender = None
        try:
            started.wait_line(re.escape("PBOOT - Trying to boot from flash"), timeout=120)
            sender = MagicSender()
            started.serving(network, timeout=180)
            sender.stop()
            console = started.console(tail=100000)
            loaded, ack = console.find("done, lasted total of"), console.find("PBOOT - BootAck was received")
            assert 0 < loaded < ack, console[-6000:]
            assert "handoff to" not in console
            found = discovery.find_cards(20, first=True)
            assert [c.reason for c in found] == [dp.FallbackReason.MAGIC_PACKET], found
        finally:
            if sender and not sender.stopping.is_set():
                sender.stop()
            started.cut_power()
    on_network(tmp_path, body, timeout=300)
    # The count went down before the second check.
    assert get(card, tmp_path, "/flash0/startup.mon") == counter_file(4)


def test_the_whole_road_from_a_blank_card_to_the_hand_off(tmp_path):
    """Found by mDNS, written by the update client, and booted: after a blank flash the loader
    goes on to the flash boot once its client is served."""
    firmware = demo_set(tmp_path)
    card = blank_card(tmp_path)

    def body(network):
        started = Card(card)
        try:
            address = started.serving(network)
            found = update("find", "--timeout", "3")
            assert found.returncode == 0, found.stderr
            assert re.search(rf"^{re.escape(address)}\s+2020\s+ControlCardPboot\s+1 \(", found.stdout, re.M), \
                found.stdout
            uploaded = update("upload", firmware)  # to the first card found
            assert uploaded.returncode == 0, uploaded.stdout + uploaded.stderr
            assert "upload: 100%" in uploaded.stdout
            # With no further client for 300 s the card boots what it was given.
            assert started.wait_exit(CLIENT_WAIT_S / SPEED + 60) == EXIT_HANDOFF, started.console()
            console = started.console(tail=100000)
            assert "select() timed out" in console
            assert f"handoff to {DEMO_ADDRESS:#010x}" in console
        finally:
            started.cut_power()
        assert get(card, tmp_path, "/flash0/startup.mon") == counter_file(4)
    on_network(tmp_path, body)


def test_a_served_card_restarts_and_boots_the_new_set(tmp_path):
    card = corrupted_component(tmp_path)

    def body(network):
        started = Card(card)
        try:
            uploaded = update("upload", demo_set(tmp_path, "fixed"), started.serving(network))
            assert uploaded.returncode == 0, uploaded.stdout + uploaded.stderr
            assert started.wait_exit(CLIENT_WAIT_S / SPEED + 60) == EXIT_RESTART, started.console()
        finally:
            started.cut_power()
        again = Card(card, network=False)
        assert again.wait_exit(120) == EXIT_HANDOFF, again.console()
        assert f"handoff to {DEMO_ADDRESS:#010x}" in again.console(tail=100000)
    on_network(tmp_path, body)


def test_an_upload_that_the_card_refuses_fails_the_client(tmp_path):
    """The client stops at the first fault, never sends the manifest after it, and says why."""
    broken = demo_set(tmp_path)
    (broken / "META" / "Tolmar.extra").write_bytes(b"x")
    refused = update("upload", broken, "127.0.0.1:9")
    assert refused.returncode == 1 and "META folder holds only" in refused.stderr

    huge = tmp_path / "huge"
    (huge / "META").mkdir(parents=True)
    (huge / "META" / "Tolmar.mf").write_bytes(b"{}")
    (huge / "fill.bin").write_bytes(random.Random(4).randbytes(15 << 20))

    def body(card, address):
        failed = update("upload", huge, address)
        assert failed.returncode == 1
        assert "fill.bin: the write of" in failed.stderr and "answered -5" in failed.stderr, failed.stderr
        assert "update state is 3" in failed.stderr
        card.cut_power()
        assert "Tolmar.mf" not in (listing(card.directory, "/flash0/META") or [])
    with_card(tmp_path, body)


def test_the_whole_road_under_qemu_up_to_the_demo_firmwares_greeting(tmp_path):
    target = "qemu"
    firmware = demo_set(tmp_path)
    card = blank_card(tmp_path)

    def body(network):
        started = Card(card, target)
        try:
            address = started.serving(network, timeout=180)
            with dp.Connection(address) as c:
                version = dp.decode_protocol_version(c.read_file(dp.PROTOCOL_VERSION))
                assert (version.major, version.minor) == (1, 41)
            uploaded = update("upload", firmware)
            assert uploaded.returncode == 0, uploaded.stdout + uploaded.stderr
        finally:
            # What was closed with 0 is on the flash: switch the card off and on again.
            started.cut_power()
        again = Card(card, target, network=False)
        try:
            again.wait_line(re.escape(GREETING), timeout=240)
            assert again.wait_exit(60) == 0, again.console()
        finally:
            again.cut_power()
    on_network(tmp_path, body, timeout=600)
