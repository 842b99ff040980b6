// Throw-away TLS identities generated with OpenSSL.
//
// Key generation and the key's PEM use the EC_KEY functions: the provider
// based equivalents fetch their algorithm implementations on first use, which
// costs milliseconds at every start of the process. The extensions are built
// as structures, not parsed from configuration text.
#define OPENSSL_SUPPRESS_DEPRECATED 1

#include "host/internal/tls.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace host {

namespace {

// Builds a self-signed "localhost" certificate with its EC key in memory, and converts certificate
// bytes between DER, base64 and PEM. generateSelfSignedCert picks curve and digest, fills an X509
// object step by step, calls addExtensions once the public key is set, signs last and then copies
// out DER and PEM. The unique_ptr aliases free the OpenSSL objects on each early return, and
// opensslError turns a failure into text while emptying OpenSSL's error queue. hasPemCertificate
// and derToPem rest on the two base64 functions, which do not use OpenSSL.
template <class T, void (*F)(T*)>
struct Deleter {
  void operator()(T* p) const { F(p); }
};
using PKeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using BnPtr = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using EcKeyPtr = std::unique_ptr<EC_KEY, Deleter<EC_KEY, EC_KEY_free>>;

// Reports the oldest queued error, usually the root cause, and drops the rest so that a later
// failure is not blamed on them. With an empty queue the message is just the given text.
std::string opensslError(const char* what) {
  std::string msg = what;
  unsigned long code = ERR_get_error();
  if (code != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    msg += ": ";
    msg += buf;
  }
  ERR_clear_error();
  return msg;
}

bool bioText(BIO* bio, std::string& out) {
  char* data = nullptr;
  // The pointer leads into the BIO's own buffer, so the text must be copied before the BIO is
  // freed.
  long n = BIO_get_mem_data(bio, &data);
  if (n < 0 || (n > 0 && !data)) return false;
  out.assign(data, static_cast<size_t>(n));
  return true;
}

// Takes ownership of value on success and failure alike, so callers must not free it afterwards. A
// null value yields false, which lets callers pass on a failed allocation unchecked.
template <class T, void (*F)(T*)>
bool addExt(X509* cert, int nid, T* value, bool critical) {
  std::unique_ptr<T, Deleter<T, F>> owned(value);
  // The call stores an encoded copy in the certificate, so freeing the structure afterwards is
  // right. X509V3_ADD_DEFAULT makes it fail if the extension is already present.
  return value && X509_add1_ext_i2d(cert, nid, value, critical ? 1 : 0, X509V3_ADD_DEFAULT) == 1;
}

// CA:TRUE; key usage digitalSignature, keyEncipherment, keyAgreement and
// keyCertSign (both critical); extended key usage serverAuth and clientAuth;
// DNS name "localhost"; subject key identifier: SHA-1 of the public key.
bool addExtensions(X509* cert) {
  BASIC_CONSTRAINTS* bc = BASIC_CONSTRAINTS_new();
  // DER encodes TRUE as 0xff. The path length stays unset, so the certificate states no limit on
  // chain depth.
  if (bc) bc->ca = 0xff;
  if (!addExt<BASIC_CONSTRAINTS, BASIC_CONSTRAINTS_free>(cert, NID_basic_constraints, bc, true)) return false;

  ASN1_BIT_STRING* usage = ASN1_BIT_STRING_new();
  // Bit 0 is the most significant bit of the first byte, so bits 0, 2, 4 and 5 give 0x80 + 0x20 +
  // 0x08 + 0x04 = 0xAC.
  for (int bit : {0, 2, 4, 5})  // digitalSignature, keyEncipherment, keyAgreement, keyCertSign
    if (usage && ASN1_BIT_STRING_set_bit(usage, bit, 1) != 1) {
      ASN1_BIT_STRING_free(usage);
      return false;
    }
  if (!addExt<ASN1_BIT_STRING, ASN1_BIT_STRING_free>(cert, NID_key_usage, usage, true)) return false;

  EXTENDED_KEY_USAGE* eku = sk_ASN1_OBJECT_new_null();
  // OBJ_nid2obj returns the library's static objects for these built-in ids, so freeing the list
  // does not harm them.
  for (int nid : {NID_server_auth, NID_client_auth})
    if (eku && !sk_ASN1_OBJECT_push(eku, OBJ_nid2obj(nid))) {
      EXTENDED_KEY_USAGE_free(eku);
      return false;
    }
  if (!addExt<EXTENDED_KEY_USAGE, EXTENDED_KEY_USAGE_free>(cert, NID_ext_key_usage, eku, false)) return false;

  GENERAL_NAMES* names = GENERAL_NAMES_new();
  GENERAL_NAME* dns = GENERAL_NAME_new();
  ASN1_IA5STRING* host = ASN1_IA5STRING_new();
  // Nothing owns anything else yet, so all three are freed one by one; the free functions accept
  // null.
  if (!names || !dns || !host || ASN1_STRING_set(host, "localhost", -1) != 1) {
    GENERAL_NAMES_free(names);
    GENERAL_NAME_free(dns);
    ASN1_IA5STRING_free(host);
    return false;
  }
  // Ownership moves inwards from here: dns now owns host, and after the push names owns dns. Each
  // failure path therefore frees only the outermost objects, as freeing host again would be a
  // double free.
  GENERAL_NAME_set0_value(dns, GEN_DNS, host);
  if (!sk_GENERAL_NAME_push(names, dns)) {
    GENERAL_NAME_free(dns);
    GENERAL_NAMES_free(names);
    return false;
  }
  if (!addExt<GENERAL_NAMES, GENERAL_NAMES_free>(cert, NID_subject_alt_name, names, false)) return false;

  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLen = 0;
  // Hashes the key already stored in the certificate, so X509_set_pubkey must have run before this
  // function.
  if (X509_pubkey_digest(cert, EVP_sha1(), digest, &digestLen) != 1) return false;
  ASN1_OCTET_STRING* skid = ASN1_OCTET_STRING_new();
  if (skid && ASN1_OCTET_STRING_set(skid, digest, static_cast<int>(digestLen)) != 1) {
    ASN1_OCTET_STRING_free(skid);
    return false;
  }
  return addExt<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free>(cert, NID_subject_key_identifier, skid, false);
}

}  // namespace

// OpenSSL otherwise loads that file during its own one-time implicit initialisation, after which
// this flag has no effect.
void prepareTlsLibrary() { OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr); }

// Use out only when this returns true: certDer is stored before the PEM steps, which can still
// fail.
bool generateSelfSignedCert(KeyCurve curve, CertKey& out, std::string& err) {
  int nid = NID_X9_62_prime256v1;
  const EVP_MD* md = EVP_sha256();
  if (curve == KeyCurve::P384) {
    nid = NID_secp384r1;
    md = EVP_sha384();
  } else if (curve == KeyCurve::P521) {
    nid = NID_secp521r1;
    md = EVP_sha512();
  }

  EcKeyPtr ec(EC_KEY_new_by_curve_name(nid));
  PKeyPtr key(EVP_PKEY_new());
  // EVP_PKEY_set1_EC_KEY takes its own reference, so ec stays valid for writing the key's PEM at
  // the end.
  if (!ec || !key || EC_KEY_generate_key(ec.get()) != 1 || EVP_PKEY_set1_EC_KEY(key.get(), ec.get()) != 1) {
    err = opensslError("generating the TLS key");
    return false;
  }
  X509Ptr cert(X509_new());
  // The version field counts from zero, so 2 means X.509 v3, the version that allows extensions.
  if (!cert || X509_set_version(cert.get(), 2) != 1) {
    err = opensslError("creating the TLS certificate");
    return false;
  }

  // 128-bit random positive serial number.
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) {
    err = opensslError("generating a certificate serial number");
    return false;
  }
  // Clearing the top bit keeps the signed DER integer positive, and setting the lowest bit keeps
  // the first byte from being zero, so the length is always 16 bytes. For example 0x80 becomes
  // 0x00, then 0x01.
  serial[0] &= 0x7f;
  serial[0] |= 0x01;
  BnPtr bn(BN_bin2bn(serial, sizeof serial, nullptr));
  // Writes into the certificate's own serial field, so the returned pointer needs no freeing.
  if (!bn || !BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert.get()))) {
    err = opensslError("setting the certificate serial number");
    return false;
  }

  // 30 years of 365.25 days are 262980 hours, or 946728000 seconds, which still fits a 32-bit
  // long.
  constexpr long kValidity = 262980L * 3600L;  // about 30 years
  // Starting 30 seconds in the past tolerates a peer whose clock runs slightly behind.
  if (!X509_gmtime_adj(X509_getm_notBefore(cert.get()), -30) ||
      !X509_gmtime_adj(X509_getm_notAfter(cert.get()), kValidity)) {
    err = opensslError("setting the certificate validity");
    return false;
  }

  // This is the certificate's internal name, so the entry added below changes the certificate
  // directly. Copying the same name to the issuer makes it self-issued.
  X509_NAME* name = X509_get_subject_name(cert.get());
  if (X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1,
                                 -1, 0) != 1 ||
      X509_set_issuer_name(cert.get(), name) != 1 || X509_set_pubkey(cert.get(), key.get()) != 1) {
    err = opensslError("setting the certificate subject");
    return false;
  }

  if (!addExtensions(cert.get())) {
    err = opensslError("adding certificate extensions");
    return false;
  }

  // Must follow every other change, because the signature covers all the fields and extensions.
  // X509_sign returns the signature's size, hence the test for a positive result instead of 1.
  if (X509_sign(cert.get(), key.get(), md) <= 0) {
    err = opensslError("signing the TLS certificate");
    return false;
  }

  unsigned char* der = nullptr;
  // With a null der, i2d_X509 allocates the buffer itself, and it must be released with
  // OPENSSL_free.
  int derLen = i2d_X509(cert.get(), &der);
  if (derLen <= 0 || !der) {
    err = opensslError("encoding the TLS certificate");
    return false;
  }
  out.certDer.assign(reinterpret_cast<const char*>(der), static_cast<size_t>(derLen));
  OPENSSL_free(der);

  BioPtr certBio(BIO_new(BIO_s_mem()));
  BioPtr keyBio(BIO_new(BIO_s_mem()));
  if (!certBio || !keyBio || PEM_write_bio_X509(certBio.get(), cert.get()) != 1 ||
      PEM_write_bio_ECPrivateKey(keyBio.get(), ec.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1 ||
      !bioText(certBio.get(), out.certPem) || !bioText(keyBio.get(), out.keyPem)) {
    err = opensslError("encoding the TLS identity as PEM");
    return false;
  }
  return true;
}

// Looks only at the first block; text around it is ignored.
bool hasPemCertificate(std::string_view pem, std::string& err) {
  static constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
  static constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
  size_t begin = pem.find(kBegin);
  if (begin == std::string_view::npos) {
    err = "no PEM CERTIFICATE block found";
    return false;
  }
  begin += kBegin.size();
  size_t end = pem.find(kEnd, begin);
  if (end == std::string_view::npos) {
    err = "the PEM CERTIFICATE block has no end line";
    return false;
  }
  std::string body;
  // base64Decode rejects whitespace, so line breaks and indentation are removed first.
  for (char c : pem.substr(begin, end - begin))
    if (c != '\n' && c != '\r' && c != ' ' && c != '\t') body.push_back(c);
  std::string der;
  // A DER certificate is one SEQUENCE of a few hundred bytes at least.
  if (!base64Decode(body, der) || der.size() < 64 || static_cast<unsigned char>(der[0]) != 0x30) {
    err = "the PEM CERTIFICATE block does not hold a DER certificate";
    return false;
  }
  return true;
}

std::string base64NoPad(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Room for the padded length: one byte reserves 4 characters although 2 are written.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  // Without the unsigned char step, a byte such as 0xff could be sign-extended and overwrite its
  // neighbours in the OR.
  auto byte = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    // "Man" gives 0x4D616E, split into 19, 22, 5 and 46, which is "TWFu".
    uint32_t v = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  size_t rest = bytes.size() - i;
  if (rest == 1) {
    // The missing low bits are zero: "M" gives 19 and 16, so "TQ".
    uint32_t v = byte(i) << 16;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
  } else if (rest == 2) {
    uint32_t v = (byte(i) << 16) | (byte(i + 1) << 8);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
  }
  return out;
}

// On failure out may hold the bytes decoded so far. A "=" anywhere but at the end is rejected.
bool base64Decode(std::string_view text, std::string& out) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  out.clear();
  out.reserve(text.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else return false;
    // Old bits fall off the top harmlessly, as at most 12 are pending. For "TQ" the value is 1232
    // with 12 bits, and shifting by 4 yields 77, "M".
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xff));
    }
  }
  // A single leftover symbol cannot encode a whole byte.
  return bits < 6;
}

std::string derToPem(std::string_view der) {
  std::string b64 = base64NoPad(der);
  while (b64.size() % 4 != 0) b64.push_back('=');
  std::string pem = "-----BEGIN CERTIFICATE-----\n";
  // append stops at the end of the string, so 100 characters give lines of 64 and 36.
  for (size_t i = 0; i < b64.size(); i += 64) {
    pem.append(b64, i, 64);
    pem.push_back('\n');
  }
  pem += "-----END CERTIFICATE-----\n";
  return pem;
}

}  // namespace host
