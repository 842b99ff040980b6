// Certificates for the plug-in's automatic mutual TLS: a throw-away
// self-signed identity per start, and checks of the host's certificate.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace host {

enum class KeyCurve : uint8_t { P256, P384, P521 };

struct CertKey {
  std::string certPem;
  std::string keyPem;  // "EC PRIVATE KEY" (SEC 1)
  std::string certDer;
};

// Initialises the TLS library without reading the system's OpenSSL
// configuration file: the plug-in's TLS is fully set by the gRPC credentials,
// and the file costs a millisecond at every start. Call before anything else
// uses the library.
void prepareTlsLibrary();

// A self-signed ECDSA certificate for "localhost" (CN and DNS SAN), CA:true,
// usable for server and client authentication, valid from 30 seconds ago for
// about 30 years. Signed with SHA-256 (P-256), SHA-384 or SHA-512 (P-521).
bool generateSelfSignedCert(KeyCurve curve, CertKey& out, std::string& err);

// Cheap structural check that PEM text holds a certificate block (the TLS
// library parses it fully later); sets err when it does not.
bool hasPemCertificate(std::string_view pem, std::string& err);

// Standard base64 alphabet without "=" padding.
std::string base64NoPad(std::string_view bytes);
// Decodes standard base64 with or without padding; false on bad input.
bool base64Decode(std::string_view text, std::string& out);
// Wraps DER certificate bytes as a PEM CERTIFICATE block.
std::string derToPem(std::string_view der);

}  // namespace host
