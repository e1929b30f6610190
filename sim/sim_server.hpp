#pragma once
// The simulated exchange served over HTTPS (or plain HTTP) on a loopback address.
#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "sim/sim_exchange.hpp"

namespace corvantis::sim {

struct SimServerOptions {
  bool https = true;
  std::string host = "127.0.0.1";  // loopback only
  int port = 0;                    // 0: any free port
  std::string ca_out;              // where to write the CA certificate (PEM), if set
  bool log_requests = false;       // one line per request on standard output
  int tick_ms = 0;                 // random walk of the books every tick_ms (0: never)
  int block_ms = 0;                // a new block every block_ms without moving the books (0: never)
  int threads = 2;                 // threads that answer requests (1 to 64); waiting connections hold none
};

class SimServer {
 public:
  // Starts serving `exchange` and returns once the port is bound.
  // Raises std::invalid_argument for a host that is not loopback, std::runtime_error when
  // the port cannot be bound or the CA file cannot be written.
  SimServer(SimExchange& exchange, SimServerOptions options = {});
  ~SimServer();
  SimServer(const SimServer&) = delete;
  SimServer& operator=(const SimServer&) = delete;

  // Returns "https://127.0.0.1:{port}" (or "http://...").
  std::string origin() const;
  int port() const { return port_; }
  // Returns the PEM text of the CA that signed the server certificate ("" over plain HTTP).
  const std::string& ca_pem() const { return ca_pem_; }
  // Stops serving and joins the threads. Safe to call twice.
  void stop();

 private:
  struct Io;
  // Accepts the next connection, and so on until the server stops.
  void accept();

  SimExchange& exchange_;
  SimServerOptions options_;
  std::unique_ptr<Io> io_;
  std::string ca_pem_;
  int port_ = 0;
  std::thread ticker_;
  std::atomic<bool> stopping_{false};
};

// Returns true for 127.0.0.0/8, ::1 and "localhost".
bool is_loopback_host(const std::string& host);

}  // namespace corvantis::sim
