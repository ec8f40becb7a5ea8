#!/usr/bin/python3
"""A second, independent reader and writer of keystore files, and the test certificates.

  kdb_peer.py read FILE SECRET LABEL           verify every tag, print the header and the items
  kdb_peer.py write FILE SECRET LABEL ITEMS    write ITEMS (lines "<type> <name> <hex data>")
  kdb_peer.py pki DIR ROOT_CRT ROOT_KEY        write the test certificates and keys (DER) to DIR

Keys: enc = HMAC-SHA256(secret, label), mac = HMAC-SHA256(secret, enc); SECRET "zero" names the
zero keys and "raw:<enc hex>:<mac hex>" gives the keys themselves. Each tag is
HMAC-SHA256(mac, block || offset as u32 little-endian); item header tags keep 8 bytes.
"""
import datetime
import hashlib
import hmac
import os
import struct
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, padding, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.x509.oid import NameOID

FORMAT_TEXT = b"QORV:AES_256_CBC:SHA256"
ITEMS_START = 96


def keys(secret, label):
    if secret == "zero":
        return bytes(32), bytes(32)
    if secret.startswith("raw:"):
        enc_hex, mac_hex = secret[4:].split(":")
        return bytes.fromhex(enc_hex), bytes.fromhex(mac_hex)
    enc = hmac.new(secret.encode(), label.encode(), hashlib.sha256).digest()
    return enc, hmac.new(secret.encode(), enc, hashlib.sha256).digest()


def tag(mac, block, offset):
    return hmac.new(mac, block + struct.pack("<I", offset), hashlib.sha256).digest()


def enc(key, plain):
    iv = os.urandom(16)
    padder = padding.PKCS7(128).padder()
    padded = padder.update(plain) + padder.finalize()
    encryptor = Cipher(algorithms.AES(key), modes.CBC(iv)).encryptor()
    return iv + encryptor.update(padded) + encryptor.finalize()


def dec(key, block):
    decryptor = Cipher(algorithms.AES(key), modes.CBC(block[:16])).decryptor()
    padded = decryptor.update(block[16:]) + decryptor.finalize()
    unpadder = padding.PKCS7(128).unpadder()
    return unpadder.update(padded) + unpadder.finalize()


def fail(message):
    print("error " + message)
    sys.exit(1)


def read(path, secret, label):
    enc_key, mac_key = keys(secret, label)
    data = open(path, "rb").read()
    if len(data) < ITEMS_START:
        fail("short file")
    if not hmac.compare_digest(tag(mac_key, data[:64], 0), data[64:96]):
        fail("header tag")
    header = dec(enc_key, data[:64])
    if len(header) != 36:
        fail("header length %d" % len(header))
    text = header[:24]
    version, count, total = struct.unpack("<III", header[24:36])
    if text != FORMAT_TEXT + b"\0":
        fail("format text %r" % text)
    print("header %d %d %d" % (version, count, total))
    offset = 0
    while ITEMS_START + offset < len(data):
        at = ITEMS_START + offset
        block, short_tag = data[at:at + 48], data[at + 48:at + 56]
        if len(block) != 48 or short_tag != tag(mac_key, block, offset)[:8]:
            fail("item header tag at %d" % offset)
        ih = dec(enc_key, block)
        if len(ih) != 16:
            fail("item header length at %d" % offset)
        kind, name_length, data_length, nd_length, stored = struct.unpack("<HHIII", ih)
        if nd_length != name_length + data_length or stored != 16 + nd_length // 16 * 16 + 16:
            fail("item header fields at %d" % offset)
        body = data[at + 56:at + 56 + stored]
        body_tag = data[at + 56 + stored:at + 56 + stored + 32]
        if len(body) != stored or body_tag != tag(mac_key, body, offset + 56):
            fail("item data tag at %d" % offset)
        plain = dec(enc_key, body)
        if len(plain) != nd_length:
            fail("item data length at %d" % offset)
        name, item = plain[:name_length], plain[name_length:]
        print("item %d %d %s %s" % (offset, kind, name.decode(), item.hex() or "-"))
        offset += 56 + stored + 32
    if ITEMS_START + offset != len(data):
        fail("trailing bytes")


def write(path, secret, label, items_path):
    enc_key, mac_key = keys(secret, label)
    records = b""
    count = 0
    for line in open(items_path):
        if not line.strip():
            continue
        kind, name, hexdata = line.split()
        name = name.encode()
        item = b"" if hexdata == "-" else bytes.fromhex(hexdata)
        offset = len(records)
        plain = name + item
        stored = 16 + len(plain) // 16 * 16 + 16
        ih = enc(enc_key, struct.pack("<HHIII", int(kind), len(name), len(item), len(plain), stored))
        body = enc(enc_key, plain)
        records += ih + tag(mac_key, ih, offset)[:8] + body + tag(mac_key, body, offset + 56)
        count += 1
    header = enc(enc_key, FORMAT_TEXT + b"\0" + struct.pack("<III", 3, count, len(records)))
    with open(path, "wb") as out:
        out.write(header + tag(mac_key, header, 0) + records)


def pki(directory, root_crt, root_key):
    root = x509.load_pem_x509_certificate(open(root_crt, "rb").read())
    root_private = serialization.load_pem_private_key(open(root_key, "rb").read(), None)
    start = datetime.datetime(2024, 1, 1)
    end = datetime.datetime(2034, 1, 1)

    def name(cn):
        return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, cn)])

    def issue(subject, key, issuer, issuer_key, ca, serial):
        builder = (x509.CertificateBuilder().subject_name(name(subject)).issuer_name(name(issuer))
                   .public_key(key.public_key()).serial_number(serial)
                   .not_valid_before(start).not_valid_after(end)
                   .add_extension(x509.BasicConstraints(ca=ca, path_length=None), critical=True))
        return builder.sign(issuer_key, hashes.SHA256())

    def save(file_name, der):
        open(os.path.join(directory, file_name), "wb").write(der)

    def der(cert):
        return cert.public_bytes(serialization.Encoding.DER)

    root_cn = root.subject.get_attributes_for_oid(NameOID.COMMON_NAME)[0].value
    inter_key, leaf_key, other_key, a_key, b_key = (ec.generate_private_key(ec.SECP256R1()) for _ in range(5))
    save("inter.der", der(issue("Test Intermediate", inter_key, root_cn, root_private, True, 11)))
    save("leaf.der", der(issue("Test Leaf", leaf_key, "Test Intermediate", inter_key, False, 12)))
    save("leaf.key.der", leaf_key.private_bytes(serialization.Encoding.DER, serialization.PrivateFormat.PKCS8,
                                                serialization.NoEncryption()))
    save("other_root.der", der(issue("Other Root", other_key, "Other Root", other_key, True, 13)))
    # Two CAs that issued each other, and neither is self-signed.
    save("loop_a.der", der(issue("Loop A", a_key, "Loop B", b_key, True, 14)))
    save("loop_b.der", der(issue("Loop B", b_key, "Loop A", a_key, True, 15)))
    save("loop_leaf.der", der(issue("Loop Leaf", leaf_key, "Loop A", a_key, False, 16)))


if __name__ == "__main__":
    command = sys.argv[1]
    if command == "read":
        read(*sys.argv[2:5])
    elif command == "write":
        write(*sys.argv[2:6])
    elif command == "pki":
        pki(*sys.argv[2:5])
    else:
        fail("unknown command " + command)
