#!/usr/bin/env python3
"""Writes the manifest tests' documents, signatures and digests as C++ headers.

The certificates and credential bundles are those of the trust tests: their script runs here
once and writes trust_material.h, and this script signs manifest texts with the same keys, by
python3-cryptography. The hash texts come from hashlib and base64, never from the library.

usage: make_manifest_material.py ENTERPRISE_NUMBER TRUST_SCRIPT_DIR OUTPUT_DIR
"""

import base64
import hashlib
import os
import sys

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec

ENTERPRISE, TRUST_DIR, OUTPUT_DIR = sys.argv[1], sys.argv[2], sys.argv[3]

# The trust script does its work when it is imported: its arguments are handed over through
# sys.argv, and its certificates, keys and bundle builder are then its module's names.
sys.path.insert(0, TRUST_DIR)
sys.argv = [os.path.join(TRUST_DIR, "make_trust_material.py"), ENTERPRISE,
            os.path.join(OUTPUT_DIR, "trust_material.h")]
import make_trust_material as trust  # noqa: E402


def hash_text(data):
    return "SHA256-" + base64.b64encode(hashlib.sha256(data).digest()).decode()


def sign(cert, data):
    return cert.key.sign(data, ec.ECDSA(hashes.SHA256()))


BOOT_IMAGE = b"the flat binary"
LOGIC = b"the bitstream"
MANIFEST = ("""{
  "version": "7.1.0",
  "enckey": "firmware-key",
  "components": [
    {"name": "boot.bin", "type": "bin", "size": %d, "csize": 40, "address": 1048576,
     "compression": "none", "phash": "%s", "ehash": "%s"},
    {"name": "logic.bit", "type": "bit", "size": %d, "encryption": "aes-cbc", "vecc": "on",
     "phash": "%s"}
  ]
}
""" % (len(BOOT_IMAGE), hash_text(BOOT_IMAGE), hash_text(BOOT_IMAGE), len(LOGIC),
       hash_text(LOGIC))).encode()
# Signed and verified, but no manifest: its error comes while the credentials are evaluated.
BROKEN_MANIFEST = b'{"version": "7.1.1", "components": [{"name": "boot.bin"}]}'

HASH_SAMPLES = [b"", b"abc", bytes(range(256)) * 5]

items = {
    "manifest_text": MANIFEST,
    "broken_manifest_text": BROKEN_MANIFEST,
    "firmware_signer_sig": sign(trust.F, MANIFEST),
    "firmware_signer_other_text_sig": sign(trust.F, MANIFEST + b" "),
    "firmware_signer_broken_sig": sign(trust.F, BROKEN_MANIFEST),
    "firmware_signer_pem": trust.F.cert.public_bytes(serialization.Encoding.PEM),
    "wrong_root_signer_sig": sign(trust.W, MANIFEST),
    # Issued by the root itself: its chain holds without a bundle.
    "extension_authority_sig": sign(trust.AX, MANIFEST),
    "test_only_bundle": trust.bundle([trust.I, trust.I2, trust.A, trust.trust_a_firmware,
                                      trust.test_by_a]),
    "hash_sample_0": HASH_SAMPLES[0],
    "hash_sample_1": HASH_SAMPLES[1],
    "hash_sample_2": HASH_SAMPLES[2],
}


def c_string(text):
    return '"' + "".join(c if c.isalnum() or c in "+/=-" else "\\x%02x" % ord(c) for c in text) + '"'


with open(os.path.join(OUTPUT_DIR, "manifest_material.h"), "w") as out:
    out.write("// Written by make_manifest_material.py at build time. Do not edit.\n#pragma once\n\n")
    out.write("namespace manifest_material {\n\n")
    for item_name, data in items.items():
        out.write(trust.c_array(item_name, data) if data else
                  "inline constexpr unsigned char %s[1] = {};\n" % item_name)
    out.write("inline constexpr unsigned hash_sample_0_size = %d;\n" % len(HASH_SAMPLES[0]))
    for index, data in enumerate(HASH_SAMPLES):
        out.write("inline constexpr const char* hash_sample_%d_text = %s;\n" % (index, c_string(hash_text(data))))
    out.write("inline constexpr const char* boot_image_hash = %s;\n" % c_string(hash_text(BOOT_IMAGE)))
    out.write("inline constexpr const char* logic_hash = %s;\n" % c_string(hash_text(LOGIC)))
    out.write("\n}  // namespace manifest_material\n")
