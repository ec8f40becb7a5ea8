#!/usr/bin/python3
"""Builds the raw image of the control card's 16 KiB EEPROM (the card directory's eeprom.bin).

Layout: the partition locator at address 0 ('P', 'L', u16 count, u32 start addresses), then
the partitions back to back. Partition 0 holds one board-data block tagged "pbdm" with the
board values; the other plain partitions are empty. Partitions 2 and 3 (journal, flash erase
log) are ring buffers and are formatted to 0xFF. All numbers are little-endian.
"""

import argparse
import struct
import sys
import zlib

CAPACITY = 0x4000
BLANK = 0xFF
HEADER = struct.Struct("<4sII")  # tag, CRC-32 of the data, data length
EMPTY_HEADER = bytes([BLANK]) * HEADER.size
BOARD_DATA_TAG = b"pbdm"

# Board value identifiers and the record types that carry them.
MAC0 = 0x10491BE9
NODE_UID = 0x5D289921
HS_BUS_DOWN_LINK_SPEED = 0x6494B190
TYPE_U16 = 3
TYPE_TEXT = 16      # NUL-terminated, the terminator counted in the value
TYPE_BYTES = 21     # as long as the record's u16 length says
RECORD_HEAD = struct.Struct("<IBxH")  # identifier, type, not used, length

PARTITION_0_SIZE = 0x100
JOURNAL_SIZE = 0x200
ERASE_LOG_SIZE = 0x200


def record(identifier, value_type, value):
    data = RECORD_HEAD.pack(identifier, value_type, len(value)) + value
    # The next record starts at an even offset.
    return data + b"\0" * (len(data) % 2)


def board_data(mac, node_uid, link_speed):
    records = b""
    if link_speed is not None:
        records += record(HS_BUS_DOWN_LINK_SPEED, TYPE_U16, struct.pack("<H", link_speed))
    if mac is not None:
        records += record(MAC0, TYPE_TEXT, mac.encode("ascii") + b"\0")
    if node_uid is not None:
        records += record(NODE_UID, TYPE_BYTES, node_uid)
    return records


def block(tag, data):
    return HEADER.pack(tag, zlib.crc32(data) & 0xFFFFFFFF, len(data)) + data


def plain_partition(size, blocks=()):
    """Forward blocks from the start, then the empty header that ends the chain; an empty
    header at the end (no reverse blocks)."""
    content = b"".join(blocks) + EMPTY_HEADER
    if len(content) > size - HEADER.size:
        raise ValueError("blocks do not fit their partition")
    return content + bytes([BLANK]) * (size - len(content))


def image(partition_count, mac, node_uid, link_speed):
    locator_size = 4 + 4 * partition_count
    sizes = [PARTITION_0_SIZE, 0, JOURNAL_SIZE, ERASE_LOG_SIZE][:partition_count]
    # Partition 1, the global one, takes what the others leave.
    sizes[1] = CAPACITY - locator_size - sum(sizes)
    starts = []
    address = locator_size
    for size in sizes:
        starts.append(address)
        address += size

    out = b"PL" + struct.pack("<H", partition_count) + struct.pack("<%dI" % partition_count, *starts)
    for index, size in enumerate(sizes):
        if index == 0:
            out += plain_partition(size, [block(BOARD_DATA_TAG, board_data(mac, node_uid, link_speed))])
        elif index == 1:
            out += plain_partition(size)
        else:
            out += bytes([BLANK]) * size
    assert len(out) == CAPACITY
    return out


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("output", help="the eeprom.bin to write")
    parser.add_argument("--mac", default="00:0a:35:00:01:22", help="Mac0, as text (at most 17 characters)")
    parser.add_argument("--node-uid", default="0123456789abcdef01234567", help="NodeUID, 24 hexadecimal digits")
    parser.add_argument("--link-speed", type=int, default=1000, help="HsBusDownLinkSpeed, 0 to 65535")
    parser.add_argument("--partitions", type=int, choices=(2, 3, 4), default=3,
                        help="partition count; with 3 start-up adds the flash erase log")
    parser.add_argument("--without", action="append", default=[], choices=("mac", "node-uid", "link-speed"),
                        help="leave this board value out")
    args = parser.parse_args(argv)

    if len(args.mac) > 17:
        parser.error("--mac: at most 17 characters")
    node_uid = bytes.fromhex(args.node_uid)
    if len(node_uid) != 12:
        parser.error("--node-uid: 12 bytes")
    if not 0 <= args.link_speed <= 0xFFFF:
        parser.error("--link-speed: 0 to 65535")

    data = image(args.partitions,
                 None if "mac" in args.without else args.mac,
                 None if "node-uid" in args.without else node_uid,
                 None if "link-speed" in args.without else args.link_speed)
    with open(args.output, "wb") as out:
        out.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
