#pragma once
// Paper trading (模拟盘): the live exchange's markets and books, every account, worker, floor,
// limit and rest as in live trading, each order filled against the book read when it is placed,
// and nothing sent that could trade: no credential request, no order, no chain read. Its journal
// and figures live in a folder of their own beside config.json, never in the live journal.
#include <filesystem>

#include "engine/bot_engine.hpp"

namespace corvantis {

// The word every view shows while paper trading runs.
inline constexpr const char* kPaperLabel = "模拟盘";

// Returns the folder of paper trading's journal: "paper" beside `config_path`. Raises nothing.
std::filesystem::path paper_dir_for(const std::filesystem::path& config_path);

// Returns the fee rate of paper fills in hundredths of a percent: FEE_RATE_BPS, else the
// top-level key fee_rate_bps of config.json, else 0. Raises std::invalid_argument for a value
// that is not a number from 0 to 1000.
double paper_fee_bps(const std::filesystem::path& config_path);

// Returns `deps` made to paper-trade: paper clients on the books of `deps.market` (default:
// the shared market-data client), credentials made locally, the chain not read, the journal in
// paper_dir_for(config). Raises as paper_fee_bps.
EngineDeps paper_engine_deps(EngineDeps deps = {});

}  // namespace corvantis
