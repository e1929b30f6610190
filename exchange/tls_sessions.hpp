#pragma once
// TLS sessions kept for one account's short-lived connections: a new connection to a host that
// this account reached before resumes its session instead of a full handshake (about a third
// less CPU per connection). Never shared between accounts: a session resumed through another
// account's proxy would tie the two together.
#include <memory>

namespace corvantis {

class TlsSessions {
 public:
  // Keeps nothing yet. Raises std::runtime_error when libcurl cannot make the store.
  TlsSessions();
  ~TlsSessions();
  TlsSessions(const TlsSessions&) = delete;
  TlsSessions& operator=(const TlsSessions&) = delete;

  struct Impl;
  // For the connections of exchange/http_client.cpp.
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvantis
