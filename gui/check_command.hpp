#pragma once
// --check: every account checked before trading, the table printed on standard output.
#include <filesystem>
#include <string>
#include <vector>

#include "engine/account_check.hpp"
#include "gui/headless.hpp"

namespace corvantis {

// Returns the check's dependencies for the accounts of `config_path`: the exchange's origins
// as set, the chain settings of the file, `buy_amount` per buy, the real credential creation.
// Raises std::invalid_argument naming a chain setting that is not valid.
CheckDeps real_check_deps(const std::filesystem::path& config_path, double buy_amount);

// Checks every account of config.json with the buy amount of `options` (else the kept one),
// prints the table and returns the exit code of check_exit_codes.hpp.
int run_check(const HeadlessOptions& options);

}  // namespace corvantis
