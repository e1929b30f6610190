#pragma once
// A simulated exchange served over HTTPS on loopback, whose CA certificate is written to a file
// and trusted by this process through EXCHANGE_CA_BUNDLE.
#include <filesystem>
#include <memory>
#include <string>

#include "sim/sim_server.hpp"

namespace corvantis::sim {

class TrustedSim {
 public:
  // Starts the exchange, writes its CA to `ca_file` and, when `trust` holds, names that file in
  // EXCHANGE_CA_BUNDLE. Raises as SimServer does.
  TrustedSim(SimOptions options, std::filesystem::path ca_file, SimServerOptions server_options = {},
             bool trust = true, SecondsClock clock = system_seconds);
  ~TrustedSim();
  SimExchange& exchange() { return *exchange_; }
  std::string origin() const { return server_->origin(); }
  const std::filesystem::path& ca_file() const { return ca_file_; }

 private:
  std::filesystem::path ca_file_;
  std::unique_ptr<SimExchange> exchange_;
  std::unique_ptr<SimServer> server_;
};

}  // namespace corvantis::sim
