#!/usr/bin/python3
"""The stream tests' peer: ENCF files and LZMA-alone streams made from their format description
with Python's lzma and cryptography packages and the lzma_alone tool, written as a C++ header.

    stream_peer.py OUTPUT.h          the test fixtures
    stream_peer.py --bench DIR       the bench's 1 MiB and 4 MiB components and their key
"""
import base64
import hashlib
import lzma
import os
import random
import struct
import subprocess
import sys
import tempfile

from cryptography.hazmat.primitives import hashes, hmac
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

TAG = 32
UNKNOWN_SIZE = b"\xff" * 8


def tag(key, data):
    h = hmac.HMAC(key, hashes.SHA256())
    h.update(data)
    return h.finalize()


def encf(plain, key, block, iv, major=1, minor=1, plain_length=None):
    """An ENCF file: header, header tag, then the ciphertext in tagged blocks."""
    p = len(plain) if plain_length is None else plain_length
    header = b"ENCF" + struct.pack("<HHII", major, minor, p, block) + iv
    out = header + tag(key, header)
    c = (len(plain) + 16) & ~15
    padded = plain + bytes(range(1, c - len(plain) + 1))
    encryptor = Cipher(algorithms.AES(key), modes.CBC(iv)).encryptor()
    cipher = encryptor.update(padded) + encryptor.finalize()
    number = 1
    for start in range(0, len(cipher), block):
        piece = cipher[start:start + block]
        out += piece + tag(key, piece + struct.pack("<I", number))
        number += 1
    return out


def lzma_alone(plain, dict_size=None):
    """Python writes an unknown size and an end marker; the size goes into the header."""
    filters = [{"id": lzma.FILTER_LZMA1, "preset": 6}]
    if dict_size is not None:
        filters[0]["dict_size"] = dict_size
    stream = lzma.compress(plain, format=lzma.FORMAT_ALONE, filters=filters)
    assert stream[5:13] == UNKNOWN_SIZE
    return stream[:5] + struct.pack("<Q", len(plain)) + stream[13:]


def lzma_alone_tool(plain):
    """The sized form without an end marker, as the packer's tool writes it."""
    with tempfile.TemporaryDirectory() as work:
        source = os.path.join(work, "in")
        target = os.path.join(work, "out")
        with open(source, "wb") as f:
            f.write(plain)
        subprocess.run(["lzma_alone", "e", source, target, "-d16"], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(target, "rb") as f:
            stream = f.read()
    assert struct.unpack("<Q", stream[5:13])[0] == len(plain)
    assert lzma.decompress(stream, format=lzma.FORMAT_ALONE) == plain
    return stream


def hash_text(data):
    return "SHA256-" + base64.b64encode(hashlib.sha256(data).digest()).decode()


def text(size, seed):
    lines = []
    rng = random.Random(seed)
    n = 0
    while sum(len(line) for line in lines) < size:
        lines.append("%08x component record %d: value %d of %d\n"
                     % (n * 0x9E37, n, rng.randrange(1000), rng.randrange(64)))
        n += 1
    return "".join(lines).encode()[:size]


def fixtures():
    key = hashlib.sha256(b"stream fixture key").digest()
    other_key = hashlib.sha256(b"another key").digest()
    iv = hashlib.sha256(b"stream fixture iv").digest()[:16]
    rng = random.Random(2104)

    small = text(1000, 1)
    mixed = rng.randbytes(24 * 1024) + text(40 * 1024, 2)
    record = text(130, 3)
    blobs = {
        "key": key,
        "other_key": other_key,
        "small_plain": small,
        "mixed_plain": mixed,
        "record_plain": record,
        # Whole files.
        "encf_small": encf(small, key, 256, iv),          # 3 full blocks and one of 240 bytes
        "encf_p32": encf(small[:32], key, 32, iv),        # C = 48: the second block is padding
        "encf_p0": encf(b"", key, 16, iv),                # one block of padding only
        "encf_b16": encf(small[:100], key, 16, iv),
        "encf_bmax": encf(small[:100], key, 1048576, iv),
        "encf_mixed": encf(mixed, key, 4096, iv),
        "encf_lzma_mixed": encf(lzma_alone(mixed), key, 4096, iv),
        # Headers that the reader must refuse, each with a good tag.
        "encf_b15": encf(small[:100], key, 15, iv),
        "encf_b1048577": encf(small[:100], key, 1048577, iv),
        "encf_b24": encf(small[:100], key, 24, iv),
        "encf_v12": encf(small[:100], key, 256, iv, minor=2),
        "encf_v21": encf(small[:100], key, 256, iv, major=2),
        "encf_huge_plain": encf(small[:100], key, 256, iv, plain_length=0x80000000),
        "lzma_small": lzma_alone(small),
        "lzma_mixed": lzma_alone(mixed),
        "lzma_record_sized": lzma_alone_tool(record),
        "lzma_mixed_sized": lzma_alone_tool(mixed),
        "lzma_zeros": lzma_alone(bytes(1024 * 1024)),
        "lzma_unknown_size": lzma.compress(small, format=lzma.FORMAT_ALONE),
    }
    bad_magic = bytearray(encf(small[:100], key, 256, iv))
    bad_magic[0:4] = b"ENCX"
    blobs["encf_bad_magic"] = bytes(bad_magic)
    return blobs


def c_array(name, data):
    rows = [", ".join(str(b) for b in data[i:i + 24]) for i in range(0, len(data), 24)]
    body = ",\n    ".join(rows) if rows else "0"
    return ("inline constexpr std::uint8_t %s_data[] = {\n    %s};\n"
            "inline constexpr std::span<const std::uint8_t> %s(%s_data, %d);\n"
            "inline constexpr char %s_hash[] = \"%s\";\n"
            % (name, body, name, name, len(data), name, hash_text(data)))


def write_header(path):
    out = ["// Made by stream_peer.py at build time: ENCF files and LZMA-alone streams written from",
           "// their format description by Python's cryptography and lzma packages and lzma_alone.",
           "#pragma once", "", "#include <cstdint>", "#include <span>", "",
           "namespace fixture {", ""]
    for name, data in fixtures().items():
        out.append(c_array(name, data))
    out.append("}  // namespace fixture")
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")


def write_bench(directory):
    """Firmware-like components: code-like runs with some noise, compressed, then encrypted."""
    os.makedirs(directory, exist_ok=True)
    key = hashlib.sha256(b"bench key").digest()
    iv = hashlib.sha256(b"bench iv").digest()[:16]
    rng = random.Random(1)
    words = [rng.randbytes(4) for _ in range(4096)]
    with open(os.path.join(directory, "key.bin"), "wb") as f:
        f.write(key)
    for mib in (1, 4):
        size = mib * 1024 * 1024
        plain = bytearray()
        while len(plain) < size:
            if rng.random() < 0.1:
                plain += rng.randbytes(64)
            else:
                plain += b"".join(rng.choice(words) for _ in range(16))
        plain = bytes(plain[:size])
        # The dictionary pboot-pack writes: the decoder's memory is the same for both sizes.
        stream = lzma_alone(plain, dict_size=1024 * 1024)
        with open(os.path.join(directory, "component-%dmib.encf" % mib), "wb") as f:
            f.write(encf(stream, key, 65536, iv))
        with open(os.path.join(directory, "component-%dmib.sha256" % mib), "wb") as f:
            f.write(hashlib.sha256(plain).digest())


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--bench":
        write_bench(sys.argv[2])
    elif len(sys.argv) == 2:
        write_header(sys.argv[1])
    else:
        sys.exit(__doc__)
