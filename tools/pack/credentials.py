"""Policy records, credential bundles and firmware signer certificates, built from their byte
formats (docs/policy-format.md): FlatBuffers through the flatbuffers module's generic builder,
X.509 and ECDSA through python3-cryptography, LZMA-alone through the lzma module.

A policy record's signature covers the exact bytes of its body; a bundle is the 9 content bytes
of the policy-extension OID followed by an LZMA-alone stream that carries its unpacked size.
"""

import datetime
import hashlib
import lzma
import struct
import time

import flatbuffers
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, padding, rsa
from cryptography.x509.oid import NameOID

DEFAULT_ENTERPRISE = 16000

# Policy kinds and bundle item kinds.
TRUST, CRED, GROUP = 0, 2, 3
BUNDLE_CERTIFICATE, BUNDLE_POLICY = 1, 2

# The library's "never" instant, 2201-01-01 in milliseconds since 1970.
NEVER_MS = 7289654400000

FIRMWARE_CREDENTIAL = "TOLMAR.FIRMWARE.RELEASE.SYSTEM"

LZMA_PROPERTIES = 5
LZMA_HEADER = LZMA_PROPERTIES + 8


def policy_oid_content(enterprise=DEFAULT_ENTERPRISE):
    """1.3.6.1.4.1.E.5.1 as DER content, E in two base-128 digits: 9 bytes."""
    if not 128 <= enterprise < 16384:
        raise ValueError(f"enterprise number {enterprise} does not take two base-128 digits")
    return bytes([0x2B, 0x06, 0x01, 0x04, 0x01, 0x80 | (enterprise >> 7), enterprise & 0x7F, 0x05, 0x01])


# The card's decoder holds the whole dictionary (or the unpacked size, when smaller) while a
# component loads: a fixed 1 MiB keeps that memory the same for every component above it, where
# the default of 8 MiB would grow with each one up to 8 MiB.
LZMA_DICTIONARY = 1 << 20


def lzma_alone(data, claimed_size=None):
    """LZMA-alone with the unpacked size in its header. The lzma module writes the size as
    unknown (all ones) and ends the stream with an end marker; a reader that is given the size
    stops there, so the marker does no harm, but an unknown size is refused by the loader."""
    filters = [{"id": lzma.FILTER_LZMA1, "preset": 6, "dict_size": LZMA_DICTIONARY}]
    stream = lzma.compress(data, format=lzma.FORMAT_ALONE, filters=filters)
    size = len(data) if claimed_size is None else claimed_size
    return stream[:LZMA_PROPERTIES] + struct.pack("<Q", size) + stream[LZMA_HEADER:]


def fingerprint(certificate):
    """SHA-256 of the DER form, the identity that policies are bound to."""
    return hashlib.sha256(certificate.public_bytes(serialization.Encoding.DER)).digest()


def sign(key, data):
    """Signature over SHA-256 of data, in the form that the loader's PK verification takes."""
    if isinstance(key, ec.EllipticCurvePrivateKey):
        return key.sign(data, ec.ECDSA(hashes.SHA256()))
    if isinstance(key, rsa.RSAPrivateKey):
        return key.sign(data, padding.PKCS1v15(), hashes.SHA256())
    raise ValueError(f"cannot sign with a {type(key).__name__}")


def policy_record(kind, subject_fp, value, signer_fp, signing_key, valid_from=0, valid_until=NEVER_MS,
                  count=1):
    """PolicyRecord{body, signer, signature} around a PolicyBody{type, subject, value,
    valid_from, valid_until, count}."""
    body_builder = flatbuffers.Builder(256)
    subject_vector = body_builder.CreateByteVector(subject_fp)
    value_string = body_builder.CreateString(value)
    body_builder.StartObject(6)
    body_builder.PrependInt8Slot(0, kind, 0)
    body_builder.PrependUOffsetTRelativeSlot(1, subject_vector, 0)
    body_builder.PrependUOffsetTRelativeSlot(2, value_string, 0)
    body_builder.PrependUint64Slot(3, valid_from, 0)
    body_builder.PrependUint64Slot(4, valid_until, 0)
    body_builder.PrependInt32Slot(5, count, 0)
    body_builder.Finish(body_builder.EndObject())
    body = bytes(body_builder.Output())

    record_builder = flatbuffers.Builder(512)
    body_vector = record_builder.CreateByteVector(body)
    signer_vector = record_builder.CreateByteVector(signer_fp)
    signature_vector = record_builder.CreateByteVector(sign(signing_key, body))
    record_builder.StartObject(3)
    record_builder.PrependUOffsetTRelativeSlot(0, body_vector, 0)
    record_builder.PrependUOffsetTRelativeSlot(1, signer_vector, 0)
    record_builder.PrependUOffsetTRelativeSlot(2, signature_vector, 0)
    record_builder.Finish(record_builder.EndObject())
    return bytes(record_builder.Output())


def bundle_body(items, created):
    """CredentialBundle{created, items}; each item is (kind, data), data None leaving the
    item's data out."""
    builder = flatbuffers.Builder(4096)
    offsets = []
    for kind, data in items:
        data_vector = None if data is None else builder.CreateByteVector(data)
        builder.StartObject(2)
        builder.PrependInt8Slot(0, kind, 0)
        if data_vector is not None:
            builder.PrependUOffsetTRelativeSlot(1, data_vector, 0)
        offsets.append(builder.EndObject())
    builder.StartVector(4, len(offsets), 4)
    for offset in reversed(offsets):
        builder.PrependUOffsetTRelative(offset)
    items_vector = builder.EndVector()
    builder.StartObject(2)
    builder.PrependUint64Slot(0, created, 0)
    builder.PrependUOffsetTRelativeSlot(1, items_vector, 0)
    builder.Finish(builder.EndObject())
    return bytes(builder.Output())


def bundle(body, enterprise=DEFAULT_ENTERPRISE, claimed_size=None):
    """The compressed form of a bundle body, as a ".cpol" file holds it."""
    return policy_oid_content(enterprise) + lzma_alone(body, claimed_size)


def credential_bundle(holder, credentials, authority, authority_key, enterprise=DEFAULT_ENTERPRISE,
                      created=None):
    """A bundle granting each credential name to the holder certificate, each policy signed by
    the authority (a root, which may issue every policy), valid always."""
    records = [(BUNDLE_POLICY, policy_record(CRED, fingerprint(holder), name, fingerprint(authority), authority_key))
               for name in credentials]
    created = int(time.time() * 1000) if created is None else created
    return bundle(bundle_body(records, created), enterprise)


def load_certificate(data):
    """A certificate from PEM or DER bytes."""
    if data.lstrip().startswith(b"-----BEGIN"):
        return x509.load_pem_x509_certificate(data)
    return x509.load_der_x509_certificate(data)


def load_private_key(data):
    """An unencrypted private key from PEM or DER bytes."""
    if data.lstrip().startswith(b"-----BEGIN"):
        return serialization.load_pem_private_key(data, None)
    return serialization.load_der_private_key(data, None)


def issue_signer(issuer, issuer_key, common_name="Firmware Signer"):
    """A fresh P-256 end-entity certificate under the issuer, valid as long as the issuer is,
    and its key."""
    key = ec.generate_private_key(ec.SECP256R1())
    subject = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, common_name)])
    certificate = (x509.CertificateBuilder()
                   .subject_name(subject)
                   .issuer_name(issuer.subject)
                   .public_key(key.public_key())
                   .serial_number(x509.random_serial_number())
                   .not_valid_before(_utc(issuer, "not_valid_before"))
                   .not_valid_after(_utc(issuer, "not_valid_after"))
                   .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
                   .add_extension(x509.KeyUsage(
                       digital_signature=True, content_commitment=False, key_encipherment=False,
                       data_encipherment=False, key_agreement=False, key_cert_sign=False,
                       crl_sign=False, encipher_only=False, decipher_only=False), critical=True)
                   .add_extension(x509.SubjectKeyIdentifier.from_public_key(key.public_key()),
                                  critical=False)
                   .add_extension(x509.AuthorityKeyIdentifier.from_issuer_public_key(issuer_key.public_key()),
                                  critical=False)
                   .sign(issuer_key, hashes.SHA256()))
    return certificate, key


def issue_root(common_name):
    """A self-signed P-256 CA and its key (another authority than the card's, for instance)."""
    key = ec.generate_private_key(ec.SECP256R1())
    name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, common_name)])
    start = datetime.datetime(2020, 1, 1, tzinfo=datetime.timezone.utc)
    certificate = (x509.CertificateBuilder()
                   .subject_name(name).issuer_name(name)
                   .public_key(key.public_key())
                   .serial_number(x509.random_serial_number())
                   .not_valid_before(start)
                   .not_valid_after(start.replace(year=2050))
                   .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
                   .add_extension(x509.KeyUsage(
                       digital_signature=False, content_commitment=False, key_encipherment=False,
                       data_encipherment=False, key_agreement=False, key_cert_sign=True,
                       crl_sign=True, encipher_only=False, decipher_only=False), critical=True)
                   .sign(key, hashes.SHA256()))
    return certificate, key


def _utc(certificate, field):
    # cryptography 42 added the time-zone-aware forms; older releases give naive UTC times.
    aware = getattr(certificate, field + "_utc", None)
    return aware if aware is not None else getattr(certificate, field).replace(tzinfo=datetime.timezone.utc)
