#pragma once
// The check of every account before money is put through it: its route to the exchange, its
// API credentials, its money on the chain (balance, the USDT allowance and the share approval
// the exchange needs), the chain node and the clock. It changes nothing on the exchange or the
// chain: its requests are reads and one authenticated query of an order that does not exist.
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "config/config_loader.hpp"
#include "exchange/chain_settings.hpp"
#include "exchange/exchange_settings.hpp"
#include "exchange/l2_signer.hpp"

namespace corvantis {

enum class CheckMark { Ok, Warning, Failed };

// One column of one account's row.
struct CheckCell {
  CheckMark mark = CheckMark::Ok;
  std::string summary;  // what was found, shown in the cell
  std::string advice;   // for ⚠️ and ❌: what it means and what to do, one sentence
};

struct AccountCheckRow {
  std::string note, eoa_address, wallet;
  bool enabled = true;
  CheckCell route, credentials, money, node, clock;
  // Returns whether no column failed.
  bool can_trade() const;
};

struct AccountCheckReport {
  std::vector<AccountCheckRow> rows;      // file order
  std::vector<std::string> warnings;      // across accounts: shared proxies, the CA file
};

// What the check reaches outside itself; tests give their own.
struct CheckDeps {
  ExchangeOrigins origins;
  std::optional<ChainSettings> chain;  // none: the chain is not read
  double buy_amount_usdt = 10;
  SecondsClock clock = system_seconds;
  // Makes API credentials for an account that has none, through its proxy.
  std::function<std::optional<nlohmann::ordered_json>(const std::string& private_key, const std::optional<ProxyMap>& proxy)>
      create_api_key;
  std::size_t threads = 8;  // accounts checked at once
};

// Returns the accounts of a reading of config.json in file order, each with its enabled flag
// as the file says it (absent: enabled). Raises nothing: a file that cannot be read gives none.
std::vector<AccountConfig> accounts_to_check(const ConfigDocument& read);

// The column names, in order.
const std::vector<std::string>& check_columns();
// Returns the sign of a mark: "✅", "⚠️" or "❌".
const char* mark_sign(CheckMark mark);

// Returns one row per account (disabled ones marked, not checked beyond their settings) and
// the warnings across accounts. Raises nothing: every failure is in a cell.
AccountCheckReport check_accounts(const std::vector<AccountConfig>& accounts, const CheckDeps& deps);

// Returns one account's row. Raises nothing.
AccountCheckRow check_account(const AccountConfig& account, const CheckDeps& deps);

// Returns why the account must not trade now, from its route and its money on the chain only
// (the route fails; the exchange may not move its USDT or its shares); nothing when it may.
// Raises nothing.
std::optional<std::string> trading_blocker(const AccountConfig& account, const CheckDeps& deps);

// Returns the one line that says EXCHANGE_CA_BUNDLE names a file that is missing or holds no
// certificate; nothing when it is unset or usable. Raises nothing.
std::optional<std::string> ca_bundle_warning();

// Returns the warnings for accounts that share one proxy address (each naming them). Raises nothing.
std::vector<std::string> shared_proxy_warnings(const std::vector<AccountConfig>& accounts);

// Returns the exit code of --check for the report (see check_exit_codes.hpp). Raises nothing.
int check_exit_code(const AccountCheckReport& report);

// Returns the report as text lines for a terminal: a header, one row per account, then each
// ⚠️ and ❌ with its sentence, the warnings, and a last line saying what trading would do.
std::string check_report_text(const AccountCheckReport& report);

}  // namespace corvantis
