#pragma once
// What the files of the account check share: the cells of each mark, and the probes of one
// account (the exchange, the chain) that check_account puts together.
#include <optional>
#include <string>
#include <vector>

#include "engine/account_check.hpp"
#include "exchange/chain_rpc.hpp"
#include "exchange/uint256.hpp"

namespace corvantis {

// How far the chain's newest block may be from the clock, and how old the finalized block may
// be, before the node counts as not following the chain.
inline constexpr double kChainClockWarnSeconds = 30;
inline constexpr double kFinalizedStaleSeconds = 120;

// Returns a cell with its mark.
CheckCell ok(std::string summary);
CheckCell warning(std::string summary, std::string advice);
CheckCell failed(std::string summary, std::string advice);
// Returns an outside text as a cell shows it: credentials masked, invisible characters made
// visible, at most 160 code points.
std::string short_text(const std::string& text);
// Returns the account's proxy wallet address; "" when it has none that is an address.
std::string wallet_of(const AccountConfig& account);

// What the route probe found: its cell, and how far the exchange's clock is ahead of ours.
struct RouteFinding {
  CheckCell cell;
  std::optional<double> exchange_ahead_s;
  bool usable = false;  // the exchange answered through the route
};

// Returns what the exchange's answer through the route says of the route and of the clock.
RouteFinding probe_route(const std::optional<ProxyMap>& proxies, const CheckDeps& deps);
// Returns whether the exchange takes the account's credentials (made now when it has none)
// through the route.
CheckCell probe_credentials(const AccountConfig& account, const std::optional<ProxyMap>& proxies, const CheckDeps& deps);

// What the chain showed of one account: its money and the node.
struct ChainFinding {
  CheckCell money, node;
  std::optional<double> latest_block_ahead_s;  // the newest block's time less the clock
};

// Returns what the chain's node says of the account's money and of itself.
ChainFinding probe_chain(const AccountConfig& account, const std::optional<ProxyMap>& proxies, const CheckDeps& deps);

// The money column from the balance, the allowance and the approval (none: not read).
CheckCell money_cell(const BigInt& balance, const BigInt& allowance, std::optional<bool> approved, double buy_amount,
                     const ChainSettings& chain, bool balance_counts);

// Reads the money of `wallet` (balance, allowance, approval); nothing after a failure (told by the sink).
struct MoneyRead {
  BigInt balance = 0, allowance = 0;
  std::optional<bool> approved;
};
std::optional<MoneyRead> read_money(ChainRpc& rpc, const std::string& wallet, const ChainSettings& chain);

}  // namespace corvantis
