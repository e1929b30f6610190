#pragma once
// The texts the run monitor shows, as plain functions.
#include <optional>
#include <string>
#include <vector>

#include "engine/bot_engine.hpp"

namespace corvantis {

// Returns whole seconds as "0:00:07", "23:59:59", "1 day, 1:00:00", "2 days, 0:00:09".
std::string duration_text(long long seconds);

// Returns the seven cells of a market row: title, direction, bid, ask, spread (×100, one
// decimal), the expected loss of one round (the ranking's key, four decimals), ✅/❌.
std::vector<std::string> market_row(const MarketEntry& entry);

// Returns the five cells of a statistics row.
std::vector<std::string> stats_row(const AccountView& view, bool enabled, double now_seconds);
// As above; an account removed from the file shows "(已删除)" and "已删除".
std::vector<std::string> stats_row(const AccountView& view, AccountFlag flag, double now_seconds);
// As above, with the limit that holds it ("已达上限" or "已达目标" in place of the running time)
// and a sixth cell, its holding in shares with four decimals (empty when none).
std::vector<std::string> stats_row(const AccountView& view, AccountFlag flag, double now_seconds, LimitState limit,
                                   const BigInt& held);

// Returns the cell "余额(U)": the wallet's USDT on the chain with two decimals, then the value of
// its shares at the best bids in brackets when there are any ("1234.56 (+12.30)"); "-" when the
// chain was not read.
std::string balance_cell(const std::optional<ChainView>& view);

// Returns the cell "每万U损耗": the measured loss per 10,000 U of volume of `figures` with one
// decimal ("12.3"); "-" for figures not read or without volume.
std::string loss_per_10k_cell(const std::optional<Figures>& figures);
// Returns the cell "每万U损耗 今日/累计": today's and the since-the-start figure ("12.3/9.8").
std::string loss_per_10k_cells(const std::optional<Figures>& today, const std::optional<Figures>& all_time);

// Returns the enabled flag of an account from a status snapshot (missing means enabled).
bool is_enabled(const StatusMap& status, const std::string& eoa_address);

// Returns one log line "[HH:MM:SS] [LEVEL] message" at the local time `now`, with the date
// ("[YYYY-MM-DD HH:MM:SS]") when `dated`.
std::string log_line(const std::string& level, const std::string& message, std::time_t now, bool dated = false);

}  // namespace corvantis
