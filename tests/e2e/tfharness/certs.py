"""Throw-away certificates shaped like the ones Terraform makes for the
plug-in's automatic mutual TLS: ECDSA P-521, ECDSA-with-SHA512, self-signed
CA, CN/SAN localhost, O HashiCorp, client+server auth, valid -30s..+30 years."""

import datetime
from dataclasses import dataclass

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID


@dataclass
class CertPair:
    cert_pem: bytes
    key_pem: bytes
    cert: x509.Certificate


def make_cert(curve=None, common_name="localhost"):
    key = ec.generate_private_key(curve or ec.SECP521R1())
    now = datetime.datetime.now(datetime.timezone.utc)
    name = x509.Name([
        x509.NameAttribute(NameOID.ORGANIZATION_NAME, "HashiCorp"),
        x509.NameAttribute(NameOID.COMMON_NAME, common_name),
    ])
    cert = (
        x509.CertificateBuilder()
        .subject_name(name)
        .issuer_name(name)
        .public_key(key.public_key())
        .serial_number(x509.random_serial_number() >> 31)  # 128 bits
        .not_valid_before(now - datetime.timedelta(seconds=30))
        .not_valid_after(now + datetime.timedelta(hours=262980))
        .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
        .add_extension(x509.KeyUsage(
            digital_signature=True, content_commitment=False, key_encipherment=True,
            data_encipherment=False, key_agreement=True, key_cert_sign=True, crl_sign=False,
            encipher_only=False, decipher_only=False), critical=True)
        .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.CLIENT_AUTH,
                                              ExtendedKeyUsageOID.SERVER_AUTH]), critical=False)
        .add_extension(x509.SubjectAlternativeName([x509.DNSName("localhost")]), critical=False)
        .sign(key, hashes.SHA512())
    )
    return CertPair(
        cert_pem=cert.public_bytes(serialization.Encoding.PEM),
        key_pem=key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                  serialization.NoEncryption()),
        cert=cert,
    )


def check_server_cert(der):
    """Problems with the server certificate of the handshake line (empty = fine).
    Terraform uses it as the only root and expects the name "localhost"."""
    problems = []
    try:
        cert = x509.load_der_x509_certificate(der)
    except Exception as exc:
        return [f"error parsing server cert: {exc}"], None
    now = datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None)
    if not (cert.not_valid_before <= now <= cert.not_valid_after):
        problems.append(f"server cert not valid now ({cert.not_valid_before} .. {cert.not_valid_after})")
    try:
        san = cert.extensions.get_extension_for_class(x509.SubjectAlternativeName).value
        if "localhost" not in san.get_values_for_type(x509.DNSName):
            problems.append("server cert has no DNS SAN localhost")
    except x509.ExtensionNotFound:
        problems.append("server cert has no subject alternative names (Go ignores the CN)")
    try:
        eku = cert.extensions.get_extension_for_class(x509.ExtendedKeyUsage).value
        if ExtendedKeyUsageOID.SERVER_AUTH not in eku:
            problems.append("server cert extended key usage lacks serverAuth")
    except x509.ExtensionNotFound:
        pass
    return problems, cert
