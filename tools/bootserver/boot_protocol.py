"""The remote boot from the boot server's side: the beacon that tells a card in the production
test boot where the server is, the TLS channel's frames (a 4-byte big-endian length, then the
payload), the messages by field position (vtable slot 4 + 2 * id) and the card's replies, and
the order in which a firmware set goes out. docs/network-boot.md draws the same tables.

Everything that comes from the card is input: a reply is read only through the bounds-checked
tables of the device protocol's module, and a length beyond REPLY_LIMIT is refused unread."""

import datetime
import json
import select
import socket
import ssl
import struct
import sys
import threading
from dataclasses import dataclass
from enum import IntEnum
from pathlib import Path

import flatbuffers
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "update"))
from device_protocol import ProtocolError, root  # noqa: E402

BEACON_PORT = 9951
DEFAULT_PORT = 30002
BEACON_NAME = "pboot-bootserver"
BEACON_INTERVAL_S = 1.0
FRAME_PREFIX = struct.Struct(">I")
BOOTING = b"BOOTING"
# A reply is a few dozen bytes and the error text; this only keeps a broken length from eating
# the memory.
REPLY_LIMIT = 1 << 16
CHUNK = 65536
# File bytes go out in pieces of this size, so that an early reply is noticed between two.
PIECE = 4096

MANIFEST = "META/Tolmar.mf"
SIDE_FILES = ("META/Tolmar.crt", "META/Tolmar.sig", "META/Tolmar.cpol")

STATUS_OK = "ok"
STATUS_ERROR = "ERROR"
LOADED = "ok"
QUIT_OK = "Quit OK"

TLS_VERSIONS = {"1.2": ssl.TLSVersion.TLSv1_2, "1.3": ssl.TLSVersion.TLSv1_3}
# The card offers these for TLS 1.2 (with P-256 keys); TLS 1.3 picks its own suites.
TLS12_CIPHERS = "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-CHACHA20-POLY1305"


class Command(IntEnum):
    """The union tags of a boot message; the card handles only FILE and QUIT."""
    NONE = 0
    TEXT = 1
    TEXT_AND_DATA = 2
    FILE = 3
    OTHER_TEXT = 4
    QUIT = 5


def beacon_text(port):
    return f"{BEACON_NAME}!{port}".encode()


def frame(payload):
    return FRAME_PREFIX.pack(len(payload)) + payload


# ---- messages ------------------------------------------------------------------------------

def _message(tag, command):
    """A boot_message: id 0 the union tag (u8), id 1 the command table (None leaves it out)."""
    builder = flatbuffers.Builder(256)
    table = command(builder) if command else None
    builder.StartObject(2)
    if table is not None:
        builder.PrependUOffsetTRelativeSlot(1, table, 0)
    # A default that no tag has: the field is written for tag 0 too.
    builder.PrependUint8Slot(0, int(tag), 0xFF)
    builder.Finish(builder.EndObject())
    return bytes(builder.Output())


def file_message(name, size):
    """A file command: id 0 name, id 1 size (u64); the file's bytes follow the frame, unframed."""
    def command(builder):
        text = builder.CreateString(name.encode())
        builder.StartObject(3)
        builder.PrependUint64Slot(1, size, 0xFFFFFFFFFFFFFFFF)  # written for size 0 too
        builder.PrependUOffsetTRelativeSlot(0, text, 0)
        return builder.EndObject()
    return _message(Command.FILE, command)


def quit_message(send_response=None):
    """A quit command; send_response None leaves the flag out (the card's default is true)."""
    def command(builder):
        builder.StartObject(1)
        if send_response is not None:
            builder.PrependBoolSlot(0, send_response, not send_response)
        return builder.EndObject()
    return _message(Command.QUIT, command)


def text_message(tag, text="x"):
    """A command of a kind that the card does not handle (id 0 a string)."""
    def command(builder):
        value = builder.CreateString(text.encode())
        builder.StartObject(2)
        builder.PrependUOffsetTRelativeSlot(0, value, 0)
        return builder.EndObject()
    return _message(tag, command)


def bare_message(tag):
    """The tag without its command table."""
    return _message(tag, None)


# ---- replies -------------------------------------------------------------------------------

@dataclass
class Reply:
    code: int
    status: str
    message: str

    @property
    def ok(self):
        return self.status == STATUS_OK


def decode_reply(payload):
    """A boot_reply: id 0 code (u8), id 1 status (string), id 2 message (string)."""
    table = root(payload)
    return Reply(table.u8(0), table.string(1) or "", table.string(2) or "")


# ---- the firmware set ------------------------------------------------------------------------

@dataclass
class SetFile:
    name: str  # as sent: the set's path with a leading "/"
    data: bytes
    component: bool


def set_files(directory):
    """What a set directory sends, in order: the manifest, the side files it has, then the
    components in manifest order. The card looks a component up by its name less the first
    character, and takes a side file by the manifest's path, so every name starts with "/"."""
    directory = Path(directory)
    manifest = (directory / MANIFEST).read_bytes()
    files = [SetFile("/" + MANIFEST, manifest, False)]
    files += [SetFile("/" + side, (directory / side).read_bytes(), False)
              for side in SIDE_FILES if (directory / side).is_file()]
    for entry in json.loads(manifest)["components"]:
        files.append(SetFile("/" + entry["name"], (directory / entry["name"]).read_bytes(), True))
    return files


# ---- the channel ---------------------------------------------------------------------------

def null_identity(directory):
    """A fresh self-signed P-256 certificate named "null" and its key, as PEM files in directory:
    a server without an identity of its own. Only cards outside the enforced mode accept it."""
    key = ec.generate_private_key(ec.SECP256R1())
    name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "null")])
    now = datetime.datetime.now(datetime.timezone.utc)
    certificate = (x509.CertificateBuilder().subject_name(name).issuer_name(name)
                   .public_key(key.public_key()).serial_number(x509.random_serial_number())
                   .not_valid_before(now - datetime.timedelta(days=1))
                   .not_valid_after(now + datetime.timedelta(days=3650))
                   .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
                   .sign(key, hashes.SHA256()))
    cert_path, key_path = Path(directory) / "null.crt", Path(directory) / "null.key"
    cert_path.write_bytes(certificate.public_bytes(serialization.Encoding.PEM))
    key_path.write_bytes(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                           serialization.NoEncryption()))
    return cert_path, key_path


def server_context(version, cert, key, client_ca=None):
    """A TLS server of exactly one version, or of both for None; with client_ca it asks for the
    card's certificate and refuses a card without one that chains to that CA."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    if version is None:
        context.minimum_version, context.maximum_version = TLS_VERSIONS["1.2"], TLS_VERSIONS["1.3"]
    else:
        context.minimum_version = context.maximum_version = TLS_VERSIONS[version]
    if version != "1.3":
        context.set_ciphers(TLS12_CIPHERS)
    context.load_cert_chain(str(cert), str(key))
    if client_ca:
        context.verify_mode = ssl.CERT_REQUIRED
        context.load_verify_locations(cafile=str(client_ca))
    return context


class Channel:
    """One accepted TLS connection: frames both ways, and raw bytes for what follows a file
    command."""

    def __init__(self, connection):
        self.connection = connection

    def send(self, data):
        self.connection.sendall(data)

    def send_frame(self, payload):
        self.send(frame(payload))

    def _exactly(self, size):
        data = bytearray()
        while len(data) < size:
            chunk = self.connection.recv(min(size - len(data), CHUNK))
            if not chunk:
                raise ConnectionError(f"the card closed the connection after {len(data)} of {size} bytes")
            data += chunk
        return bytes(data)

    def receive_frame(self):
        length = FRAME_PREFIX.unpack(self._exactly(FRAME_PREFIX.size))[0]
        if length > REPLY_LIMIT:
            raise ProtocolError(f"the card announces a frame of {length} bytes")
        return self._exactly(length)

    def receive_reply(self):
        return decode_reply(self.receive_frame())

    def answered(self):
        """Whether the card has sent something that is not read yet."""
        return self.connection.pending() > 0 or bool(select.select([self.connection], [], [], 0)[0])

    def close(self):
        try:
            self.connection.unwrap()
        except (OSError, ssl.SSLError, ValueError):
            pass
        self.connection.close()


class Refused(Exception):
    """The card answered a message with an error."""

    def __init__(self, name, reply):
        super().__init__(f"{name}: {reply.status} {reply.message} ({reply.code})")
        self.name, self.reply = name, reply


def expect_booting(channel):
    hello = channel.receive_frame()
    if hello != BOOTING:
        raise ProtocolError(f"the card opened with {hello!r} instead of {BOOTING!r}")


def send_file(channel, item):
    """The file command and the file's bytes. The card may refuse a file before it took all of
    it (a component that its manifest's authorization refuses): the bytes stop once its reply
    is there."""
    channel.send_frame(file_message(item.name, len(item.data)))
    for start in range(0, len(item.data), PIECE):
        if channel.answered():
            return
        channel.send(item.data[start:start + PIECE])


def exchange_file(channel, item):
    """Sends one file and returns the card's reply to it."""
    try:
        send_file(channel, item)
    except (OSError, ssl.SSLError) as error:
        # A card that refused the file closes the connection after its reply, which can break
        # the rest of the transfer: the reply, when it came, says why.
        try:
            return channel.receive_reply()
        except (OSError, ssl.SSLError, ProtocolError):
            raise error from None
    return channel.receive_reply()


def boot(channel, files, report=print):
    """The whole session after the handshake: every file with its reply checked, then a quit.
    Returns the replies; raises Refused at the first reply that is not the expected one."""
    expect_booting(channel)
    replies = []
    for item in files:
        reply = exchange_file(channel, item)
        replies.append(reply)
        if not reply.ok or reply.message != (LOADED if item.component else ""):
            raise Refused(item.name, reply)
        report(f"{item.name}: {len(item.data)} bytes, {reply.status}")
    channel.send_frame(quit_message())
    reply = channel.receive_reply()
    replies.append(reply)
    if not reply.ok or reply.message != QUIT_OK:
        raise Refused("quit", reply)
    return replies


# ---- the server --------------------------------------------------------------------------------

class Beacon:
    """Broadcasts the beacon once a second until stopped: a card that missed one, or that comes
    back for another pass, hears the next."""

    def __init__(self, port, address="255.255.255.255"):
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
        self.text, self.address = beacon_text(port), address
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while True:
            try:
                self.socket.sendto(self.text, (self.address, BEACON_PORT))
            except OSError:
                pass  # no route yet: the interface may still be coming up
            if self.stopping.wait(BEACON_INTERVAL_S):
                return

    def stop(self):
        self.stopping.set()
        self.thread.join()
        self.socket.close()


class Listener:
    """The TCP port the beacon names, and the TLS handshake on each card that connects."""

    def __init__(self, context, port=DEFAULT_PORT, address="0.0.0.0"):
        self.context = context
        self.socket = socket.create_server((address, port))
        self.port = self.socket.getsockname()[1]

    def pending(self, timeout):
        """Whether a card knocks within timeout seconds."""
        ready, _, _ = select.select([self.socket], [], [], timeout)
        return bool(ready)

    def accept(self, timeout=None):
        """The next card's channel once its handshake is done. A failed handshake raises
        ssl.SSLError (or OSError) after closing the connection."""
        self.socket.settimeout(timeout)
        connection, _ = self.socket.accept()
        connection.settimeout(timeout)
        try:
            return Channel(self.context.wrap_socket(connection, server_side=True))
        except BaseException:
            connection.close()
            raise

    def close(self):
        self.socket.close()
