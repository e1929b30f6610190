#pragma once
// Where the chain is read: CHAIN_RPC_URL, USDT_CONTRACT, OUTCOME_TOKEN_CONTRACT,
// CHAIN_RPC_URL_2 and EXCHANGE_CONTRACT from the environment, else the top-level keys
// chain_rpc_url, usdt_contract, outcome_token_contract, chain_rpc_url_2 and exchange_contract
// of config.json; CHAIN_CONFIRMATIONS and
// CHAIN_SETTLEMENT_WINDOW_S, else chain_confirmations and chain_settlement_window_s (numbers).
// Reading the chain is off without an RPC URL; with a second one, a holding moves on the
// chain's word only where both nodes agree.
#include <filesystem>
#include <optional>
#include <string>

#include "exchange/exchange_constants.hpp"

namespace corvantis {

// BNB Smart Chain's USDT token (18 decimals, as the order amounts).
inline constexpr const char* kBscUsdtContract = "0x55d398326f99059fF775485246999027B3197955";
inline constexpr std::uint64_t kBscChainId = 56;

struct ChainSettings {
  std::string rpc_url;                // https://, or http:// on a loopback host
  std::string usdt_contract;          // EIP-55
  std::string outcome_token_contract; // EIP-55; "" when holdings are not checked
  std::string rpc_url_2;              // a second node that must agree before a holding moves; "" for none
  // Blocks below the latest that count as final where the node has no "finalized" tag.
  std::uint64_t confirmations = 15;
  // An unanswered order with no settlement this long after it was sent (by the finalized
  // block's time) executed nothing.
  double settlement_window_s = 120;
  // The exchange contract whose fill events (OrderFilled) are read, EIP-55; "" reads none.
  std::string exchange_contract = CTF_EXCHANGE_ADDRESS;
};

// Returns the URL when it is an https:// URL (a path allowed) or an http:// URL on a loopback
// host, without user or password; nothing otherwise.
std::optional<std::string> valid_rpc_url(const std::string& url);

// Returns the scheme and host of an RPC URL, for log lines (its path may hold an API key).
std::string rpc_url_shown(const std::string& url);
// Returns what is wrong with an RPC URL that valid_rpc_url refuses ("" when it is taken): no
// https scheme, blanks, a user and password before the host, plain http off loopback, no host.
std::string rpc_url_fault(const std::string& url);

// Returns the chain settings from the environment or the file at `config_path`, or nothing
// when no RPC URL is set. Raises std::invalid_argument naming a setting that is not valid.
std::optional<ChainSettings> configured_chain(const std::filesystem::path& config_path);

}  // namespace corvantis
