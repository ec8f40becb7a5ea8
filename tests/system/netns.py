"""A network of the test's own: a forked child in a fresh network namespace (as root, or mapped to
root in a user namespace of its own) with a TAP interface for the card, and the raw frames Linux
sends on it. Tests run side by side this way and nothing leaves the machine; the child's failure,
with its traceback, is the test's."""
import ctypes
import os
import re
import select
import signal
import socket
import struct
import subprocess
import threading
import time
import traceback
from pathlib import Path

import pytest

TAP = "tap0"
ETH_P_ALL = 0x0003
ETH_P_IP = 0x0800
CLONE_NEWNET = 0x40000000
CLONE_NEWUSER = 0x10000000
CHILD_TIMEOUT_S = 150


class _Skip(Exception):
    pass


def _enter_namespace():
    libc = ctypes.CDLL(None, use_errno=True)
    uid, gid = os.getuid(), os.getgid()
    flags = CLONE_NEWNET if uid == 0 else CLONE_NEWNET | CLONE_NEWUSER
    if libc.unshare(flags) != 0:
        raise _Skip(f"cannot make a network namespace: {os.strerror(ctypes.get_errno())}")
    if uid != 0:
        try:
            Path("/proc/self/setgroups").write_text("deny")
            Path("/proc/self/uid_map").write_text(f"0 {uid} 1")
            Path("/proc/self/gid_map").write_text(f"0 {gid} 1")
        except OSError as e:
            raise _Skip(f"cannot map root in a user namespace: {e}")
    sh("ip", "link", "set", "lo", "up")


def in_namespace(body, *args, timeout=CHILD_TIMEOUT_S):
    """Runs body(*args) in a forked child inside a network namespace of its own."""
    reader, writer = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(reader)
        os.setpgid(0, 0)  # the programs it starts go with it when it is killed
        verdict = ""
        try:
            _enter_namespace()
            body(*args)
        except _Skip as e:
            verdict = "skip:" + str(e)
        except BaseException:
            verdict = "fail:" + traceback.format_exc()
        finally:
            data = verdict.encode()
            while data:
                data = data[os.write(writer, data):]
            os._exit(0)
    os.close(writer)
    chunks = []
    deadline = time.monotonic() + timeout
    while True:
        ready, _, _ = select.select([reader], [], [], max(0.0, deadline - time.monotonic()))
        if not ready:
            os.killpg(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            os.close(reader)
            pytest.fail(f"the test took longer than {timeout} s", pytrace=False)
        chunk = os.read(reader, 65536)
        if not chunk:
            break
        chunks.append(chunk)
    os.close(reader)
    os.waitpid(pid, 0)
    verdict = b"".join(chunks).decode(errors="replace")
    if verdict.startswith("skip:"):
        pytest.skip(verdict[5:])
    if verdict.startswith("fail:"):
        pytest.fail(verdict[5:], pytrace=False)


def sh(*command):
    subprocess.run(command, check=True, capture_output=True)


def make_tap(address):
    """The TAP interface with Linux's address on it; skips when the machine cannot make one."""
    result = subprocess.run(["ip", "tuntap", "add", "dev", TAP, "mode", "tap"], capture_output=True, text=True)
    if result.returncode != 0:
        raise _Skip(f"cannot make a TAP interface: {result.stderr.strip()}")
    sh("ip", "link", "set", TAP, "up")
    sh("ip", "addr", "add", address, "dev", TAP)


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack(f"!{len(data) // 2}H", data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def packet_socket():
    s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_ALL))
    s.bind((TAP, 0))
    return s


def mac_bytes(text):
    return bytes(int(part, 16) for part in text.split(":"))


def ipv4_udp_frame(destination_mac, source_mac, source_ip, destination_ip, source_port, destination_port,
                   payload, protocol=socket.IPPROTO_UDP, udp_length=None, ethertype=ETH_P_IP):
    udp_length = 8 + len(payload) if udp_length is None else udp_length
    udp = struct.pack("!HHHH", source_port, destination_port, udp_length, 0) + payload
    ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 0x1234, 0, 64, protocol, 0, source_ip,
                     destination_ip)
    ip = ip[:10] + struct.pack("!H", checksum(ip)) + ip[12:]
    return destination_mac + source_mac + struct.pack("!H", ethertype) + ip + udp


class ConsoleProgram:
    """A card program (simulator or QEMU) started on its command line, its console collected line by
    line as it runs."""

    def __init__(self, command, env=None):
        self.lines = []
        self._arrived = threading.Condition()
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env)
        self._reader = threading.Thread(target=self._collect, daemon=True)
        self._reader.start()

    def _collect(self):
        for raw in self.process.stdout:
            with self._arrived:
                self.lines.append(raw.decode(errors="replace").rstrip("\r\n"))
                self._arrived.notify_all()
        with self._arrived:
            self._arrived.notify_all()

    def console(self, tail=80):
        """The last `tail` lines, or all of them for None."""
        with self._arrived:
            return "\n".join(self.lines if tail is None else self.lines[-tail:])

    def wait_line(self, pattern, timeout=60.0):
        """The first match of pattern in a console line."""
        regex = re.compile(pattern)
        deadline = time.monotonic() + timeout
        with self._arrived:
            while True:
                for line in self.lines:
                    match = regex.search(line)
                    if match:
                        return match
                left = deadline - time.monotonic()
                if left <= 0 or (self.process.poll() is not None and not self._reader.is_alive()):
                    raise AssertionError(f"no console line matches {pattern!r}:\n{self.console()}")
                self._arrived.wait(min(left, 0.5))

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self._reader.join(timeout=5)
