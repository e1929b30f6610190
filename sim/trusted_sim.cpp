/*
 * Ties a simulated exchange to an HTTPS server and publishes its CA file.
 */
#include "sim/trusted_sim.hpp"

#include <cstdlib>

namespace corvantis::sim {

TrustedSim::TrustedSim(SimOptions options, std::filesystem::path ca_file, SimServerOptions server_options, bool trust,
                       SecondsClock clock)
    : ca_file_(std::move(ca_file)), exchange_(std::make_unique<SimExchange>(options, std::move(clock))) {
  server_options.https = true;
  server_options.ca_out = ca_file_.string();
  server_ = std::make_unique<SimServer>(*exchange_, server_options);
  // Set once the server has written the file.
  if (trust) ::setenv("EXCHANGE_CA_BUNDLE", ca_file_.c_str(), 1);
}

// Stops the threads while the exchange they use still exists.
TrustedSim::~TrustedSim() { server_->stop(); }

}  // namespace corvantis::sim
