"""The card on a real network. The network test program (netprobe: the card's network front door
driven as the boot application drives it) runs in the simulator and as ARM code on QEMU's own
Ethernet MAC, joined to a TAP interface in a network namespace of the test's own, and Linux's
stack, dnsmasq, python-zeroconf and raw packet sockets are its peers.

Each test forks a child that enters a fresh network namespace (as root, or mapped to root in a
user namespace of its own), so tests run side by side and nothing leaves the machine. The child
runs the test body; its failure, with its traceback, is the test's."""
import fcntl
import json
import os
import queue
import random
import re
import select
import socket
import struct
import subprocess
import threading
import time
from pathlib import Path

import pytest

from netns import (ETH_P_IP, TAP, ConsoleProgram, checksum, in_namespace, ipv4_udp_frame, mac_bytes, make_tap, packet_socket,
                   sh)

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("PBOOT_BUILD_DIR", ROOT / "build" / "host"))
ARM_BUILD = Path(os.environ.get("PBOOT_ARM_BUILD_DIR", ROOT / "build" / "arm"))
NETPROBE_SIM = BUILD / "bin" / "netprobe-sim"
NETPROBE_QEMU = ARM_BUILD / "tests" / "netprobe" / "netprobe-qemu.elf"
QEMU_RUN = ROOT / "tools" / "qemu" / "run"
TARGETS = ["sim", "qemu"]

HOST_LINK_LOCAL = "169.254.1.1"
# A fixed address for the tests that are not about acquiring one.
HOST_STATIC = "10.77.0.1"
CARD_STATIC = "10.77.0.2"
STATIC_MASK = "255.255.255.0"
CARD_MAC = "02:50:42:00:00:01"

ECHO_PORT = 7
CONTROL_PORT = 7001
SERVICE_TYPE = "_tarsel._tcp.local."
SERVICE_PORT = 2020
HOST_NAME_FIRST_ID = 710101004
HOST_NAME_SECOND_ID = 710101005
TXT_MAX = 500
TXT_ENTRY_MAX = 255

# The raw frames of recovery: the boot-up indication and the magic packet.
GROUP_MAC = bytes.fromhex("01005e010119")
GROUP_IP = bytes([239, 1, 1, 25])
RECOVERY_PORT = 30201
INDICATION_LENGTH = 47
ETH_P_IPV6 = 0x86DD
PACKET_OUTGOING = 4

IP_MTU_DISCOVER = 10
IP_PMTUDISC_DONT = 0
ICMP_ECHO_REQUEST = 8
ICMP_ECHO_REPLY = 0

EXIT_HANDOFF = 0
SPEED = 4  # --speed of the simulator where address acquisition waits; QEMU runs at the wall clock


# ---- the card ---------------------------------------------------------------------------------

def require(path):
    assert path.is_file(), f"{path} is missing: build it first"


class Card(ConsoleProgram):
    """One run of the network test program on the TAP, its console collected line by line."""

    def __init__(self, target, directory, settings, card_json=None, speed=None):
        self.directory = Path(directory)
        self.directory.mkdir(parents=True, exist_ok=True)
        (self.directory / "net.json").write_text(json.dumps(settings))
        if card_json is not None:
            (self.directory / "card.json").write_text(json.dumps(card_json))
        if target == "sim":
            require(NETPROBE_SIM)
            command = [str(NETPROBE_SIM), str(self.directory), "--tap", TAP]
            if speed:
                command += ["--speed", str(speed)]
            env = None
        else:
            require(NETPROBE_QEMU)
            command = [str(QEMU_RUN), str(self.directory), "--tap", TAP]
            env = dict(os.environ, PBOOT_QEMU_IMAGE=str(NETPROBE_QEMU))
        super().__init__(command, env)

    def console(self, tail=None):
        return super().console(tail)

    def stop(self, address, timeout=60.0):
        """Asks the program to end its round; its exit status."""
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            deadline = time.monotonic() + timeout
            while self.process.poll() is None and time.monotonic() < deadline:
                s.sendto(b"stop", (address, CONTROL_PORT))
                try:
                    self.process.wait(timeout=1.0)
                except subprocess.TimeoutExpired:
                    pass
        return self.wait_exit(1.0)

    def wait_exit(self, timeout):
        try:
            status = self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise AssertionError("the program did not end:\n" + self.console()[-4000:])
        self._reader.join(timeout=5)
        return status

    def holdings(self, when):
        """Each round's 'when' report: a list of {what: value} dicts, in round order."""
        rounds, current = [], None
        for line in self.lines:
            match = re.match(rf"netprobe: {re.escape(when)}: (.*?) (\d+)(?: of \d+)?$", line)
            if not match:
                current = None
                continue
            if current is None:
                current = {}
                rounds.append(current)
            current[match.group(1)] = int(match.group(2))
        return rounds

def static_settings(**more):
    settings = {"mac": CARD_MAC, "address": CARD_STATIC, "mask": STATIC_MASK, "mdns": False,
                "link_settle_seconds": 0}
    settings.update(more)
    return settings


def wait_for_hello(timeout=60.0, prefix=""):
    """The card's address, from the source of its broadcast hello (the first from an address
    that starts with prefix)."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
        s.bind(("", CONTROL_PORT))
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("the card never said hello")
            s.settimeout(left)
            try:
                data, (address, _) = s.recvfrom(2048)
            except socket.timeout:
                continue
            if data.startswith(b"netprobe hello") and address.startswith(prefix):
                return address


def run_card(target, tmp_path, settings, body, **card_options):
    """Starts the card, runs body(card), and always ends the program."""
    card = Card(target, tmp_path / "card", settings, **card_options)
    try:
        body(card)
    finally:
        card.kill()


# ---- Linux's side of the tests ----------------------------------------------------------------

def ping(address, size, attempts=10, timeout=1.0):
    """An ICMP echo of size payload bytes, fragmented by Linux when it exceeds the MTU; True when
    the same payload came back."""
    ident = os.getpid() & 0xFFFF
    with socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP) as s:
        s.setsockopt(socket.IPPROTO_IP, IP_MTU_DISCOVER, IP_PMTUDISC_DONT)
        for seq in range(attempts):
            payload = bytes((i * 7 + seq) & 0xFF for i in range(size))
            header = struct.pack("!BBHHH", ICMP_ECHO_REQUEST, 0, 0, ident, seq)
            header = struct.pack("!BBHHH", ICMP_ECHO_REQUEST, 0, checksum(header + payload), ident, seq)
            s.sendto(header + payload, (address, 0))
            deadline = time.monotonic() + timeout
            while (left := deadline - time.monotonic()) > 0:
                s.settimeout(left)
                try:
                    packet, (source, _) = s.recvfrom(65536)
                except socket.timeout:
                    break
                icmp = packet[(packet[0] & 0x0F) * 4:]
                kind, _, _, their_ident, their_seq = struct.unpack("!BBHHH", icmp[:8])
                if source == address and kind == ICMP_ECHO_REPLY and (their_ident, their_seq) == (ident, seq):
                    return icmp[8:] == payload
    return False


def tcp_echo(address, size, timeout=60.0):
    """Sends size random bytes to the echo service and returns whether the same came back."""
    data = random.Random(size).randbytes(size)
    received = bytearray()
    with socket.create_connection((address, ECHO_PORT), timeout=timeout) as s:
        failure = []

        def send():
            try:
                s.sendall(data)
            except OSError as e:
                failure.append(e)

        sender = threading.Thread(target=send, daemon=True)
        sender.start()
        while len(received) < size:
            chunk = s.recv(65536)
            if not chunk:
                break
            received += chunk
        sender.join(timeout)
        assert not failure, failure
    assert len(received) == size, f"{len(received)} of {size} bytes came back"
    return bytes(received) == data


def lossy_linux_side():
    """Linux's frames to the card lost and reordered by tc netem; False when the kernel lacks it."""
    command = ["tc", "qdisc", "add", "dev", TAP, "root", "netem", "loss", "5%", "reorder", "25%", "delay", "1ms"]
    return subprocess.run(command, capture_output=True).returncode == 0


LOSS = 0.05
REORDER = 0.25
# Echoed, so twice this crosses the wire. Every loss the stack cannot repair fast costs a
# retransmission time-out: megabytes take a while.
LOSSY_BYTES = 1024 * 1024
LINUX_TAP = "tap1"
TUNSETIFF = 0x400454CA
IFF_TAP = 0x0002
IFF_NO_PI = 0x1000
HOLD_S = 0.001


class LossyRelay:
    """Linux's stack on a TAP of its own, joined to the card's TAP through this process, which
    loses and reorders frames both ways: a lossy wire for QEMU's MAC, which sits on the card's
    TAP itself, when the kernel has no tc netem."""

    def __init__(self, loss, reorder, seed=5):
        # Linux keeps quiet on the card's TAP: no IPv6 of its own, no ARP answers for tap1's address.
        for key in ("ipv6/conf/tap0/disable_ipv6", "ipv4/conf/tap0/arp_ignore"):
            Path(f"/proc/sys/net/{key}").write_text("1" if "ipv6" in key else "8")
        self.loss, self.reorder = loss, reorder
        self.random = random.Random(seed)
        self.lost = self.reordered = 0
        self.card = packet_socket()
        self.linux = os.open("/dev/net/tun", os.O_RDWR)
        fcntl.ioctl(self.linux, TUNSETIFF, struct.pack("16sH", LINUX_TAP.encode(), IFF_TAP | IFF_NO_PI))
        sh("ip", "link", "set", LINUX_TAP, "up")
        sh("ip", "addr", "add", f"{HOST_STATIC}/24", "dev", LINUX_TAP)
        self.held = [None, None]  # per direction: (frame, due)
        self.stopping = False
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _deliver(self, to_card, frame):
        try:
            if to_card:
                self.card.send(frame)
            else:
                os.write(self.linux, frame)
        except OSError:
            pass

    def _pass(self, to_card, frame):
        if self.random.random() < self.loss:
            self.lost += 1
            return
        if self.held[to_card] is None and self.random.random() < self.reorder:
            self.held[to_card] = (frame, time.monotonic() + HOLD_S)
            self.reordered += 1
            return
        self._deliver(to_card, frame)
        self._release(to_card)

    def _release(self, to_card):
        if self.held[to_card] is not None:
            frame, _ = self.held[to_card]
            self.held[to_card] = None
            self._deliver(to_card, frame)

    def _run(self):
        while not self.stopping:
            waiting = [h for h in self.held if h is not None]
            ready, _, _ = select.select([self.card, self.linux], [], [], HOLD_S if waiting else 0.1)
            if self.card in ready:
                frame, where = self.card.recvfrom(65536)
                if where[2] != PACKET_OUTGOING:
                    self._pass(False, frame)
            if self.linux in ready:
                self._pass(True, os.read(self.linux, 65536))
            for to_card in (False, True):
                if self.held[to_card] is not None and self.held[to_card][1] <= time.monotonic():
                    self._release(to_card)

    def close(self):
        self.stopping = True
        self.thread.join()
        self.card.close()
        os.close(self.linux)


def recovery_magic():
    """The build's recovery magic value, as the card compares it."""
    cache = BUILD / "CMakeCache.txt"
    if cache.is_file():
        match = re.search(r"^PBOOT_RECOVERY_MAGIC:STRING=(.*)$", cache.read_text(), re.M)
        if match:
            return match.group(1).encode()
    return b"PBOOTRCV"


def expected_txt(info, fallback, name="X0"):
    """The DNS-SD TXT record the card announces for the device information."""
    entries = [b"v=1"] + ([b"i=" + name.encode()] if name else []) + [b"t=tcp", b"b"]
    entries += [f"{key}={value}".encode() for key, value in info
                if value and key not in (HOST_NAME_FIRST_ID, HOST_NAME_SECOND_ID)]
    if fallback:
        entries.append(b"fr=" + fallback.encode())
    record = b""
    for entry in entries:
        if len(entry) <= TXT_ENTRY_MAX and len(record) + 1 + len(entry) < TXT_MAX:
            record += bytes([len(entry)]) + entry
    return record


def assert_everything_back(card):
    """Every pool, socket and task is as before the first start, after every round."""
    before = card.holdings("before start")
    after = card.holdings("after stop")
    assert before and after, card.console()[-3000:]
    for held in after:
        pools = {k: v for k, v in held.items() if "pool" in k or k.startswith("sockets")}
        assert pools == {k: v for k, v in before[0].items() if "pool" in k or k.startswith("sockets")}, card.console()
        # The stack's own tasks start once per power-up and stay; none is left behind per round.
        assert held["tasks"] == after[0]["tasks"], card.console()


# ---- tests ------------------------------------------------------------------------------------

@pytest.mark.parametrize("target", TARGETS)
def test_link_local_address_ping_and_tcp_echo(target, tmp_path):
    """Link-local address, pings also fragmented, several MB echoed byte for byte, no heap used
    while sending and receiving, and every buffer back after the stop."""
    def body():
        make_tap(f"{HOST_LINK_LOCAL}/16")

        def check(card):
            address = wait_for_hello(90)
            assert address.startswith("169.254."), address
            assert ping(address, 56)
            assert ping(address, 3000), "a fragmented echo did not come back whole"
            assert tcp_echo(address, 4 * 1024 * 1024)
            session = card.wait_line(r"netprobe: echo session: (\d+) bytes, (\d+) heap allocations")
            assert int(session.group(1)) == 4 * 1024 * 1024
            assert int(session.group(2)) == 0, "sending and receiving allocated from the heap"
            assert card.stop(address) == EXIT_HANDOFF, card.console()[-3000:]
            assert_everything_back(card)

        # The simulator's idle time runs 4 times as fast as the wall clock: AutoIP's waits pass sooner.
        run_card(target, tmp_path, {"mac": CARD_MAC, "mdns": False, "serve_seconds": 120}, check, speed=SPEED)
    in_namespace(body)


@pytest.mark.parametrize("target", TARGETS)
def test_tcp_is_whole_over_a_lossy_reordering_wire(target, tmp_path):
    """5 % of the frames lost and 25 % reordered: TCP still delivers every byte. Linux's tc netem
    does it where the kernel has it; else the simulator's own wire, or for QEMU a relay between
    the card's TAP and Linux's (both ways)."""

    def body():
        card_json, relay = None, None
        make_tap(f"{HOST_STATIC}/24")
        if not lossy_linux_side():
            if target == "sim":
                card_json = {"tap_wire": {"loss": LOSS, "reorder": REORDER}}
            else:
                sh("ip", "addr", "del", f"{HOST_STATIC}/24", "dev", TAP)
                relay = LossyRelay(LOSS, REORDER)

        def check(card):
            address = wait_for_hello()
            assert tcp_echo(address, LOSSY_BYTES, timeout=90)
            assert card.stop(address) == EXIT_HANDOFF
            assert_everything_back(card)

        try:
            run_card(target, tmp_path, static_settings(serve_seconds=120), check, card_json=card_json)
        finally:
            if relay:
                relay.close()
        if relay:
            assert relay.lost and relay.reordered, "the relay's wire was not lossy"
    in_namespace(body)


@pytest.mark.parametrize("target", TARGETS)
def test_dhcp_lease_from_dnsmasq(target, tmp_path):
    def body():
        make_tap(f"{HOST_STATIC}/24")
        leases = tmp_path / "leases"
        dnsmasq = subprocess.Popen(["dnsmasq", "--no-daemon", "--conf-file=/dev/null", f"--interface={TAP}",
                                    "--bind-interfaces", "--port=0", "--no-ping", "--dhcp-range=10.77.0.50,10.77.0.59,1h",
                                    f"--dhcp-leasefile={leases}", "--pid-file=", "--dhcp-authoritative"],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            def check(card):
                # Link-local first when the server is slow to offer; the lease replaces it.
                address = wait_for_hello(60, prefix="10.77.0.")
                assert re.fullmatch(r"10\.77\.0\.5\d", address), address
                assert ping(address, 56)
                # dnsmasq writes its lease file after the acknowledgement has gone out.
                deadline = time.monotonic() + 10
                lease = ""
                while time.monotonic() < deadline:
                    lease = leases.read_text() if leases.exists() else ""
                    if CARD_MAC in lease and address in lease:
                        break
                    time.sleep(0.1)
                assert CARD_MAC in lease and address in lease, lease
                assert card.stop(address) == EXIT_HANDOFF

            run_card(target, tmp_path, {"mac": CARD_MAC, "mdns": False}, check, speed=SPEED)
        finally:
            dnsmasq.terminate()
            dnsmasq.wait()
    in_namespace(body)


LONG_INFO = [(HOST_NAME_FIRST_ID, "tarsel-"), (HOST_NAME_SECOND_ID, "0042"), (1, "a" * 253),
             (3, "c" * 300), (2, "b" * 223), (4, "d")]
SHORT_INFO = [(HOST_NAME_FIRST_ID, "tarsel-"), (HOST_NAME_SECOND_ID, "0017"), (710101001, "Tarsel"),
              (710101002, "PBoot 1.0")]


@pytest.mark.parametrize("target", TARGETS)
@pytest.mark.parametrize("info, fallback", [(SHORT_INFO, "2"), (LONG_INFO, "7")], ids=["short", "near-500"])
def test_zeroconf_finds_the_service_with_its_txt_record(target, tmp_path, info, fallback):
    zeroconf = pytest.importorskip("zeroconf")
    expected = expected_txt(info, fallback)
    if info is LONG_INFO:
        # A 255-byte entry, the 300-byte one and the fallback left out, just under 500 bytes.
        assert 490 < len(expected) < TXT_MAX and bytes([255]) + b"1=" in expected and b"fr=" not in expected
    instance = info[0][1] + info[1][1]

    def body():
        make_tap(f"{HOST_STATIC}/24")

        def check(card):
            address = wait_for_hello()
            found = queue.Queue()

            class Listener(zeroconf.ServiceListener):
                def add_service(self, zc, kind, name):
                    found.put(name)

                def update_service(self, zc, kind, name):
                    pass

                def remove_service(self, zc, kind, name):
                    pass

            zc = zeroconf.Zeroconf(interfaces=[HOST_STATIC], ip_version=zeroconf.IPVersion.V4Only)
            try:
                zeroconf.ServiceBrowser(zc, SERVICE_TYPE, Listener())
                name = found.get(timeout=20)
                assert name == f"{instance}.{SERVICE_TYPE}"
                service = zc.get_service_info(SERVICE_TYPE, name, timeout=5000)
                assert service is not None
                assert service.port == SERVICE_PORT
                assert service.parsed_addresses() == [address]
                assert service.text == expected
            finally:
                zc.close()
            assert card.stop(address) == EXIT_HANDOFF

        settings = static_settings(mdns=True, info=[list(pair) for pair in info], fallback=fallback)
        run_card(target, tmp_path, settings, check)
    in_namespace(body)


def indication_frame(mac):
    """The boot-up indication as the card writes it."""
    return (GROUP_MAC + mac + struct.pack("!H", ETH_P_IP) +
            struct.pack("!BBHHHBBH4s4s", 0x45, 0, 33, 0xD7A8, 0, 64, 17, 0, bytes([169, 254, mac[4], mac[5]]),
                        GROUP_IP) +
            struct.pack("!HHHH", RECOVERY_PORT, RECOVERY_PORT, 13, 0) + b"BOOT!")


def assert_indication(frame, mac):
    """The card leaves both checksums 0; a MAC with checksum offload on may fill them in."""
    expected = indication_frame(mac)
    ip_checksum, udp_checksum = slice(24, 26), slice(40, 42)
    masked = bytearray(frame[:INDICATION_LENGTH])
    masked[ip_checksum] = masked[udp_checksum] = b"\0\0"
    assert bytes(masked) == expected, frame.hex()
    if frame[ip_checksum] != b"\0\0":
        assert checksum(frame[14:34]) == 0, "a wrong IP header checksum"
    if frame[udp_checksum] != b"\0\0":
        pseudo = frame[26:34] + struct.pack("!BBH", 0, socket.IPPROTO_UDP, 13)
        assert checksum(pseudo + frame[34:INDICATION_LENGTH]) in (0, 0xFFFF), "a wrong UDP checksum"
    assert not any(frame[INDICATION_LENGTH:]), "the frame is padded with zeros only"


def magic_frames():
    """The magic packet, and its near misses by name."""
    magic = recovery_magic()
    source = mac_bytes("02:00:00:00:00:99")
    here = bytes([169, 254, 1, 1])

    def frame(**changes):
        fields = dict(destination_mac=GROUP_MAC, source_mac=source, source_ip=here, destination_ip=GROUP_IP,
                      source_port=RECOVERY_PORT, destination_port=RECOVERY_PORT, payload=magic + b"recover")
        fields.update(changes)
        return ipv4_udp_frame(**fields)

    wrong_value = bytes([magic[0] ^ 1]) + magic[1:]
    near_misses = {
        "another group MAC": frame(destination_mac=bytes.fromhex("01005e010118")),
        "the card's own MAC": frame(destination_mac=mac_bytes(CARD_MAC)),
        "IPv6 EtherType": frame(ethertype=ETH_P_IPV6),
        "unicast destination": frame(destination_ip=bytes([169, 254, 0, 1])),
        "TCP": frame(protocol=socket.IPPROTO_TCP),
        "UDP length 15": frame(udp_length=15),
        "source port 30202": frame(source_port=RECOVERY_PORT + 1),
        "destination port 30202": frame(destination_port=RECOVERY_PORT + 1, source_port=RECOVERY_PORT + 1),
        "wrong value": frame(payload=wrong_value + b"recover"),
    }
    # A UDP length of 16 holds the value and one byte more: the shortest magic packet.
    return frame(udp_length=16, payload=magic + b"!"), near_misses


@pytest.mark.parametrize("target", TARGETS)
def test_boot_up_indication_and_magic_packet_before_the_stack_runs(target, tmp_path):
    magic, near_misses = magic_frames()
    mac = mac_bytes(CARD_MAC)

    def attempt(card_dir, frames, expect):
        capture = packet_socket()
        sender = packet_socket()
        # The indications go out once the PHY's link is up after the link's initialisation.
        card = Card(target, card_dir, static_settings(indications=3, magic_wait_seconds=2, serve_seconds=0.5,
                                                      link_settle_seconds=2))
        try:
            card.wait_line(r"netprobe: looking for the magic packet", timeout=60)
            for _ in range(3):
                for frame in frames:
                    sender.send(frame)
                time.sleep(0.2)
            card.wait_line(expect, timeout=60)
            assert card.wait_exit(60) == EXIT_HANDOFF, card.console()[-3000:]
            indications = []
            capture.setblocking(False)
            while True:
                try:
                    frame, where = capture.recvfrom(4096)
                except BlockingIOError:
                    break
                if where[2] == PACKET_OUTGOING or frame[:6] != GROUP_MAC:
                    continue
                if frame[12:14] == struct.pack("!H", ETH_P_IP) and frame[34:36] == struct.pack("!H", RECOVERY_PORT):
                    indications.append(frame)
            return indications, card.console()
        finally:
            card.kill()
            capture.close()
            sender.close()

    def body():
        make_tap(f"{HOST_STATIC}/24")
        indications, console = attempt(tmp_path / "near", list(near_misses.values()), r"^no magic packet$")
        assert "magic packet found" not in console
        assert indications, "no boot-up indication was captured"
        for frame in indications:
            assert_indication(frame, mac)
        _, console = attempt(tmp_path / "magic", [magic], r"^magic packet found$")
    in_namespace(body)


def bad_frames(card_mac, card_ip, host_mac):
    """Short, oversized and malformed frames, addressed so that they reach the card's stack."""
    rng = random.Random(7)
    ip_dst, ip_src = socket.inet_aton(card_ip), socket.inet_aton(HOST_STATIC)
    good = ipv4_udp_frame(card_mac, host_mac, ip_src, ip_dst, 5000, ECHO_PORT, b"x" * 32)
    frames = [
        card_mac + host_mac,                                   # no EtherType
        card_mac + host_mac + b"\x08\x00",                     # IPv4 without a header
        card_mac + host_mac + b"\x08\x00\x45",                 # a header cut short
        card_mac + host_mac + b"\x08\x06" + b"\x00\x01",       # ARP cut short
        card_mac + host_mac + b"\x81\x00\x00",                 # a VLAN tag cut short
        card_mac + host_mac + b"\x08\x00" + bytes(3000),       # oversized
        b"\xff" * 6 + host_mac + b"\x08\x00" + bytes(1600),    # an oversized broadcast
    ]
    for offset, value in [(16, 0xFFFF), (16, 0), (14, 0x40), (14, 0x4F), (14, 0x65), (20, 0x3F), (23, 6), (23, 1),
                          (23, 2), (38, 0xFFFF), (38, 3), (24, 0)]:
        frame = bytearray(good)
        struct.pack_into("!H" if offset in (16, 20, 24, 38) else "!B", frame, offset, value)
        frames.append(bytes(frame))
    # A fragment that never completes, and overlapping ones.
    for offset in (0x2000, 0x2001, 0x0005, 0x1FFF):
        frame = bytearray(good)
        struct.pack_into("!H", frame, 20, offset)
        frames.append(bytes(frame))
    for _ in range(200):
        frames.append(card_mac + host_mac + rng.choice([b"\x08\x00", b"\x08\x06", b"\x81\x00", b"\x88\xcc"]) +
                      rng.randbytes(rng.randrange(0, 1500)))
    return frames


@pytest.mark.parametrize("target", TARGETS)
def test_a_flood_of_bad_frames_crashes_nothing_and_leaks_nothing(target, tmp_path):
    def body():
        make_tap(f"{HOST_STATIC}/24")

        def check(card):
            address = wait_for_hello()
            assert ping(address, 56)
            host_mac = mac_bytes(json.loads(subprocess.run(["ip", "-j", "link", "show", "dev", TAP], check=True,
                                                           capture_output=True).stdout)[0]["address"])
            frames = bad_frames(mac_bytes(CARD_MAC), address, host_mac)
            # Room for the oversized frames only while they go out: Linux's own traffic keeps to 1500.
            sh("ip", "link", "set", TAP, "mtu", "9000")
            with packet_socket() as sender:
                for _ in range(10):
                    for frame in frames:
                        try:
                            sender.send(frame)
                        except OSError:
                            pass  # what even the host's packet socket refuses cannot reach the card
            sh("ip", "link", "set", TAP, "mtu", "1500")
            assert ping(address, 56), "the card no longer answers after the flood"
            assert ping(address, 3000)
            assert tcp_echo(address, 256 * 1024)
            assert card.stop(address) == EXIT_HANDOFF, card.console()[-3000:]
            assert_everything_back(card)

        run_card(target, tmp_path, static_settings(serve_seconds=120), check)
    in_namespace(body)


@pytest.mark.parametrize("target", TARGETS)
def test_the_stack_starts_and_stops_repeatedly_without_leaking(target, tmp_path):
    def body():
        make_tap(f"{HOST_STATIC}/24")

        def check(card):
            address = wait_for_hello(120)
            assert ping(address, 56)
            assert card.stop(address) == EXIT_HANDOFF, card.console()[-3000:]
            assert len(card.holdings("after stop")) == 5
            assert_everything_back(card)

        run_card(target, tmp_path, static_settings(rounds=5, round_seconds=0.3, serve_seconds=120), check)
    in_namespace(body)


def test_pboot_sim_runs_on_a_tap_until_its_time_limit(tmp_path):
    """The boot loader's own program joins the TAP too; --speed is accepted with it."""
    sim = BUILD / "bin" / "pboot-sim"

    def body():
        require(sim)
        make_tap(f"{HOST_STATIC}/24")
        report = tmp_path / "report.json"
        result = subprocess.run([str(sim), str(tmp_path / "card"), "--tap", TAP, "--speed", "8", "--time-limit", "2",
                                 "--report", str(report)], capture_output=True, timeout=60)
        assert result.returncode == 13, result.stderr.decode()
        assert json.loads(report.read_text())["time_ms"] == 2000
        missing = subprocess.run([str(sim), str(tmp_path / "card"), "--tap", "tap9"], capture_output=True, timeout=60)
        assert missing.returncode == 2 and b"no network interface tap9" in missing.stderr
        (tmp_path / "card" / "card.json").write_text(json.dumps({"tap_wire": {"loss": 2}}))
        lossy = subprocess.run([str(sim), str(tmp_path / "card"), "--tap", TAP], capture_output=True, timeout=60)
        assert lossy.returncode == 2 and b"tap_wire" in lossy.stderr
    in_namespace(body)
