#!/usr/bin/env python3
"""Writes the trust tests' certificates, policy records and credential bundles as a C++ header.

Everything is built here from the byte formats (X.509 by python3-cryptography, FlatBuffers by
the flatbuffers module's generic builder, LZMA-alone by the lzma module), never by the library
under test. Keys are derived from fixed scalars, so only the ECDSA signatures differ per run.

usage: make_trust_material.py ENTERPRISE_NUMBER OUTPUT_HEADER
"""

import datetime
import hashlib
import sys
from pathlib import Path

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID, ObjectIdentifier

# The record and bundle formats are written by the firmware packer's own module.
sys.path.insert(0, str(Path(__file__).resolve().parents[3] / "tools" / "pack"))
import credentials  # noqa: E402

ENTERPRISE = int(sys.argv[1])
OUTPUT = sys.argv[2]

from credentials import BUNDLE_CERTIFICATE, BUNDLE_POLICY, CRED, NEVER_MS, TRUST  # noqa: E402

JAN_2020_MS = 1577836800000   # 2020-01-01; the library's clock starts on 2020-02-11
JAN_2019_MS = 1546300800000
END_JAN_2020_MS = 1580428800000
CREATED_MS = 1579046400000    # 2020-01-15

NOT_BEFORE = datetime.datetime(2020, 1, 1)
NOT_AFTER = datetime.datetime(9999, 12, 31, 23, 59, 59)


def key(label):
    scalar = int.from_bytes(hashlib.sha256(label.encode()).digest(), "big") % (2**255)
    return ec.derive_private_key(scalar + 1, ec.SECP256R1())


def name(common, dn_qualifier=None):
    attributes = [x509.NameAttribute(NameOID.ORGANIZATION_NAME, "Trust Test"),
                  x509.NameAttribute(NameOID.COMMON_NAME, common)]
    if dn_qualifier is not None:
        attributes.append(x509.NameAttribute(NameOID.DN_QUALIFIER, dn_qualifier))
    return x509.Name(attributes)


class Cert:
    serial = 1

    def __init__(self, label, subject, issuer_name, issuer_key, ca, extension_policy=False):
        self.key = key(label)
        builder = (x509.CertificateBuilder()
                   .subject_name(subject).issuer_name(issuer_name)
                   .public_key(self.key.public_key())
                   .serial_number(Cert.serial)
                   .not_valid_before(NOT_BEFORE).not_valid_after(NOT_AFTER)
                   .add_extension(x509.BasicConstraints(ca=ca, path_length=None), critical=True)
                   .add_extension(x509.KeyUsage(
                       digital_signature=not ca, content_commitment=False, key_encipherment=False,
                       data_encipherment=False, key_agreement=False, key_cert_sign=ca, crl_sign=ca,
                       encipher_only=False, decipher_only=False), critical=True))
        if extension_policy:
            builder = builder.add_extension(
                x509.UnrecognizedExtension(ObjectIdentifier(
                    "1.3.6.1.4.1.%d.5.1" % ENTERPRISE), b"\x05\x00"), critical=True)
        Cert.serial += 1
        self.subject = subject
        self.cert = builder.sign(issuer_key if issuer_key is not None else self.key, hashes.SHA256())
        self.der = self.cert.public_bytes(serialization.Encoding.DER)
        self.fp = hashlib.sha256(self.der).digest()


def root(label, common):
    subject = name(common)
    return Cert(label, subject, subject, None, ca=True)


def issued(label, subject, issuer, ca, extension_policy=False):
    return Cert(label, subject, issuer.subject, issuer.key, ca, extension_policy)


def policy_record(kind, subject, value, signer, signing_key=None, valid_from=JAN_2020_MS,
                  valid_until=NEVER_MS, count=1):
    """A record bound to subject and issued by signer; signing_key forges it."""
    return credentials.policy_record(kind, subject.fp, value, signer.fp, signing_key or signer.key,
                                     valid_from, valid_until, count)


def pem(cert):
    return (BUNDLE_CERTIFICATE, cert.cert.public_bytes(serialization.Encoding.PEM))


def bundle_body(items, created=CREATED_MS, drop_data_of=None):
    entries = []
    for position, item in enumerate(items):
        if isinstance(item, Cert):
            kind, data = BUNDLE_CERTIFICATE, item.der
        elif isinstance(item, tuple):
            kind, data = item
        else:
            kind, data = BUNDLE_POLICY, item
        entries.append((kind, None if position == drop_data_of else data))
    return credentials.bundle_body(entries, created)


def compressed(body, claimed_size=None):
    """Magic, then LZMA-alone: 5 property bytes, the u64 unpacked size, the stream."""
    return credentials.bundle(body, ENTERPRISE, claimed_size)


def bundle(items, **options):
    return compressed(bundle_body(items, **options))


# The test's own root, another root, and a chain root > intermediate > sub-intermediate > signer.
R = root("root", "Trust Test Root")
R2 = root("other root", "Other Root")
I = issued("intermediate", name("Test Intermediate"), R, ca=True)
I2 = issued("sub intermediate", name("Test Sub Intermediate"), I, ca=True)
F = issued("firmware signer", name("Firmware Signer"), I2, ca=False)
# Policy signers: A and B hold trust through records, AX and AY through their extension policy.
A = issued("authority", name("Release Authority"), I, ca=False)
B = issued("delegate", name("Delegate Authority"), I, ca=False)
AX = issued("extension authority", name("Extension Authority", "TOLMAR.FIRMWARE.*"), R, ca=False,
            extension_policy=True)
AY = issued("intermediate extension authority", name("Intermediate Extension Authority", "TOLMAR.FIRMWARE.*"),
            I, ca=False, extension_policy=True)
FE = issued("extension signer", name("Extension Signer", "tolmar.lab.*"), I2, ca=False, extension_policy=True)
N = issued("not a ca", name("Not A CA"), I, ca=False)
FN = issued("under not a ca", name("Signer Under Non CA"), N, ca=False)
W = issued("wrong root signer", name("Wrong Root Signer"), R2, ca=False)
# Two CAs that issue each other and vouch for each other, by extension (LOOP.*, which covers no
# credential) and by record ("*"), and a signer under one.
loop_x_name = name("Loop X", "LOOP.*")
loop_y_name = name("Loop Y", "LOOP.*")
X = Cert("loop x", loop_x_name, loop_y_name, key("loop y"), ca=True, extension_policy=True)
Y = Cert("loop y", loop_y_name, loop_x_name, key("loop x"), ca=True, extension_policy=True)
FL = issued("loop signer", name("Loop Signer"), X, ca=False)

RELEASE = "TOLMAR.FIRMWARE.RELEASE.SYSTEM"
TEST = "TOLMAR.FIRMWARE.TEST.SYSTEM"

trust_a_firmware = policy_record(TRUST, A, "TOLMAR.FIRMWARE.*", R)
trust_a_all = policy_record(TRUST, A, "*", R)
trust_a_test = policy_record(TRUST, A, "TOLMAR.FIRMWARE.TEST.*", R)
trust_a_all_forged = policy_record(TRUST, A, "*", R, signing_key=R2.key)
trust_i_all = policy_record(TRUST, I, "*", R)
trust_i_all_forged = policy_record(TRUST, I, "*", R, signing_key=R2.key)
trust_b_all_by_a = policy_record(TRUST, B, "*", A)
trust_x_by_y = policy_record(TRUST, X, "*", Y)
trust_y_by_x = policy_record(TRUST, Y, "*", X)

release_by_a = policy_record(CRED, F, RELEASE, A)
test_by_a = policy_record(CRED, F, TEST, A)
release_by_a_forged = policy_record(CRED, F, RELEASE, A, signing_key=B.key)
release_by_a_expired = policy_record(CRED, F, RELEASE, A, valid_from=JAN_2019_MS, valid_until=END_JAN_2020_MS)
release_by_ax = policy_record(CRED, F, RELEASE, AX)
release_by_ay = policy_record(CRED, F, RELEASE, AY)
release_by_b = policy_record(CRED, F, RELEASE, B)
release_lower_by_a = policy_record(CRED, F, RELEASE.lower(), A)
release_w_by_a = policy_record(CRED, W, RELEASE, A)
release_fn_by_a = policy_record(CRED, FN, RELEASE, A)
release_fl_by_x = policy_record(CRED, FL, RELEASE, X)

# Twelve layers of four authorities: each holds "*" by a record from every authority of the
# layer below, the bottom layer by none. Walked along every path, that is 4^12 questions.
LATTICE = [[issued("lattice %d %d" % (layer, i), name("Lattice %d.%d" % (layer, i)), I, ca=False)
            for i in range(4)] for layer in range(12)]
lattice_records = [policy_record(TRUST, holder, "*", signer)
                   for upper, lower in zip(LATTICE, LATTICE[1:]) for holder in upper for signer in lower]
lattice_records += [policy_record(CRED, F, RELEASE, signer) for signer in LATTICE[0]]

good = bundle([I, I2, A, trust_a_firmware, release_by_a])
items = {
    "root_der": R.der,
    "other_root_der": R2.der,
    "intermediate_der": I.der,
    "sub_intermediate_der": I2.der,
    "firmware_signer_der": F.der,
    "authority_der": A.der,
    "extension_authority_der": AX.der,
    "extension_signer_der": FE.der,
    "wrong_root_signer_der": W.der,
    "under_not_ca_der": FN.der,
    "loop_x_der": X.der,
    "loop_y_der": Y.der,
    "loop_signer_der": FL.der,
    "release_by_a": release_by_a,
    "release_by_a_expired": release_by_a_expired,
    "trust_a_firmware": trust_a_firmware,
    "good_bundle": good,
    "pem_chain_bundle": bundle([pem(I), pem(I2), A, trust_a_firmware, release_by_a]),
    "extension_bundle": bundle([I, I2, AX, release_by_ax]),
    "extension_without_chain_bundle": bundle([AX, release_by_ax]),
    "intermediate_trust_bundle": bundle([I, I2, AY, trust_i_all, release_by_ay]),
    "forged_intermediate_trust_bundle": bundle([I, I2, AY, trust_i_all_forged, release_by_ay]),
    "narrow_and_forged_wide_bundle": bundle([I, I2, A, trust_a_test, trust_a_all_forged, test_by_a, release_by_a]),
    "forged_cred_bundle": bundle([I, I2, A, trust_a_firmware, release_by_a_forged]),
    "expired_cred_bundle": bundle([I, I2, A, trust_a_firmware, release_by_a_expired]),
    "over_wide_bundle": bundle([I, I2, A, B, trust_a_test, trust_b_all_by_a, release_by_b]),
    "lower_case_bundle": bundle([I, I2, A, trust_a_all, release_lower_by_a]),
    "duplicate_bundle": bundle([I, I2, A, trust_a_firmware, release_by_a, release_by_a, I2]),
    "chain_only_bundle": bundle([I, I2]),
    "wrong_root_bundle": bundle([I, A, trust_a_firmware, release_w_by_a]),
    "not_ca_bundle": bundle([I, N, A, trust_a_firmware, release_fn_by_a]),
    "root_bundle": bundle([I, R2, I2]),
    "loop_bundle": bundle([X, Y, trust_x_by_y, trust_y_by_x, release_fl_by_x]),
    "lattice_bundle": bundle([I, I2, *[c for layer in LATTICE for c in layer], *lattice_records]),
    "truncated_bundle": good[: len(good) // 2],
    "huge_bundle": compressed(bundle_body([I, I2, A, trust_a_firmware, release_by_a]), claimed_size=0xFFFFFFF0),
    "short_bundle": good[:8],
    "wrong_magic_bundle": bytes([good[0] ^ 1]) + good[1:],
    "garbage_body_bundle": compressed(hashlib.sha256(b"not a bundle").digest() * 4),
    "item_without_data_bundle": bundle([I, I2, A, trust_a_firmware, release_by_a], drop_data_of=2),
}


def c_array(name_, data):
    rows = [", ".join("0x%02x" % b for b in data[i:i + 16]) for i in range(0, len(data), 16)]
    return "inline constexpr unsigned char %s[] = {\n    %s};\n" % (name_, ",\n    ".join(rows))


with open(OUTPUT, "w") as out:
    out.write("// Written by make_trust_material.py at build time. Do not edit.\n#pragma once\n\n")
    out.write("namespace trust_material {\n\n")
    for item_name, data in items.items():
        out.write(c_array(item_name, data))
    out.write("\n}  // namespace trust_material\n")
