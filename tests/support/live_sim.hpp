#pragma once
// A simulated exchange over HTTPS on loopback whose CA the process trusts, and real proxy
// programs started on loopback ports.
#include <memory>
#include <string>
#include <vector>

#include "sim/sim_exchange.hpp"
#include "sim/trusted_sim.hpp"
#include "support/temp_dir.hpp"

namespace corvantis::test {

class LiveSim {
 public:
  // `block_ms`: a new block on the simulated chain that often (0: only when a test asks);
  // `chain_clock`: what dates its blocks (none: `clock`).
  explicit LiveSim(sim::SimOptions options = {.markets = 4}, SecondsClock clock = system_seconds, bool trust = true,
                   int block_ms = 0, SecondsClock chain_clock = {})
      : sim_(options, dir_ / "sim-ca.pem", server_options(block_ms), trust, std::move(clock)) {
    if (chain_clock) sim_.exchange().set_chain_clock(std::move(chain_clock));
  }
  sim::SimExchange& exchange() { return sim_.exchange(); }
  std::string origin() const { return sim_.origin(); }
  const std::filesystem::path& ca_file() const { return sim_.ca_file(); }
  nlohmann::ordered_json report() { return sim_.exchange().report(); }

 private:
  static sim::SimServerOptions server_options(int block_ms) {
    sim::SimServerOptions o;
    o.block_ms = block_ms;
    return o;
  }
  TempDir dir_;
  sim::TrustedSim sim_;
};

// Returns a TCP port that was free on 127.0.0.1 a moment ago.
int free_port();

// A program run in the background until the object goes away.
class BackgroundProcess {
 public:
  // Starts `argv` and waits until something listens on 127.0.0.1:`port` (raises after 5 s).
  BackgroundProcess(const std::vector<std::string>& argv, int port);
  ~BackgroundProcess();
  void stop();

 private:
  int pid_ = -1;
};

// Returns true when the program is installed.
bool have_program(const std::string& name);

}  // namespace corvantis::test
