#pragma once
// Demo mode: with no exchange configured, a simulated exchange runs inside the process on a
// loopback address and both origins point at it, with demo accounts of their own.
#include <filesystem>
#include <memory>
#include <string>

namespace corvantis {

namespace sim {
class TrustedSim;
}  // namespace sim

class DemoExchange {
 public:
  // Starts the simulated exchange, trusts its CA, points both origins at it, and uses the
  // configuration folder `config_dir` (created, with `accounts` demo accounts when it has none).
  // Raises std::runtime_error when the exchange cannot start.
  explicit DemoExchange(const std::filesystem::path& config_dir, int accounts = 3);
  ~DemoExchange();
  std::string origin() const;

 private:
  std::unique_ptr<sim::TrustedSim> sim_;
};

// Returns $XDG_CONFIG_HOME/corvantis/demo (or ~/.config/corvantis/demo).
std::filesystem::path default_demo_dir();

// Writes `count` demo accounts (演示账户一, 演示账户二, …) with fresh sealed keys when the file at
// `config_path` has none.
void ensure_demo_accounts(const std::filesystem::path& config_path, int count = 3);

}  // namespace corvantis
