"""A firmware set as the loader boots it from its flash volume (docs/firmware-set.md): the JSON
manifest META/Tolmar.mf, its signer certificate, signature and credential bundle beside it, and
the component files, each stored plain, LZMA-alone compressed and/or in an ENCF file.

The manifest's "ehash" and "csize" describe each file exactly as it is written here, and its
"size" and "phash" the content that the loader puts into memory; nothing else is trusted.
"""

import base64
import hashlib
import hmac
import json
import os
import struct
from dataclasses import dataclass
from pathlib import Path, PurePosixPath
from typing import Optional

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

import credentials

MANIFEST = "META/Tolmar.mf"
CERTIFICATE = "META/Tolmar.crt"
SIGNATURE = "META/Tolmar.sig"
CREDENTIALS = "META/Tolmar.cpol"
SIDE_FILES = (CERTIFICATE, SIGNATURE, CREDENTIALS)

KINDS = ("elf", "bin", "bit", "data", "boot", "pol", "key", "vecc")
COMPRESSIONS = ("none", "lzma")
ENCRYPTIONS = ("none", "aes-cbc")

# The keystore's built-in symmetric key: 32 bytes of one fill byte, a build setting.
DEFAULT_ENCKEY = "default:0"
DEFAULT_KEY_FILL = 0xA5
KEY_SIZE = 32

# ENCF: magic, version 1.1, plain length, block length, IV, then an HMAC-SHA256 tag over those
# 32 bytes; then the AES-256-CBC ciphertext in blocks, each followed by HMAC-SHA256 over its
# ciphertext and its number (from 1). One key serves AES and HMAC alike.
ENCF_MAGIC = b"ENCF"
ENCF_VERSION = (1, 1)
ENCF_HEADER = struct.Struct("<4sHHII16s")
ENCF_MIN_BLOCK = 16
ENCF_MAX_BLOCK = 1048576
AES_BLOCK = 16
DEFAULT_BLOCK_SIZE = 65536

# The manifest's numbers are read as signed 32-bit values.
INT32_LIMIT = 1 << 31


class PackError(Exception):
    """A request that cannot make a bootable set."""


def hash_text(data):
    """The manifest's hash text: the digest's name, "-", the Base64 of the SHA-256."""
    return "SHA256-" + base64.b64encode(hashlib.sha256(data).digest()).decode()


def default_key(fill=DEFAULT_KEY_FILL):
    if not 0 <= fill <= 0xFF:
        raise PackError(f"the key's fill byte must be a byte, not {fill:#x}")
    return bytes([fill]) * KEY_SIZE


def encrypt(plain, key, block_size=DEFAULT_BLOCK_SIZE, iv=None):
    """The ENCF file of plain. The ciphertext is P + 16 with the low four bits cleared long, so
    1 to 16 bytes of padding follow the plaintext; the reader drops them unread. Blocks must
    hold whole AES blocks, or the reader could not take the last one."""
    if len(key) != KEY_SIZE:
        raise PackError(f"an AES-256 key has {KEY_SIZE} bytes, not {len(key)}")
    if not ENCF_MIN_BLOCK <= block_size <= ENCF_MAX_BLOCK or block_size % AES_BLOCK:
        raise PackError(f"block size {block_size} is not a multiple of {AES_BLOCK} "
                        f"from {ENCF_MIN_BLOCK} to {ENCF_MAX_BLOCK}")
    iv = os.urandom(AES_BLOCK) if iv is None else iv
    header = ENCF_HEADER.pack(ENCF_MAGIC, *ENCF_VERSION, len(plain), block_size, iv)
    padded_length = (len(plain) + AES_BLOCK) & ~(AES_BLOCK - 1)
    pad = padded_length - len(plain)
    encryptor = Cipher(algorithms.AES(key), modes.CBC(iv)).encryptor()
    ciphertext = encryptor.update(plain + bytes([pad]) * pad) + encryptor.finalize()

    out = [header, hmac.new(key, header, hashlib.sha256).digest()]
    for number, start in enumerate(range(0, len(ciphertext), block_size), 1):
        block = ciphertext[start:start + block_size]
        out += [block, hmac.new(key, block + struct.pack("<I", number), hashlib.sha256).digest()]
    return b"".join(out)


@dataclass
class Component:
    """One component: its content as loaded into memory and how its file is encoded. `stored`
    replaces the encoded file, for sets that must carry a file of some other making."""
    name: str
    kind: str
    content: bytes
    address: int = 0
    compression: str = "none"
    encryption: str = "none"
    stored: Optional[bytes] = None

    def check(self):
        path = PurePosixPath(self.name)
        if (not self.name or path.is_absolute() or ".." in path.parts or path.parts[0] == "META"
                or self.name.endswith(".vecc")):
            raise PackError(f"'{self.name}' cannot name a component file: it must be a relative path "
                            "outside META/ and not a repair file")
        if self.kind not in KINDS:
            raise PackError(f"'{self.name}': unknown kind '{self.kind}' (one of {', '.join(KINDS)})")
        if self.compression not in COMPRESSIONS:
            raise PackError(f"'{self.name}': unknown compression '{self.compression}'")
        if self.encryption not in ENCRYPTIONS:
            raise PackError(f"'{self.name}': unknown encryption '{self.encryption}'")
        if self.kind == "bin" and not 0 < self.address < INT32_LIMIT:
            raise PackError(f"'{self.name}': a binary needs a load address from 1 to 0x7fffffff, "
                            f"not {self.address:#x}")
        if self.kind != "bin" and self.address:
            raise PackError(f"'{self.name}': only a binary has a load address")
        # The logic is handed whole 32-bit words; a ragged end would send it heap bytes.
        if self.kind == "bit" and len(self.content) % 4:
            raise PackError(f"'{self.name}': a bitstream is whole 32-bit words, not {len(self.content)} bytes")
        if len(self.content) >= INT32_LIMIT:
            raise PackError(f"'{self.name}' is too large for a manifest")

    def encode(self, key, block_size=DEFAULT_BLOCK_SIZE):
        """The component's file: compressed first, so that the loader decrypts and then
        decompresses."""
        if self.stored is not None:
            return self.stored
        data = self.content
        if self.compression == "lzma":
            data = credentials.lzma_alone(data)
        if self.encryption == "aes-cbc":
            if key is None:
                raise PackError(f"'{self.name}' is to be encrypted, but there is no key")
            data = encrypt(data, key, block_size)
        return data

    def entry(self, stored):
        entry = {"name": self.name, "type": self.kind, "size": len(self.content), "csize": len(stored)}
        if self.kind == "bin":
            entry["address"] = self.address
        entry.update(compression=self.compression, encryption=self.encryption,
                     phash=hash_text(self.content), ehash=hash_text(stored))
        return entry


@dataclass
class Signing:
    """Who signs the manifest, and the credentials that its bundle grants to that signer. With
    `grants` None the set carries no bundle; the authority signs the bundle's policies."""
    certificate: object
    key: object
    authority: object
    authority_key: object
    grants: Optional[tuple] = (credentials.FIRMWARE_CREDENTIAL,)
    enterprise: int = credentials.DEFAULT_ENTERPRISE


def manifest(version, components, stored, enckey=None):
    document = {"version": version}
    if enckey is not None:
        document["enckey"] = enckey
    document["components"] = [c.entry(s) for c, s in zip(components, stored)]
    return (json.dumps(document, indent=2) + "\n").encode()


def make_set(version, components, signing=None, key=None, enckey=DEFAULT_ENCKEY,
             block_size=DEFAULT_BLOCK_SIZE):
    """The set's files, path (relative to the volume) to bytes."""
    names = [c.name for c in components]
    if len(set(names)) != len(names):
        raise PackError("two components have the same name")
    for component in components:
        component.check()
    stored = [c.encode(key, block_size) for c in components]
    encrypted = any(c.encryption != "none" for c in components)
    document = manifest(version, components, stored, enckey if encrypted else None)

    files = {c.name: s for c, s in zip(components, stored)}
    files[MANIFEST] = document
    if signing is not None:
        files[CERTIFICATE] = signing.certificate.public_bytes(serialization.Encoding.DER)
        files[SIGNATURE] = credentials.sign(signing.key, document)
        if signing.grants is not None:
            files[CREDENTIALS] = credentials.credential_bundle(
                signing.certificate, signing.grants, signing.authority, signing.authority_key,
                signing.enterprise)
    return files


def write_set(directory, files):
    """Writes the set into a new or empty directory."""
    directory = Path(directory)
    if directory.exists() and any(directory.iterdir()):
        raise PackError(f"{directory} is not empty")
    for name, data in files.items():
        path = directory / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)


def read_set(directory):
    """The files of a set directory, path to bytes; the manifest must be there."""
    directory = Path(directory)
    if not (directory / MANIFEST).is_file():
        raise PackError(f"{directory} holds no {MANIFEST}")
    return {path.relative_to(directory).as_posix(): path.read_bytes()
            for path in sorted(directory.rglob("*")) if path.is_file()}
