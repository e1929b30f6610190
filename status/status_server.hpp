#pragma once
// The status page's HTTP server: one thread of its own, plain HTTP, bounded in connections,
// request size and time.
#include <memory>
#include <string>

#include "status/status_routes.hpp"

namespace corvantis {

struct StatusServerOptions {
  std::string listen = "127.0.0.1";  // a numeric address
  int port = 0;                      // 0: a free port
  // At the bound, a new connection takes the place of the oldest one that waits for a request
  // without having shown the token (then of the oldest idle one); with none, it is closed.
  std::size_t max_connections = 16;
  std::size_t max_header_bytes = 8192;
  std::size_t max_body_bytes = 1024;
  int first_request_seconds = 3;     // a new connection's first request, whole
  int request_seconds = 10;          // to write one answer
  int idle_seconds = 30;             // a kept connection with no request
};

class StatusServer {
 public:
  // Listens and starts serving `routes` (which must outlive the server). Raises
  // std::runtime_error when it cannot listen on the address and port.
  StatusServer(const StatusRoutes& routes, StatusServerOptions options);
  // Stops serving and waits for its thread.
  ~StatusServer();
  StatusServer(const StatusServer&) = delete;
  StatusServer& operator=(const StatusServer&) = delete;

  // Returns the port it listens on.
  int port() const { return port_; }

 private:
  struct Io;
  std::unique_ptr<Io> io_;
  int port_ = 0;
};

}  // namespace corvantis
