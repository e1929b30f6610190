#pragma once
// Stand-ins for the engine's outside world: virtual time, scripted chance, markets and trading.
#include "engine/order_answers.hpp"
#include <atomic>
#include <deque>
#include <functional>
#include <iostream>
#include <streambuf>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/bot_engine.hpp"

namespace corvantis {

// Reaches the engine's flags so that a worker or the scan loop can run on the test's thread.
class EngineTestAccess {
 public:
  static void set_trading(BotEngine& e, bool on) { e.run_.set_trading(on); }
  static void set_scanning(BotEngine& e, bool on) { e.scanner_.set_running(on); }
  static double grace(BotEngine& e) { return e.run_.grace(); }
  // Marks every registered account's worker as running (none is started); returns how many.
  static std::size_t claim_worker(BotEngine& e) {
    std::set<std::string> keys;
    for (const auto& a : e.registry_.accounts()) keys.insert(account_key(a->config->eoa_address.value_or("")));
    return e.registry_.claim_workers(keys).size();
  }
};

namespace test {

// Time that passes only when someone sleeps; each sleep is recorded.
class VirtualClock : public EngineClock {
 public:
  double wall_seconds() override {
    std::lock_guard l(m_);
    return wall_;
  }
  double steady_seconds() override {
    std::lock_guard l(m_);
    return steady_;
  }
  void sleep(double s) override {
    std::function<void(double)> hook;
    {
      std::lock_guard l(m_);
      sleeps_.push_back(s);
      if (!interrupted_) wall_ += s, steady_ += s;
      hook = on_sleep;
    }
    if (hook) hook(s);
  }
  void interrupt() override {
    std::lock_guard l(m_);
    interrupted_ = true;
  }
  void advance(double s) {
    std::lock_guard l(m_);
    wall_ += s, steady_ += s;
  }
  std::vector<double> sleeps() {
    std::lock_guard l(m_);
    return sleeps_;
  }
  std::function<void(double)> on_sleep;

 private:
  std::mutex m_;
  double wall_ = 1765000000.0, steady_ = 1000.0;
  std::vector<double> sleeps_;
  bool interrupted_ = false;
};

// Real sleeps shortened by `factor`, and a wall clock that runs as much faster (end-to-end
// tests keep the timing rules and the reconciler's schedule, faster). The steady clock stays
// real, so a stop's grace is real time.
class ScaledClock : public RealClock {
 public:
  explicit ScaledClock(double factor) : factor_(factor), origin_(RealClock::wall_seconds()) {}
  void sleep(double s) override { RealClock::sleep(s * factor_); }
  double wall_seconds() override { return origin_ + (RealClock::wall_seconds() - origin_) / factor_; }

 private:
  double factor_;
  double origin_;
};

// Uniform reals give their lower bound; integers come from a queue, else their lower bound.
class ScriptedRandom : public RandomSource {
 public:
  double uniform(double low, double) override { return low; }
  long long uniform_int(long long low, long long high) override {
    std::lock_guard l(m_);
    int_ranges.emplace_back(low, high);
    if (ints.empty()) return low;
    long long v = ints.front();
    ints.pop_front();
    return v;
  }
  std::deque<long long> ints;
  std::vector<std::pair<long long, long long>> int_ranges;
  std::mutex m_;
};

class FakeMarket : public MarketSource {
 public:
  nlohmann::ordered_json get_active_markets() override {
    std::lock_guard l(m_);
    ++list_calls;
    if (on_list) on_list();
    return markets;
  }
  std::array<double, 4> fetch_token_price_raw(const std::string& token) override {
    std::lock_guard l(m_);
    auto it = books.find(token);
    return it == books.end() ? std::array<double, 4>{0, 0, 0, 0} : it->second;
  }
  // A token with several levels answers from `depth`; others from their best level in `books`.
  std::optional<BookLevels> fetch_book(const std::string& token) override {
    std::lock_guard l(m_);
    if (auto it = depth_then.find(token); it != depth_then.end() && !it->second.empty()) {
      BookLevels first = std::move(it->second.front());
      it->second.pop_front();
      return first;
    }
    if (auto it = depth.find(token); it != depth.end()) return it->second;
    return MarketSource::fetch_book(token);
  }
  std::map<std::string, BookLevels> depth;
  std::map<std::string, std::deque<BookLevels>> depth_then;  // answered once each, in turn, before `depth`
  nlohmann::ordered_json markets = nlohmann::ordered_json::array();
  std::map<std::string, std::array<double, 4>> books;
  std::function<void()> on_list;
  int list_calls = 0;
  std::recursive_mutex m_;
};

// Answers from queues; records every payload and query.
class FakeTrading : public TradingApi {
 public:
  std::optional<nlohmann::ordered_json> place_order(std::uint64_t chain, const nlohmann::ordered_json& payload) override {
    return place_order_result(chain, payload).answer;
  }
  PlaceResult place_order_result(std::uint64_t, const nlohmann::ordered_json& payload) override {
    std::lock_guard l(m_);
    placed.push_back(payload);
    if (on_place) on_place();
    if (place_answers.empty()) return {};
    auto a = place_answers.front();
    place_answers.pop_front();
    // As a CTF exchange does, the order's id is its digest (unless a test asks for other ids).
    if (ids_are_digests && a.answer && a.answer->is_object() && a.answer->contains("orderId") && (*a.answer)["orderId"].is_string())
      (*a.answer)["orderId"] = payload_digest(payload);
    return a;
  }
  // Queues an answer; nothing stands for a request that got no answer.
  void answer(std::optional<nlohmann::ordered_json> a) {
    std::lock_guard l(m_);
    if (a) place_answers.push_back({PlaceResult::Kind::Answered, std::move(a), {}});
    else place_answers.push_back({});
  }
  // Queues a refusal by HTTP status.
  void refuse(const std::string& text) {
    std::lock_guard l(m_);
    place_answers.push_back({PlaceResult::Kind::Refused, std::nullopt, text});
  }
  PreparedOrder prepare_order(std::uint64_t chain, nlohmann::ordered_json payload) override {
    if (signing_fails) throw SigningError("Secret 格式错误，无法Base64解码");
    return TradingApi::prepare_order(chain, std::move(payload));
  }
  std::optional<nlohmann::ordered_json> get_order(std::uint64_t, const std::string& id, const std::string& token) override {
    std::lock_guard l(m_);
    queries.emplace_back(id, token);
    if (auto own = answer_of.find(id); own != answer_of.end()) return own->second();
    if (order_answers.empty()) return std::nullopt;
    auto a = order_answers.front();
    order_answers.pop_front();
    return a;
  }
  std::pair<Lookup, std::optional<nlohmann::ordered_json>> lookup_order(std::uint64_t chain, const std::string& id,
                                                                       const std::string& token) override {
    auto answer = get_order(chain, id, token);
    if (answer) return {Lookup::Found, std::move(answer)};
    return {lookups_fail ? Lookup::NoAnswer : Lookup::NotKnown, std::nullopt};
  }
  std::atomic<bool> lookups_fail{false};  // a query nothing answers fails (else: the exchange does not know the order)
  std::atomic<bool> signing_fails{false};  // the request cannot be signed (a broken API secret)
  std::atomic<bool> ids_are_digests{true};  // an answer's orderId is replaced by the order's digest
  std::function<void()> on_place;  // called as each order is placed
  std::deque<PlaceResult> place_answers;
  std::deque<std::optional<nlohmann::ordered_json>> order_answers;
  // What queries of one order id are answered with, before the queue.
  std::map<std::string, std::function<std::optional<nlohmann::ordered_json>()>> answer_of;
  std::vector<nlohmann::ordered_json> placed;
  std::vector<std::pair<std::string, std::string>> queries;
  std::mutex m_;
};

// Sends std::cout and std::cerr nowhere while it lives (GoogleTest's own output is unaffected).
class SilencedStreams {
 public:
  SilencedStreams() : out_(std::cout.rdbuf(&null_)), err_(std::cerr.rdbuf(&null_)) {}
  ~SilencedStreams() {
    std::cout.rdbuf(out_);
    std::cerr.rdbuf(err_);
  }

 private:
  struct NullBuffer : std::streambuf {
    int overflow(int c) override { return c; }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
  } null_;
  std::streambuf* out_;
  std::streambuf* err_;
};

// Collects the engine's log lines.
struct LogRecorder {
  void operator()(const std::string& level, const std::string& message) {
    std::lock_guard l(m);
    lines.emplace_back(level, message);
  }
  std::vector<std::pair<std::string, std::string>> snapshot() {
    std::lock_guard l(m);
    return lines;
  }
  void clear() {
    std::lock_guard l(m);
    lines.clear();
  }
  std::vector<std::string> messages() {
    std::vector<std::string> out;
    for (auto& [level, msg] : snapshot()) out.push_back(level + " " + msg);
    return out;
  }
  std::mutex m;
  std::vector<std::pair<std::string, std::string>> lines;
};

}  // namespace test
}  // namespace corvantis
