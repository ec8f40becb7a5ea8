#!/usr/bin/env python3
"""Certificates of unusual shapes, made with python3-cryptography and signed by a given CA key.

usage: make_certs.py <ca.crt> <ca.key> <enterprise number> <output folder>
"""
import datetime
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.name import _ASN1Type
from cryptography.x509.oid import NameOID

ca_cert = x509.load_pem_x509_certificate(open(sys.argv[1], "rb").read())
ca_key = serialization.load_pem_private_key(open(sys.argv[2], "rb").read(), None)
policy_oid = x509.ObjectIdentifier(f"1.3.6.1.4.1.{int(sys.argv[3])}.5.1")
out = sys.argv[4]
unknown_oid = x509.ObjectIdentifier("1.3.6.1.4.1.99999.1")
asn1_null = b"\x05\x00"


def name(*pairs):
    # UTF8String throughout: trust patterns hold "*", which a PrintableString cannot.
    return x509.Name([x509.NameAttribute(oid, value, _type=_ASN1Type.UTF8String) for oid, value in pairs])


def day(year):
    return datetime.datetime(year, 1, 1, tzinfo=datetime.timezone.utc)


def make(file, subject, extensions=(), start=2019, end=2030, ca=False, issuer=None, issuer_key=None):
    key = ec.generate_private_key(ec.SECP256R1())
    builder = (x509.CertificateBuilder()
               .subject_name(subject)
               .issuer_name((issuer or ca_cert).subject)
               .public_key(key.public_key())
               .serial_number(x509.random_serial_number())
               .not_valid_before(day(start))
               .not_valid_after(day(end))
               .add_extension(x509.BasicConstraints(ca=ca, path_length=None), critical=True))
    for oid, critical in extensions:
        builder = builder.add_extension(x509.UnrecognizedExtension(oid, asn1_null), critical=critical)
    cert = builder.sign(issuer_key or ca_key, hashes.SHA256())
    open(f"{out}/{file}.pem", "wb").write(cert.public_bytes(serialization.Encoding.PEM))
    return cert, key


holder = name((NameOID.COMMON_NAME, "Policy Holder"), (NameOID.DN_QUALIFIER, "TOLMAR.FIRMWARE.*"))
make("policy_ok", holder, [(policy_oid, True)])
make("policy_not_critical", holder, [(policy_oid, False)])
make("policy_without_dnq", name((NameOID.COMMON_NAME, "No Qualifier")), [(policy_oid, True)])
make("unknown_critical", name((NameOID.COMMON_NAME, "Odd Critical")), [(unknown_oid, True)])
make("unknown_not_critical", name((NameOID.COMMON_NAME, "Odd Harmless")), [(unknown_oid, False)])
make("two_ou", name((NameOID.ORGANIZATION_NAME, "Works"), (NameOID.ORGANIZATIONAL_UNIT_NAME, "first"),
                    (NameOID.ORGANIZATIONAL_UNIT_NAME, "second")))
make("place_only", name((NameOID.COUNTRY_NAME, "DE"), (NameOID.STATE_OR_PROVINCE_NAME, "Bavaria")))
make("expired", name((NameOID.COMMON_NAME, "Long Gone")), start=2000, end=2001)
issuer, issuer_key = make("ca_2020_2025", name((NameOID.COMMON_NAME, "Short CA")), start=2020, end=2025, ca=True)
# Signed by an end-entity certificate's key: a chain through an issuer that is no CA.
leaf, leaf_key = make("not_a_ca", name((NameOID.COMMON_NAME, "Plain Leaf")))
make("under_not_a_ca", name((NameOID.COMMON_NAME, "Below Leaf")), issuer=leaf, issuer_key=leaf_key)
