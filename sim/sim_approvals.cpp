// What the simulated chain says the exchange contract may move of a wallet: the USDT allowance
// (ERC-20 allowance) and the outcome-token operator approval (ERC-1155 isApprovedForAll), both
// from the admin knobs; and the Date header of every answer, by the exchange's clock.
#include <algorithm>
#include <cctype>
#include <ctime>

#include "exchange/exchange_constants.hpp"
#include "exchange/text_util.hpp"
#include "sim/abi_word.hpp"
#include "sim/sim_exchange.hpp"

namespace corvantis::sim {
namespace {

std::string lower(const std::string& s) { return corvantis::lower(s); }
std::string word(const BigInt& value) { return abi_word(value); }

std::string http_date(double seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char text[40];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
  return text;
}

}  // namespace

SimResponse SimExchange::handle(const SimRequest& request) {
  SimResponse response = answer(request);
  double offset = 0;
  {
    std::lock_guard lock(mutex_);
    offset = faults_.clock_offset_s;
  }
  response.headers.emplace_back("Date", http_date(clock_() + offset));
  return response;
}

std::optional<std::string> SimExchange::approval_call_locked(const std::string& to, const std::string& data) {
  // Two address words after the selector: the owner and the one it lets move its money.
  if (data.size() != 2 + 8 + 128) return std::nullopt;
  const std::string owner = "0x" + data.substr(10 + 24, 40);
  const std::string other = "0x" + data.substr(10 + 64 + 24, 40);
  const bool exchange = other == lower(CTF_EXCHANGE_ADDRESS);
  if (to == lower(options_.usdt_contract) && data.starts_with("0xdd62ed3e")) {
    if (!exchange) return word(0);
    auto set = faults_.usdt_allowance.find(owner);
    if (set == faults_.usdt_allowance.end()) return "0x" + std::string(64, 'f');
    return word(BigInt(set->second));
  }
  if (!options_.outcome_token_contract.empty() && to == lower(options_.outcome_token_contract) &&
      data.starts_with("0xe985e9c5")) {
    auto set = faults_.share_approval.find(owner);
    return word(exchange && (set == faults_.share_approval.end() || set->second) ? 1 : 0);
  }
  return std::nullopt;
}

}  // namespace corvantis::sim
