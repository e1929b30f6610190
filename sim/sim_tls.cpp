/*
 * Creates a short-lived certificate chain in memory. make_tls_identity first makes a self-signed
 * CA, then has make_cert sign a loopback server certificate with the CA's key. The caller receives
 * the server's certificate and key and the CA's PEM text; the CA's key is freed on return, so
 * nothing more can be signed with it.
 */
#include "sim/sim_tls.hpp"

#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace corvantis::sim {
namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("TLS identity: ") + what);
}

KeyPtr make_key() {
  KeyPtr key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  check(key != nullptr, "key generation failed");
  return key;
}

void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The "hash" value is computed from the subject certificate given here, so its public key must
  // be set before that extension is added.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  // X509_add_ext stores a copy, so this one is still ours to free.
  X509_EXTENSION_free(ext);
}

// Without an issuer the certificate names and signs itself, which is how the CA is made.
CertPtr make_cert(EVP_PKEY* key, const std::string& cn, X509* issuer, EVP_PKEY* issuer_key, bool ca) {
  CertPtr cert(X509_new(), X509_free);
  // The field counts from zero: 2 means X.509 version 3, which extensions require.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // With the top bit clear the serial encodes as a positive number without an extra leading zero
  // byte.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  // Starting an hour back accepts clients whose clock is slightly behind.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
  X509* issuer_cert = issuer ? issuer : cert.get();
  if (ca) {
    add_extension(cert.get(), issuer_cert, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.get(), issuer_cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_extension(cert.get(), issuer_cert, NID_basic_constraints, "critical,CA:FALSE");
    // Clients match the host against these names.
    add_extension(cert.get(), issuer_cert, NID_subject_alt_name, "IP:127.0.0.1,IP:::1,DNS:localhost");
    add_extension(cert.get(), issuer_cert, NID_ext_key_usage, "serverAuth");
  }
  add_extension(cert.get(), issuer_cert, NID_subject_key_identifier, "hash");
  // Comes last because the signature covers all the fields and extensions set above.
  check(X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256()) > 0, "signing failed");
  return cert;
}

}  // namespace

TlsIdentity make_tls_identity(const std::string& common_name) {
  KeyPtr ca_key = make_key();
  // A name of its own: two simulated servers' CAs trusted together must not be taken for each other.
  unsigned char tag[6];
  RAND_bytes(tag, sizeof tag);
  std::string ca_name = common_name + " CA ";
  // Two hex digits per byte, high half first: 0xa7 adds "a7", and six bytes add 12 characters.
  for (unsigned char b : tag) ca_name += "0123456789abcdef"[b >> 4], ca_name += "0123456789abcdef"[b & 15];
  CertPtr ca_cert = make_cert(ca_key.get(), ca_name, nullptr, nullptr, true);
  TlsIdentity id;
  id.server_key = make_key();
  id.server_cert = make_cert(id.server_key.get(), "localhost", ca_cert.get(), ca_key.get(), false);
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, ca_cert.get());
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  // `data` points into the BIO's own memory, so the text is copied before the BIO is freed.
  id.ca_pem.assign(data, static_cast<std::size_t>(len));
  BIO_free(bio);
  return id;
}

}  // namespace corvantis::sim
