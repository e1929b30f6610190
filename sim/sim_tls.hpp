#pragma once
// A throwaway certificate authority and a loopback server certificate signed by it.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

namespace corvantis::sim {

struct TlsIdentity {
  std::unique_ptr<X509, decltype(&X509_free)> server_cert{nullptr, X509_free};
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> server_key{nullptr, EVP_PKEY_free};
  std::string ca_pem;  // the CA certificate clients must trust
};

// Returns a fresh CA and a server certificate for 127.0.0.1, ::1 and localhost, valid for a
// day. Raises std::runtime_error when OpenSSL fails.
TlsIdentity make_tls_identity(const std::string& common_name = "Corvantis simulated exchange");

}  // namespace corvantis::sim
