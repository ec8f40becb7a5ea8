#!/usr/bin/env python3
"""Writes the network boot tests' firmware set as a C++ header.

The components are encoded by the stream tests' peer (Python's lzma and cryptography), the hash
texts come from hashlib, and the manifest is signed with the trust tests' firmware signer, whose
certificate and credential bundle come from the trust tests' script (it writes trust_material.h
beside the output as it is imported).

usage: make_remote_material.py ENTERPRISE_NUMBER TRUST_DIR STREAM_DIR KEY_FILL_BYTE OUTPUT.h
"""

import hashlib
import json
import os
import sys

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec

ENTERPRISE, TRUST_DIR, STREAM_DIR, FILL_BYTE, OUTPUT = sys.argv[1:6]
OUTPUT_DIR = os.path.dirname(os.path.abspath(OUTPUT))

sys.path.insert(0, STREAM_DIR)
sys.path.insert(0, TRUST_DIR)
sys.argv = [os.path.join(TRUST_DIR, "make_trust_material.py"), ENTERPRISE,
            os.path.join(OUTPUT_DIR, "trust_material.h")]
import make_trust_material as trust  # noqa: E402
import stream_peer as peer  # noqa: E402

# The keystore's default symmetric key ("default:0").
KEY = bytes([int(FILL_BYTE, 0)]) * 32
IV = hashlib.sha256(b"remote boot iv").digest()[:16]

BOOT_AT = 0x00200000
PLAIN_AT = 0x00300000
# The loader's image starts at 0x03D00000: a component here would run 100 bytes past the window.
STRADDLING_AT = 0x03D00000 - 100

boot_plain = peer.text(90000, 21)          # more than one 64-KiB load piece
logic_plain = peer.text(5003, 22)          # not a whole number of words
plain_bin = peer.text(6000, 23)
files = {
    "boot.bin": peer.lzma_alone(boot_plain),
    # Decrypted, then decompressed: the decompressor's input is the ENCF file's plain length.
    "logic.bit": peer.encf(peer.lzma_alone_tool(logic_plain), KEY, 1024, IV),
    "plain.bin": plain_bin,
    "tiny.dat": peer.text(100, 24),
}


def component(name, kind, content, address, compression="none", encryption="none", ehash=None):
    return {"name": name, "type": kind, "compression": compression, "encryption": encryption,
            "address": address, "size": len(content), "csize": len(files[name]),
            "phash": peer.hash_text(content),
            "ehash": ehash if ehash is not None else peer.hash_text(files[name])}


def manifest(version, components):
    return json.dumps({"version": version, "enckey": "default:0",
                       "components": components}, indent=1).encode()


SIGNED = manifest("remote-7.2.0", [
    component("boot.bin", "bin", boot_plain, BOOT_AT, compression="lzma"),
    component("logic.bit", "bit", logic_plain, 0, compression="lzma", encryption="aes-cbc"),
    component("plain.bin", "bin", plain_bin, PLAIN_AT),
])
# Unsigned: the file as sent does not match its "ehash", though its content is right.
WRONG_EHASH = manifest("remote-wrong-ehash", [
    component("plain.bin", "bin", plain_bin, PLAIN_AT, ehash=peer.hash_text(b"other")),
])
# Unsigned: a component of a kind the network boot does not load, and one outside the window.
ODD = manifest("remote-odd", [
    component("tiny.dat", "data", files["tiny.dat"], PLAIN_AT),
    component("plain.bin", "bin", plain_bin, STRADDLING_AT),
])

items = {
    "signed_manifest": SIGNED,
    "signed_manifest_sig": trust.F.key.sign(SIGNED, ec.ECDSA(hashes.SHA256())),
    "signer_der": trust.F.der,
    "signer_bundle": trust.good,
    "root_der": trust.R.der,
    "wrong_ehash_manifest": WRONG_EHASH,
    "odd_manifest": ODD,
    "boot_bin_file": files["boot.bin"],
    "boot_bin_plain": boot_plain,
    "logic_bit_file": files["logic.bit"],
    "logic_bit_plain": logic_plain,
    "plain_bin_file": plain_bin,
    "tiny_dat_file": files["tiny.dat"],
}

with open(OUTPUT, "w") as out:
    out.write("// Written by make_remote_material.py at build time. Do not edit.\n#pragma once\n\n")
    out.write("#include <cstdint>\n\nnamespace remote_material {\n\n")
    for item_name, data in items.items():
        out.write(trust.c_array(item_name, data))
    out.write("inline constexpr std::uint32_t boot_at = 0x%08x;\n" % BOOT_AT)
    out.write("inline constexpr std::uint32_t plain_at = 0x%08x;\n" % PLAIN_AT)
    out.write("inline constexpr std::uint32_t straddling_at = 0x%08x;\n" % STRADDLING_AT)
    out.write("\n}  // namespace remote_material\n")
