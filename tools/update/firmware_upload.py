"""Uploading a firmware set to a card in recovery mode.

The card boots whatever manifest it finds once it restarts, so the manifest is written last, in a
request of its own that goes out only after every other file has been written and closed without
a fault: a set cut off half-way leaves at most components without a manifest naming them. Every
status and every "written" count is checked; nothing is sent after the first fault."""

from dataclasses import dataclass
from pathlib import Path

import device_protocol as dp

MANIFEST = "META/Tolmar.mf"
META_FILES = ("META/Tolmar.cpol", "META/Tolmar.crt", "META/Tolmar.sig", MANIFEST)


class UploadError(Exception):
    pass


@dataclass
class SetFile:
    name: str  # relative to the set, "/"-separated
    data: bytes
    upload_path: str  # the path opened on the card


def set_files(directory, set_name=None):
    """The files of a set directory in upload order: the components, then the META files with the
    manifest the very last. Refuses a file that would not land where the manifest expects it."""
    directory = Path(directory)
    if not (directory / MANIFEST).is_file():
        raise UploadError(f"{directory} holds no {MANIFEST}: not a firmware set")
    set_name = set_name or directory.resolve().name
    names = sorted(p.relative_to(directory).as_posix() for p in directory.rglob("*") if p.is_file())
    components = [n for n in names if not n.startswith("META/")]
    meta = [n for n in META_FILES if n in names]
    strays = [n for n in names if n.startswith("META/") and n not in META_FILES]
    if strays:
        raise UploadError(f"{', '.join(strays)}: a set's META folder holds only {', '.join(META_FILES)}")
    files, base = [], ""
    for name in components + meta:
        path = f"{dp.UPLOAD_ROOT}/{set_name}/{name}"
        expected = "/flash0/" + name
        target = dp.upload_target(path, base)
        if target != expected:
            where = "nowhere (the card drops it)" if target is None else target
            raise UploadError(f"{name} would be stored at {where}, not at {expected}")
        if not base and not name.startswith("META/"):
            base = path.rsplit("/", 1)[0] + "/"
        files.append(SetFile(name, (directory / name).read_bytes(), path))
    return files


class _Request:
    """Operations gathered for one frame, each with what its result must show."""

    def __init__(self):
        self.operations, self.checks = [], []

    def size_with(self, operation):
        return len(dp.encode_request(0xFFFFFFFF, self.operations + [operation]))

    def add(self, operation, check):
        self.operations.append(operation)
        self.checks.append(check)


class Uploader:
    """Writes files through one connection, packing as much as a frame holds into each request."""

    def __init__(self, connection, progress=None):
        self.connection = connection
        self.progress = progress or (lambda done, total, name: None)
        self.request = _Request()
        self.handles = {}  # file name: handle, once its open has been answered
        self.done = self.total = 0

    def _flush(self):
        request, self.request = self.request, _Request()
        if not request.operations:
            return
        reply = self.connection.exchange(request.operations)
        for result, check in zip(reply.results, request.checks):
            check(result)

    def _add(self, operation, check):
        if self.request.operations and self.request.size_with(operation) > dp.FRAME_LIMIT:
            self._flush()
        self.request.add(operation, check)

    def _room(self, handle, offset):
        """Bytes of data that one more write fits into the request being gathered."""
        empty = self.request.size_with(dp.Write(handle, b"", offset))
        return dp.FRAME_LIMIT - empty - 3  # the data vector is padded to 4 bytes

    def write(self, file):
        def opened(result):
            if result.status != dp.Status.OK or result.handle <= 0:
                raise UploadError(f"{file.name}: the open answered {result.status} ({dp.status_text(result.status)})")
            self.handles[file.name] = result.handle

        def wrote(chunk, offset):
            def check(result):
                if result.status != dp.Status.OK or result.written != len(chunk):
                    raise UploadError(f"{file.name}: the write of {len(chunk)} bytes at {offset} answered "
                                      f"{result.status} ({dp.status_text(result.status)}), {result.written} written")
                self.done += len(chunk)
                self.progress(self.done, self.total, file.name)
            return check

        def closed(result):
            if result.status != dp.Status.OK:
                raise UploadError(f"{file.name}: the close answered {result.status} ({dp.status_text(result.status)})")

        self._add(dp.Open(file.upload_path, dp.MODE_WRITE), opened)
        opening = self.request  # writes in the open's own request use the current handle (0)
        offset = 0
        while True:
            handle = 0 if self.request is opening else self.handles[file.name]
            room = self._room(handle, offset)
            if room < min(len(file.data) - offset, 512):
                self._flush()
                continue
            chunk = file.data[offset:offset + room]
            self.request.add(dp.Write(handle, chunk, offset), wrote(chunk, offset))
            offset += len(chunk)
            if offset >= len(file.data):
                break
        if self.request.size_with(dp.Close(self.handles.get(file.name, 0))) > dp.FRAME_LIMIT:
            self._flush()
        handle = 0 if self.request is opening else self.handles[file.name]
        self.request.add(dp.Close(handle), closed)

    def upload(self, files):
        self.total = sum(len(f.data) for f in files)
        for file in files:
            if file.name == MANIFEST:
                self._flush()  # the manifest only after every other file is known to be whole
            self.write(file)
        self._flush()


def update_state(connection):
    return dp.decode_update_status(connection.read_file(dp.UPDATE_STATUS))


def upload_set(connection, directory, set_name=None, progress=None):
    """Uploads the set and checks the card's verdict; raises UploadError on any fault."""
    files = set_files(directory, set_name)
    try:
        Uploader(connection, progress).upload(files)
    except UploadError as error:
        try:
            state = update_state(connection)
        except (OSError, dp.ProtocolError, dp.FileError):
            raise error
        raise UploadError(f"{error}; the card's update state is {int(state)}") from error
    state = update_state(connection)
    if state != dp.UpdateState.STARTED:
        raise UploadError(f"the card reports update state {int(state)} after the upload")
    return files
