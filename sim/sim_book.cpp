/*
 * Converts between decimal text and integer amounts, and matches orders against a book without
 * floating point. A match starts at the front of the opposite side, removes the levels it empties
 * and shrinks the last one in place, so the sides must be sorted best first and the caller's book
 * changes. The Fill tells the caller what was executed and whether the order is done. Nothing here
 * locks, so callers must keep other threads off a book during a match.
 */
#include "sim/sim_book.hpp"

#include <algorithm>
#include <stdexcept>

namespace corvantis::sim {

std::string units_text(const BigInt& base_units) {
  BigInt whole = base_units / kWei;
  BigInt frac = base_units % kWei;
  std::string text = whole.str();
  if (frac != 0) {
    std::string digits = frac.str();
    // Restores the leading zeros the number lost: 5 × 10^16 prints as 17 digits and needs one zero
    // to read ".05" and not ".5".
    digits.insert(0, 18 - digits.size(), '0');
    while (digits.back() == '0') digits.pop_back();
    text += "." + digits;
  }
  return text;
}

std::string price_text(std::int64_t price_milli) {
  std::string digits = std::to_string(price_milli % 1000);
  // Pads to three digits before zeros are trimmed: 1050 gives "050", then "05", so "1.05". For
  // 1000 nothing remains and the point is left out.
  digits.insert(0, 3 - digits.size(), '0');
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  std::string text = std::to_string(price_milli / 1000);
  return digits.empty() ? text : text + "." + digits;
}

namespace {

// Splits "12.5" into whole and fraction digits, the fraction padded or cut to `digits`.
std::pair<std::string, std::string> split_decimal(const std::string& text, std::size_t digits) {
  std::size_t dot = text.find('.');
  std::string whole = text.substr(0, dot), frac = dot == std::string::npos ? "" : text.substr(dot + 1);
  if (whole.empty()) whole = "0";
  // Makes the fraction a fixed-width integer: for three digits "5" becomes "500" and "12345"
  // becomes "123".
  frac.resize(digits, '0');
  for (char c : whole + frac)
    if (c < '0' || c > '9') throw std::invalid_argument("not a decimal: " + text);
  return {whole, frac};
}

}  // namespace

BigInt parse_units(const std::string& text) {
  auto [whole, frac] = split_decimal(text, 18);
  // Decimal on purpose: a fraction with leading zeros must not read as octal.
  return parse_decimal_integer(whole) * kWei + parse_decimal_integer(frac);
}

std::int64_t parse_price_milli(const std::string& text) {
  auto [whole, frac] = split_decimal(text, 3);
  return std::stoll(whole) * 1000 + std::stoll(frac);
}

nlohmann::ordered_json Book::to_wire() const {
  auto side = [](const std::vector<Level>& levels) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (auto it = levels.rbegin(); it != levels.rend(); ++it)
      out.push_back({{"price", price_text(it->price_milli)}, {"size", units_text(it->size)}});
    return out;
  };
  nlohmann::ordered_json wire = nlohmann::ordered_json::object();
  wire["bids"] = side(bids);
  wire["asks"] = side(asks);
  return wire;
}

Fill match_buy(Book& book, const BigInt& usdt) {
  Fill fill;
  BigInt left = usdt;
  // A first estimate, as if the best ask could serve the whole order: 10 USDT at 0.5 asks for 20
  // shares. It stands if the order stays incomplete.
  if (!book.asks.empty()) fill.requested_shares = usdt * 1000 / book.asks.front().price_milli;
  while (!book.asks.empty() && left > 0) {
    Level& level = book.asks.front();
    BigInt level_cost = level.size * level.price_milli / 1000;
    if (level_cost <= left) {
      fill.shares += level.size;
      fill.usdt += level_cost;
      left -= level_cost;
      book.asks.erase(book.asks.begin());
      continue;
    }
    BigInt take = left * 1000 / level.price_milli;
    // Rounding up cannot exceed what is left. With 1000 units at price 333, take is 3003 and the
    // exact cost 999.999 becomes 1000.
    BigInt cost = (take * level.price_milli + 999) / 1000;  // the buyer pays the rounding
    fill.shares += take;
    fill.usdt += cost;
    left -= cost;
    level.size -= take;
    break;
  }
  // Money left over while asks remain is rounding dust: the order is done.
  fill.complete = fill.shares > 0 && (left == 0 || !book.asks.empty() || left < 1000);
  // Deeper levels and rounding make the estimate differ from the result, so a finished order
  // reports what it got. If the asks run out with 1000 or more base units unspent, the order is
  // partial.
  if (fill.complete) fill.requested_shares = fill.shares;
  return fill;
}

Fill match_sell(Book& book, const BigInt& shares) {
  Fill fill;
  fill.requested_shares = shares;
  BigInt left = shares;
  while (!book.bids.empty() && left > 0) {
    Level& level = book.bids.front();
    BigInt take = std::min(left, level.size);
    fill.shares += take;
    // Rounds down at each level, so here the seller bears the rounding.
    fill.usdt += take * level.price_milli / 1000;
    left -= take;
    level.size -= take;
    if (level.size == 0) book.bids.erase(book.bids.begin());
  }
  fill.complete = left == 0;
  return fill;
}

}  // namespace corvantis::sim
