/*
 * Fetches the market list and order books through one pooled HTTP client and turns the answers
 * into JSON, price levels or display text. The order book methods all send their request through
 * get_book and differ in how they read the answer. The fetching methods catch std::exception and
 * return an empty or placeholder result, so a failed request does not unwind into the caller. The
 * record of failures already printed is the state guarded by told_mutex_.
 */
#include "exchange/market_data_fast.hpp"

#include "exchange/json_reading.hpp"
#include "exchange/text_util.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>

#include "exchange/exchange_settings.hpp"

namespace corvantis {
namespace {

using json = nlohmann::ordered_json;

// Accepts a JSON number or a number written as text. The throw for anything else ends in
// fetch_token_price's handler, which shows the error texts.
double number_of(const json& v) {
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    if (std::optional<double> d = parse_double(s)) return *d;
    throw std::invalid_argument("not a number: " + s);
  }
  throw std::invalid_argument("not a number");
}

// Rounds half to even to a whole number, as Python's round() does.
long long round_half_even(double v) { return static_cast<long long>(std::nearbyint(v)); }

std::string padded(std::string s, std::size_t width) {
  // Field width counts characters, not bytes; the texts here are ASCII.
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

}  // namespace

// Goes through text with one decimal and back, which yields the double nearest to that decimal:
// 0.25 is an exact tie and gives 0.2. Infinities and NaN are returned before any formatting.
double round_display(double value) {
  if (!std::isfinite(value)) return value;
  return parse_double(fixed(value, 1)).value_or(value);  // the exact binary value, ties to even
}

// Trailing slashes are removed because market_api_url and book_api_url append paths that start
// with one.
MarketDataClient::MarketDataClient(std::string market_origin, std::string trading_origin, Sleeper sleeper)
    : market_origin_(std::move(market_origin)), trading_origin_(std::move(trading_origin)), http_(std::move(sleeper)) {
  while (!market_origin_.empty() && market_origin_.back() == '/') market_origin_.pop_back();
  while (!trading_origin_.empty() && trading_origin_.back() == '/') trading_origin_.pop_back();
}

json MarketDataClient::get_active_markets() {
  try {
    HttpResponse r = http_.get(market_api_url(), "active=true&closed=false&limit=100", 10);
    // Another status gives an empty list without a printed line; only exceptions reach the message
    // below.
    if (r.status != 200) return json::array();
    json body = parse_json_bounded(r.body);
    if (!body.is_object()) throw std::runtime_error("'list' object has no attribute 'get'");
    auto it = body.find("markets");
    return it == body.end() ? json::array() : *it;
  } catch (const RequestAbandoned&) {
    return json::array();  // trading stopped: nothing failed
  } catch (const std::exception& e) {
    // Once per cause every 30 s: a list that keeps failing is not a line every scan.
    const std::string cause = visible_text(mask_url_credentials(first_code_points(e.what(), kAnswerTextKept)));
    // The steady clock keeps the quiet period right when the wall clock is set.
    const double now = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    bool tell = false;
    {
      std::lock_guard lock(told_mutex_);
      // try_emplace stores `now` for a new cause and leaves a known one's time alone. A cause
      // written at 100 s is silent at 129 s and is written again at 130 s, which restarts its
      // period.
      auto [told, fresh] = list_failures_told_.try_emplace(cause, now);
      if (fresh || now - told->second >= kListFailureQuietSeconds) tell = true, told->second = now;
      // Keeps the map small when messages vary. Clearing forgets the times, so a cause may be
      // written again early. It must come after the last use of `told`, which it invalidates.
      if (list_failures_told_.size() > 64) list_failures_told_.clear();
    }
    // Written after the lock is released, so slow output does not hold up other threads at the
    // mutex.
    if (tell) std::cout << "❌ 获取市场列表出错: " << cause << "\n" << std::flush;
    return json::array();
  }
}

HttpResponse MarketDataClient::get_book(const std::string& token_id) {
  return http_.get(book_api_url(), form_encode({{"token_id", token_id}}), 5);
}

std::array<double, 4> MarketDataClient::fetch_token_price_raw(const std::string& token_id) {
  try {
    HttpResponse r = get_book(token_id);
    if (r.status != 200) return {0, 0, 0, 0};
    return book_prices(r.body);
  } catch (const std::exception&) {
    // Zeros also stand for a book without levels; a caller that must tell failure from emptiness
    // needs fetch_book, which returns nothing on failure.
    return {0, 0, 0, 0};
  }
}

std::optional<BookLevels> MarketDataClient::fetch_book(const std::string& token_id) {
  try {
    HttpResponse r = get_book(token_id);
    if (r.status != 200) return std::nullopt;
    return book_levels(r.body);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::pair<std::string, std::string> MarketDataClient::fetch_token_price(const std::string& token_id) {
  try {
    HttpResponse r = get_book(token_id);
    if (r.status != 200) return {"获取失败", "获取失败"};
    json book = parse_json_bounded(r.body);
    // A missing side counts as empty and is shown as having no orders. An answer that is not an
    // object makes value() throw, which leads to the error texts.
    json bids = book.value("bids", json::array()), asks = book.value("asks", json::array());
    auto text = [](const json& side, const char* label) {
      if (side.empty()) return std::string(label) + ": 无单  ";
      // The best level is the last one in the answer, so the order must not be changed before
      // this.
      const json& best = side.back();
      std::string price = best.at("price").is_string() ? best.at("price").get<std::string>() : best.at("price").dump();
      // Price "0.801" and size 1234.6 give "80.1" padded to five characters, then 1235.
      return std::string(label) + ": " + padded(format_price_display(price), 5) + " (量 " +
             std::to_string(round_half_even(number_of(best.at("size")))) + ")";
    };
    return {text(bids, "买一"), text(asks, "卖一")};
  } catch (const std::exception&) {
    return {"超时/错误", "超时/错误"};
  }
}

MarketDataClient& shared_market_client() {
  // Initialised once even when several threads call first. The client is never deleted, so code
  // still running at process exit can use it.
  static MarketDataClient* client = [] {
    ExchangeOrigins o = exchange_origins();
    return new MarketDataClient(o.market, o.trading);
  }();
  return *client;
}

std::string format_price_display(const std::string& price) {
  // Empty text and text ending in a blank skip parsing and come back unchanged.
  std::optional<double> d = price.empty() || price.back() == ' ' ? std::nullopt : parse_double(price);
  if (!d) return price;
  return fixed(*d * 100, 1);
}

json parse_json_field(const json& value) {
  if (value.is_array()) return value;
  if (value.is_string()) {
    try {
      // The parsed value may be of any type: the text {"a":1} gives an object, so callers that
      // need an array must check.
      return parse_json_bounded(value.get<std::string>());
    } catch (const JsonReadError&) {
      return json::array();
    }
  }
  return json::array();
}

}  // namespace corvantis
