#include "exchange/paper_trade_client.hpp"

#include <cmath>

#include "exchange/json_reading.hpp"

namespace corvantis {
namespace {

using json = nlohmann::ordered_json;

const BigInt kUnit("1000000000000000000");
constexpr long long kMicro = 1000000;

// A level's price in millionths of a USDT and its size in base units; nothing for a level that
// cannot be traded.
struct Level {
  long long price_micro = 0;
  BigInt size = 0;
};
std::optional<Level> level_of(const BookLevel& l) {
  if (!std::isfinite(l.price) || !std::isfinite(l.size) || l.price <= 0 || l.price >= 1 || l.size <= 0 || l.size > 1e15)
    return std::nullopt;
  Level out{std::llround(l.price * kMicro), BigInt(std::llround(l.size * kMicro)) * BigInt(1000000000000LL)};
  if (out.price_micro <= 0 || out.size <= 0) return std::nullopt;
  return out;
}

BigInt fee_of(const BigInt& amount, double fee_bps) {
  if (!(fee_bps > 0)) return 0;
  return amount * BigInt(std::llround(fee_bps * 100)) / 1000000;
}

}  // namespace

PaperFill paper_buy(const BookLevels& book, const BigInt& usdt) {
  PaperFill fill;
  BigInt left = usdt;
  for (const BookLevel& given : book.asks) {
    if (left <= 0) break;
    auto level = level_of(given);
    if (!level) continue;
    const BigInt cost = level->size * level->price_micro / kMicro;
    if (cost <= left) {
      fill.shares += level->size;
      fill.usdt += cost;
      left -= cost;
      continue;
    }
    const BigInt take = left * kMicro / level->price_micro;
    const BigInt paid = (take * level->price_micro + kMicro - 1) / kMicro;  // the buyer pays the rounding
    fill.shares += take;
    fill.usdt += paid;
    left -= std::min(left, paid);
    break;
  }
  // Money left over below a thousand base units is rounding dust.
  fill.complete = fill.shares > 0 && left < 1000;
  return fill;
}

PaperFill paper_sell(const BookLevels& book, const BigInt& shares) {
  PaperFill fill;
  BigInt left = shares;
  for (const BookLevel& given : book.bids) {
    if (left <= 0) break;
    auto level = level_of(given);
    if (!level) continue;
    const BigInt take = std::min(left, level->size);
    fill.shares += take;
    fill.usdt += take * level->price_micro / kMicro;
    left -= take;
  }
  fill.complete = fill.shares > 0 && left == 0;
  return fill;
}

std::string base_units_text(const BigInt& base_units) {
  const bool negative = base_units < 0;
  const BigInt v = negative ? BigInt(-base_units) : base_units;
  std::string whole = BigInt(v / kUnit).str();
  std::string frac = BigInt(v % kUnit).str();
  frac = std::string(18 - frac.size(), '0') + frac;
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  return (negative ? "-" : "") + whole + (frac.empty() ? "" : "." + frac);
}

PaperTradeClient::PaperTradeClient(BookReader books, double fee_bps) : books_(std::move(books)), fee_bps_(fee_bps) {}

std::optional<json> PaperTradeClient::place_order(std::uint64_t, const json& payload) {
  auto refused = [](const std::string& why) { return json{{"success", false}, {"errorMsg", why}}; };
  if (!payload.is_object() || !payload.contains("order") || !payload["order"].is_object()) return refused("invalid payload");
  const json& order = payload["order"];
  const std::string side = order.value("side", json("")).is_string() ? order.value("side", std::string()) : "";
  const std::string token = order.value("tokenId", json("")).is_string() ? order.value("tokenId", std::string()) : "";
  const std::string amount_text = order.value("makerAmount", json("")).is_string() ? order.value("makerAmount", std::string()) : "";
  if ((side != "BUY" && side != "SELL") || token.empty() || amount_text.empty() ||
      amount_text.find_first_not_of("0123456789") != std::string::npos || amount_text.size() > 78)
    return refused("invalid order");
  const BigInt amount(amount_text);
  if (amount <= 0) return refused("makerAmount must be positive");
  std::optional<BookLevels> book;
  try {
    book = books_ ? books_(token) : std::nullopt;
  } catch (const std::exception&) {
    book.reset();
  }
  if (!book) return refused("no orderbook could be read for the token");
  Order record{token, side, 0, 0, false};
  if (side == "BUY") {
    const PaperFill fill = paper_buy(*book, amount);
    // The fee of a buy is taken in the shares it gets.
    const BigInt shares = fill.shares - fee_of(fill.shares, fee_bps_);
    record.requested = record.executed = shares;
    record.complete = fill.complete;
    std::lock_guard lock(mutex_);
    spent_ += fill.usdt;
    const std::string id = "paper-" + std::to_string(next_id_++);
    orders_[id] = record;
    return json{{"orderId", id}, {"success", true}};
  }
  const PaperFill fill = paper_sell(*book, amount);
  record.requested = amount;
  record.executed = fill.shares;
  record.complete = fill.complete;
  std::lock_guard lock(mutex_);
  received_ += fill.usdt - fee_of(fill.usdt, fee_bps_);
  const std::string id = "paper-" + std::to_string(next_id_++);
  orders_[id] = record;
  return json{{"orderId", id}, {"success", true}};
}

std::optional<json> PaperTradeClient::get_order(std::uint64_t, const std::string& order_id, const std::string& token_id) {
  std::lock_guard lock(mutex_);
  auto it = orders_.find(order_id);
  if (it == orders_.end() || it->second.token_id != token_id) return std::nullopt;
  const Order& o = it->second;
  json detail = {{"orderId", order_id}, {"tokenId", o.token_id}, {"side", o.side}};
  detail["status"] = o.complete ? "FILLED" : (o.executed > 0 ? "PARTIALLY_FILLED_CANCELED" : "CANCELED");
  detail["origQty"] = base_units_text(o.complete ? o.executed : o.requested);
  detail["executedQty"] = base_units_text(o.executed);
  return detail;
}

BigInt PaperTradeClient::usdt_spent() const {
  std::lock_guard lock(mutex_);
  return spent_;
}

BigInt PaperTradeClient::usdt_received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

}  // namespace corvantis
