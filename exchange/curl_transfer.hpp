#pragma once
// The libcurl transfer that the kept connections and the pooled client share. Not for use
// outside exchange/http_client.cpp and exchange/pooled_http_client.cpp.
#include <curl/curl.h>
#include <openssl/x509.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "exchange/http_client.hpp"
#include "exchange/tls_sessions.hpp"

namespace corvantis::curl_detail {

// Initialises libcurl once per process.
void ensure_curl();
// Returns the process's store of trusted CAs (see http_client.cpp); never null.
X509_STORE* trusted_store();
// Sets what every handle shares: the CA store, TLS checks, the user agent, the protocols.
void configure_common(CURL* curl, X509_STORE* cas);
// Lets `curl` resume (and keep) the TLS sessions of `sessions` (none: nothing kept), as long as
// they were verified by `cas`.
void resume_sessions(CURL* curl, TlsSessions* sessions, X509_STORE* cas);
// Performs one transfer; returns the response or raises HttpError (with whether it provably
// sent nothing). The body is capped at `max_body` bytes and the whole at `total_timeout_s`; where
// `abandoned` is given, the transfer ends (HttpError) within about a second of it saying so.
HttpResponse perform(CURL* curl, const std::string& full_url, const HeaderList& headers, const std::string& method,
                     const std::optional<std::string>& body, long connect_timeout_s, long read_timeout_s,
                     long total_timeout_s, std::size_t max_body, const std::function<bool()>* abandoned = nullptr);

}  // namespace corvantis::curl_detail
