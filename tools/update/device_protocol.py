"""The device protocol that the card serves in recovery mode, from the client's side: frames of a
4-byte little-endian length and a FlatBuffers request or reply, the tables by field position
(vtable slot 4 + 2 * id), the contents of the virtual files, and the status codes.

Everything that comes from the card is input: every offset of a reply is checked against the
received bytes before it is followed, and a reply that does not hold together raises
ProtocolError. docs/device-protocol.md draws the same tables."""

import socket
import struct
from dataclasses import dataclass, field
from enum import IntEnum

import flatbuffers
from flatbuffers import number_types as N
from flatbuffers.table import Table as _PackageTable

PORT = 2020
SERVICE_TYPE = "_tarsel._tcp.local."
FRAME_LIMIT = 0x4800  # bytes of FlatBuffers data in one request frame
FRAME_PREFIX = struct.Struct("<I")
READ_BUDGET = 8192  # bytes of file data in the reads of one request
UPLOAD_ROOT = "/update/files"
# Replies have no limit of their own; this only keeps a broken length from eating the memory.
REPLY_LIMIT = 1 << 20

# Open modes: only the low byte counts, and these two open for writing.
MODE_READ = 0x00
MODE_WRITE = 0x20
MODE_WRITE_TOO = 0x29


class OperationType(IntEnum):
    OPEN = 0
    CLOSE = 1
    READ = 2
    WRITE = 3
    RESERVED = 4
    PATH_COMMAND = 5


class Status(IntEnum):
    OK = 0
    NOT_SUPPORTED = -2
    FLASH_FAILED = -5
    WRONG_OFFSET = -6
    NO_HANDLE = -9
    READ_BUDGET_EXCEEDED = -12


STATUS_TEXT = {
    Status.OK: "success",
    Status.NOT_SUPPORTED: "not supported",
    Status.FLASH_FAILED: "writing to or closing the flash file failed",
    Status.WRONG_OFFSET: "not the file's current write position",
    Status.NO_HANDLE: "no such handle, or the file could not be created",
    Status.READ_BUDGET_EXCEEDED: "the request's read budget is used up",
}

# The reply's own status: 0 the request was processed, 1 the frame was not.
REPLY_PROCESSED = 0
REPLY_REFUSED = 1


def status_text(status):
    try:
        return STATUS_TEXT[Status(status)]
    except ValueError:
        return "refused by the flash preparation"


class UpdateState(IntEnum):
    NONE = 0  # the field is left out: no upload since the last read
    STARTED = 1
    FAILED = 3


class FallbackReason(IntEnum):
    BLANK_FLASH = 1
    COUNTER_RUN_OUT = 2
    BROKEN_IMAGE = 3
    MAGIC_PACKET = 4
    IMAGE_RETURNED = 5


FALLBACK_TEXT = {
    FallbackReason.BLANK_FLASH: "flash0 unusable or unformatted",
    FallbackReason.COUNTER_RUN_OUT: "boot counter run out",
    FallbackReason.BROKEN_IMAGE: "the flash image did not load",
    FallbackReason.MAGIC_PACKET: "recovery magic packet received",
    FallbackReason.IMAGE_RETURNED: "the booted image returned",
}

# The virtual files, each with the twin name that serves the same content.
PROTOCOL_VERSION = "/protocol/version"
HMI_STATUS = "/hmi/status"
ABOUT_DETAILED = "/manifest/detailed"
ABOUT_STANDARD = "/manifest/standard"
ABOUT_ACCESS = "/manifest/access"
UPDATE_STATUS = "/update/status"
TWINS = {
    PROTOCOL_VERSION: "/status/hmi.ver",
    HMI_STATUS: "/hmi/status.bin",
    ABOUT_DETAILED: "/manifest/aboutDetailed.stat",
    ABOUT_STANDARD: "/manifest/about.stat",
    UPDATE_STATUS: "/update/update.stat",
}
VIRTUAL_FILES = (*TWINS, ABOUT_ACCESS, *TWINS.values())

# File contents the loader keeps in other folders than the volume's root.
DATA_MODEL_EXTENSIONS = ("json", "pbdm", "lson", "lbdm", "cson", "cbdm")


class ProtocolError(Exception):
    """The card's bytes do not make the reply the protocol describes."""


# ---- requests ---------------------------------------------------------------------------------

def _string(builder, text):
    # The package sizes a str by its characters, not its UTF-8 bytes: hand it bytes.
    return builder.CreateString(text.encode() if isinstance(text, str) else text)


def _table(builder, fields):
    """A table of (id, kind, value) fields; kind "u32", "i32" or "offset"."""
    builder.StartObject(max((i for i, _, _ in fields), default=-1) + 1)
    for i, kind, value in fields:
        if kind == "u32":
            builder.PrependUint32Slot(i, value, 0)
        elif kind == "i32":
            builder.PrependInt32Slot(i, value, 0)
        else:
            builder.PrependUOffsetTRelativeSlot(i, value, 0)
    return builder.EndObject()


@dataclass
class Open:
    path: str
    mode: int = MODE_READ
    type = OperationType.OPEN

    def table(self, builder):
        return _table(builder, [(0, "offset", _string(builder, self.path)), (1, "u32", self.mode)])


@dataclass
class Close:
    handle: int = 0  # 0: the session's current handle
    type = OperationType.CLOSE

    def table(self, builder):
        return _table(builder, [(0, "i32", self.handle)])


@dataclass
class Read:
    handle: int = 0
    size: int = READ_BUDGET
    offset: int = 0
    type = OperationType.READ

    def table(self, builder):
        return _table(builder, [(0, "i32", self.handle), (1, "u32", self.size), (2, "u32", self.offset)])


@dataclass
class Write:
    handle: int = 0
    data: bytes = b""
    offset: int = 0
    type = OperationType.WRITE

    def table(self, builder):
        data = builder.CreateByteVector(bytes(self.data))
        return _table(builder, [(0, "i32", self.handle), (1, "offset", data), (2, "u32", self.offset)])


@dataclass
class Reserved:
    path: str = ""
    type = OperationType.RESERVED

    def table(self, builder):
        return _table(builder, [(0, "offset", _string(builder, self.path))])


@dataclass
class PathCommand:
    path: str = ""
    type = OperationType.PATH_COMMAND

    def table(self, builder):
        return _table(builder, [(0, "offset", _string(builder, self.path))])


@dataclass
class RawOperation:
    """An operation of any type number, without a table: what no well-behaved client sends."""
    type: int

    def table(self, builder):
        return None


def encode_request(request_id, operations):
    """The FlatBuffers data of a request; operations None leaves the required vector out."""
    builder = flatbuffers.Builder(1024)
    entries = []
    for operation in operations or ():
        inner = operation.table(builder)
        fields = [(0, "u32", int(operation.type))]
        if inner is not None:
            fields.append((1 + int(operation.type), "offset", inner))
        entries.append(_table(builder, fields))
    vector = None
    if operations is not None:
        builder.StartVector(4, len(entries), 4)
        for entry in reversed(entries):
            builder.PrependUOffsetTRelative(entry)
        vector = builder.EndVector()
    fields = [(0, "u32", request_id)] + ([(1, "offset", vector)] if vector is not None else [])
    builder.Finish(_table(builder, fields))
    return bytes(builder.Output())


def encode_access_request(ranges):
    """What a client writes to /manifest/access: a table whose id 3 is a vector of inclusive
    (first, last) ranges of information ids, 8-byte structs."""
    builder = flatbuffers.Builder(256)
    builder.StartVector(8, len(ranges), 4)
    for first, last in reversed(ranges):
        builder.Prep(4, 8)
        builder.PrependUint32(last)
        builder.PrependUint32(first)
    vector = builder.EndVector()
    builder.Finish(_table(builder, [(3, "offset", vector)]))
    return bytes(builder.Output())


def frame(payload):
    return FRAME_PREFIX.pack(len(payload)) + payload


# ---- reading what the card sends ----------------------------------------------------------------

class Table:
    """One table of a received buffer, read through the flatbuffers package once its vtable,
    its fields and everything they point to are known to lie inside the buffer."""

    def __init__(self, buf, pos):
        self._buf = buf
        self._need(pos, 4, "table")
        vtable = pos - struct.unpack_from("<i", buf, pos)[0]
        self._need(vtable, 4, "vtable")
        self._vtable_size, self._table_size = struct.unpack_from("<HH", buf, vtable)
        self._need(vtable, self._vtable_size, "vtable")
        self._need(pos, self._table_size, "table")
        self._table = _PackageTable(buf, pos)

    def _need(self, position, size, what):
        if position < 0 or position + size > len(self._buf):
            raise ProtocolError(f"a {what} at {position} runs past the {len(self._buf)} bytes received")

    def _field(self, i, size):
        """The position of field i, or None when the field is left out."""
        slot = 4 + 2 * i
        if slot + 2 > self._vtable_size:
            return None
        offset = self._table.Offset(slot)
        if offset == 0:
            return None
        if offset + size > self._table_size:
            raise ProtocolError(f"field {i} lies outside its table")
        return self._table.Pos + offset

    def _target(self, i):
        where = self._field(i, 4)
        if where is None:
            return None
        target = self._table.Indirect(where)
        self._need(target, 4, f"field {i}'s object")
        return target

    def u8(self, i, default=0):
        where = self._field(i, 1)
        return default if where is None else self._table.Get(N.Uint8Flags, where)

    def u16(self, i, default=0):
        where = self._field(i, 2)
        return default if where is None else self._table.Get(N.Uint16Flags, where)

    def u32(self, i, default=0):
        where = self._field(i, 4)
        return default if where is None else self._table.Get(N.Uint32Flags, where)

    def i32(self, i, default=0):
        where = self._field(i, 4)
        return default if where is None else self._table.Get(N.Int32Flags, where)

    def has(self, i):
        return self._field(i, 1) is not None

    def table(self, i):
        target = self._target(i)
        return None if target is None else Table(self._buf, target)

    def _vector(self, i, element_size):
        """(start of the elements, count) of vector field i, or None."""
        target = self._target(i)
        if target is None:
            return None
        count = struct.unpack_from("<I", self._buf, target)[0]
        self._need(target + 4, count * element_size, f"vector {i}")
        return target + 4, count

    def bytes(self, i):
        vector = self._vector(i, 1)
        return None if vector is None else bytes(self._buf[vector[0]:vector[0] + vector[1]])

    def string(self, i):
        vector = self._vector(i, 1)
        if vector is None:
            return None
        start, length = vector
        self._need(start, length + 1, f"string {i}")  # and its terminating NUL
        return self._table.String(self._field(i, 4)).decode(errors="replace")

    def tables(self, i):
        vector = self._vector(i, 4)
        if vector is None:
            return None
        start, count = vector
        return [Table(self._buf, self._table.Indirect(start + 4 * k)) for k in range(count)]

    def structs(self, i, layout):
        vector = self._vector(i, layout.size)
        if vector is None:
            return None
        start, count = vector
        return [layout.unpack_from(self._buf, start + layout.size * k) for k in range(count)]


def root(buf):
    """The root table of a buffer without size prefix or file identifier."""
    buf = bytes(buf)
    if len(buf) < 4:
        raise ProtocolError(f"{len(buf)} bytes hold no root offset")
    return Table(buf, struct.unpack_from("<I", buf, 0)[0])


@dataclass
class Result:
    """One operation's result. kind is the operation type whose table the result holds (None for
    an empty result); type is the result's own type field (0 when left out)."""
    type: int = 0
    kind: OperationType | None = None
    status: int | None = None
    handle: int = 0
    length: int = 0
    data: bytes = b""
    written: int = 0


@dataclass
class Reply:
    request_id: int
    status: int
    results: list | None = field(default=None)


def decode_result(table):
    result = Result(type=table.u32(0))
    for kind in OperationType:
        inner = table.table(1 + int(kind))
        if inner is None:
            continue
        if result.kind is not None:
            raise ProtocolError("a result holds the tables of two operations")
        result.kind = kind
        result.status = inner.i32(0)
        if kind == OperationType.OPEN:
            result.handle = inner.i32(1)
        elif kind == OperationType.READ:
            result.length = inner.u32(1)
            result.data = inner.bytes(2) or b""
            if result.length != len(result.data):
                raise ProtocolError(f"a read result says {result.length} bytes and holds {len(result.data)}")
        elif kind == OperationType.WRITE:
            result.written = inner.u32(1)
    return result


def decode_reply(payload):
    top = root(payload)
    results = top.tables(2)
    return Reply(top.u32(0), top.i32(1), None if results is None else [decode_result(t) for t in results])


# ---- the virtual files' contents -----------------------------------------------------------------

@dataclass
class ProtocolVersion:
    major: int
    minor: int
    patch: int
    label: str | None
    build: int

    def __str__(self):
        return f"{self.major}.{self.minor}.{self.patch}" + (f" {self.label}" if self.label else "")


def decode_protocol_version(data):
    t = root(data)
    return ProtocolVersion(t.u16(0), t.u16(1), t.u16(2), t.string(3), t.u16(4))


@dataclass
class HmiStatus:
    fields: dict  # id: value, of the ids that are present
    upload_started: bool


HMI_STATE_ID = 1
HMI_UPLOAD_ID = 15


def decode_hmi_status(data):
    t = root(data)
    present = {i: t.u16(i) if i != HMI_UPLOAD_ID else bool(t.u8(i)) for i in range(16) if t.has(i)}
    return HmiStatus(present, bool(present.get(HMI_UPLOAD_ID, False)))


def decode_update_status(data):
    return UpdateState(root(data).u16(0))


@dataclass
class AboutElement:
    order_number: int
    name: str
    value: str
    access_flags: int | None  # None when left out


def decode_about(data):
    """The elements of an about or access reply, and its count field."""
    t = root(data)
    elements = [AboutElement(e.u32(3), e.string(0) or "", e.string(2) or "", e.u32(1) if e.has(1) else None)
                for e in t.tables(0) or []]
    return elements, t.u16(1)


# ---- where an upload lands ------------------------------------------------------------------------

def upload_target(path, upload_base=""):
    """The flash path that a write-open of path creates on the card, or None when the card takes
    the path as a sink that drops what is written. upload_base is the directory of the
    session's first upload that is not a manifest file (empty before it)."""
    lower = path.lower()
    if "package.json" in path or "/update/files/meta/tolmar." in lower:
        return None
    manifest = "meta/tolmar." in lower
    if manifest and upload_base and upload_base not in path:
        return None
    if not lower.startswith(UPLOAD_ROOT):
        return None
    name = path.rsplit("/", 1)[-1]
    if manifest:
        return "/flash0/META/" + name
    extension = path.rsplit(".", 1)[-1]
    if extension in DATA_MODEL_EXTENSIONS:
        return "/flash0/dataModels/firmware/" + name
    return "/flash0/" + name


# ---- a connection -----------------------------------------------------------------------------

class Connection:
    """One session with the card's recovery server. The card serves one client at a time; its
    handles and upload state live as long as this connection."""

    def __init__(self, address, port=PORT, timeout=60.0):
        self.socket = socket.create_connection((address, port), timeout=timeout)
        self.socket.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self._next_id = 1

    def close(self):
        self.socket.close()

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()

    def send_frame(self, payload):
        self.socket.sendall(frame(payload))

    def _exactly(self, size):
        data = bytearray()
        while len(data) < size:
            chunk = self.socket.recv(size - len(data))
            if not chunk:
                raise ConnectionError(f"the card closed the connection after {len(data)} of {size} bytes")
            data += chunk
        return bytes(data)

    def receive_frame(self):
        length = FRAME_PREFIX.unpack(self._exactly(FRAME_PREFIX.size))[0]
        if length > REPLY_LIMIT:
            raise ProtocolError(f"a reply of {length} bytes")
        return self._exactly(length)

    def receive_reply(self):
        return decode_reply(self.receive_frame())

    def exchange(self, operations):
        """Sends one request and returns its reply, checked to belong to it."""
        request_id = self._next_id
        self._next_id = self._next_id % 0xFFFFFFFF + 1
        payload = encode_request(request_id, operations)
        if len(payload) > FRAME_LIMIT:
            raise ValueError(f"a request of {len(payload)} bytes exceeds the frame limit of {FRAME_LIMIT}")
        self.send_frame(payload)
        reply = self.receive_reply()
        if reply.status != REPLY_PROCESSED:
            raise ProtocolError(f"the card refused request {request_id} (status {reply.status})")
        if reply.request_id != request_id:
            raise ProtocolError(f"the reply to request {request_id} names request {reply.request_id}")
        if len(reply.results or []) != len(operations):
            raise ProtocolError(f"{len(reply.results or [])} results for {len(operations)} operations")
        return reply

    def read_file(self, path):
        """The content of a virtual file. Each Read rebuilds the content, so a content longer than
        one request's budget is read on in further requests."""
        data, offset = b"", 0
        while True:
            opened, read, closed = self.exchange([Open(path), Read(0, READ_BUDGET, offset), Close()]).results
            for result, what in ((opened, "open"), (read, "read"), (closed, "close")):
                if result.status != Status.OK:
                    raise FileError(path, what, result.status)
            data += read.data
            offset += len(read.data)
            if len(read.data) < READ_BUDGET:
                return data


class FileError(Exception):
    def __init__(self, path, what, status):
        super().__init__(f"{what} of {path} answered {status} ({status_text(status)})")
        self.path, self.what, self.status = path, what, status
