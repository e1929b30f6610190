// The round-trip trade worker: buy one of the cheapest tokens with a fill-and-kill order, sell
// the filled quantity back until at most 1000 base units remain, book the statistics, rest.
#include <cstdio>

#include "config/account_document.hpp"
#include "engine/bot_engine.hpp"
#include "engine/log_text.hpp"
#include "engine/fill_reading.hpp"
#include "journal/check_schedule.hpp"
#include "exchange/eth_address.hpp"
#include "exchange/order_signer.hpp"

namespace corvantis {
namespace {

using json = nlohmann::ordered_json;


bool present(const std::optional<json>& v) { return v && json_truthy(*v); }

// Present and without a present `error`. Raises for a value that is not an object.
bool accepted(const std::optional<json>& response) {
  if (!present(response)) return false;
  if (!response->is_object()) throw std::runtime_error("unexpected answer: " + response->dump());
  auto error = response->find("error");
  return error == response->end() || !json_truthy(*error);
}

bool has_order_id(const json& response) {
  auto id = response.find("orderId");
  return id != response.end() && json_truthy(*id);
}

std::string order_id_text(const json& response) {
  const json& id = response["orderId"];
  return id.is_string() ? id.get<std::string>() : id.dump();
}

// Returns the signed place-order body of one FAK order of the account.
// Raises for an address or key that cannot sign.
json signed_payload(const AccountConfig& cfg, const std::string& token_id, const BigInt& maker_amount,
                    const char* side, long long salt) {
  json order = {{"salt", salt},
                {"maker", to_checksum_address(cfg.proxy_wallet_address.value_or(""))},
                {"signer", to_checksum_address(cfg.eoa_address.value_or(""))},
                {"taker", ZERO_ADDRESS},
                {"tokenId", token_id},
                {"makerAmount", maker_amount.str()},
                {"takerAmount", 0},
                {"side", side},
                {"expiration", 0},
                {"nonce", 0},
                {"feeRateBps", 0},
                {"signatureType", 2}};
  if (!cfg.private_key) throw std::runtime_error("账户没有可用的私钥，无法签名订单");
  return build_order_payload(order, OrderSigner::sign_order(*cfg.private_key, order));
}

// The answer's text says the shares or the funds are not there.
bool says_not_held(const std::string& text) {
  const std::string t = lower(text);
  for (const char* word : {"not enough", "insufficient", "balance", "shares"})
    if (t.find(word) != std::string::npos) return true;
  return false;
}


}  // namespace

long long BotEngine::next_salt() {
  return static_cast<long long>(deps_.clock->wall_seconds() * 1000) + deps_.random->uniform_int(0, 1000);
}

void BotEngine::add_to_stats(const std::string& eoa, double volume, double loss, long long trades) {
  std::lock_guard lock(mutex_);
  AccountStats& stats = account_stats_[eoa];
  stats.volume += volume;
  stats.total_loss += loss;
  stats.trades += trades;
}


struct BotEngine::FillPoll {
  BigInt executed = 0;  // what the fill check returns
  bool final = false;   // some poll showed a final state
};

BotEngine::FillPoll BotEngine::poll_fill(TradingApi& client, const std::string& order_id, const std::string& token_id,
                                         int retries) {
  FillPoll result;
  for (int poll = 0; poll < retries; ++poll) {
    deps_.clock->sleep(1);
    std::optional<json> detail = client.get_order(CHAIN_ID, order_id, token_id);
    if (!present(detail)) continue;
    FillReading reading = read_fill(*detail);
    result.final = result.final || reading.final;
    if (reading.executed) {
      result.executed = *reading.executed;
      return result;
    }
  }
  return result;
}

BigInt BotEngine::_check_executed_qty(TradingApi& client, std::uint64_t, const std::string& order_id,
                                      const std::string& token_id, int retries) {
  return poll_fill(client, order_id, token_id, retries).executed;
}

void BotEngine::record_fill_check(std::int64_t id, double placed_at, const FillPoll& poll) {
  const double now = deps_.clock->wall_seconds();
  std::optional<double> next = poll.final ? std::nullopt : next_check_time(placed_at, 0, now);
  require_journal()->observe(id, poll.executed, poll.final, now, next, false);
}

void BotEngine::log_unknown_order(const std::string& note, const std::string& side, const std::string& title,
                                  const std::string& direction, const std::string& token_id, const BigInt& amount) {
  log("WARNING", "[" + note + "] 订单无应答，状态未知: " + (side == "BUY" ? "买入 " : "卖出 ") + market_label(title, direction) +
                     " token " + token_id + " 数量 " + shares_text(amount) + (side == "BUY" ? "U" : "") +
                     "（已记入订单日志；交易所接口无法在没有订单号时查询它）");
}

void BotEngine::_trade_worker(std::shared_ptr<RegisteredAccount> account) {
  ++live_workers_;
  std::string note = account->config->note;
  const std::string eoa = account->config->eoa_address.value_or("");
  const double started = deps_.clock->wall_seconds();
  {
    std::lock_guard lock(mutex_);
    account_stats_[eoa].start_time = started;
  }
  deps_.clock->sleep(deps_.random->uniform(1, 8));
  bool pause_logged = false;
  bool limit_logged = false;
  for (;;) {
    if (!trading_running_ && !closing_) {
      try {
        wind_down(*account, started);
      } catch (const JournalError& e) {
        report_journal_failure(note, e);
      } catch (const std::exception& e) {
        log("ERROR", std::string("交易错误: ") + e.what());
      }
    }
    if (worker_should_exit(*account)) break;
    const AccountFlag flag = account_flag(*account_status_map(), eoa);
    if (flag != AccountFlag::Enabled) {
      if (!pause_logged) {
        log("INFO", flag == AccountFlag::Removed ? "[" + note + "] 已从配置文件中删除，停止交易（持仓先卖出）..."
                                                 : "[" + note + "] 检测到停用状态，暂停交易...");
        pause_logged = true;
      }
      try {
        // A removed account leaves nothing behind: its holdings are sold before it rests.
        if (flag == AccountFlag::Removed && sell_earlier_holdings(*account)) continue;
      } catch (const JournalError& e) {
        report_journal_failure(note, e);
      } catch (const std::exception& e) {
        log("ERROR", std::string("交易错误: ") + e.what());
      }
      deps_.clock->sleep(2);
      continue;
    }
    if (pause_logged) {
      log("INFO", "[" + note + "] 重新启用，恢复交易！");
      pause_logged = false;
    }
    try {
      if (sell_earlier_holdings(*account)) continue;
      // Nothing is held now: a new note or proxy saved for the account takes effect here.
      if (apply_pending_settings(*account)) note = account->config->note;
      // A limit reached: the round that reached it has ended and its holding is sold; rest
      // until the limit is raised or cleared, or a new day begins.
      auto [limit, why] = check_limits(eoa);
      if (limit != LimitState::None) {
        if (!limit_logged) log("WARNING", "[" + note + "] " + (limit == LimitState::TargetReached ? "🎯 已达目标" : "⛔ 已达上限") +
                                              ": " + why + "，暂停交易");
        limit_logged = true;
        deps_.clock->sleep(2);
        continue;
      }
      if (limit_logged) log("INFO", "[" + note + "] 限额已解除，恢复交易！");
      limit_logged = false;
      trade_round(*account, params().buy_amount_usdt);
    } catch (const JournalError& e) {
      report_journal_failure(note, e);
      std::lock_guard lock(mutex_);
      account->worker_live = false;
      break;
    } catch (const std::exception& e) {
      log("ERROR", std::string("交易错误: ") + e.what());
      deps_.clock->sleep(5);
    }
  }
  if (--live_workers_ == 0 && !trading_running_ && !closing_) log_leftovers();
}

void BotEngine::trade_round(RegisteredAccount& account, double buy_amount) {
  const AccountConfig& cfg = *account.config;
  const std::string& note = cfg.note;
  std::shared_ptr<const MarketList> cache = market_cache();
  const std::string key = account_key(cfg.eoa_address.value_or(""));
  std::vector<const MarketEntry*> candidates;
  // A token whose holding is in doubt is not bought again: new shares would be offered together
  // with the doubtful ones, refused with them, and set aside with them.
  for (const MarketEntry& e : *cache)
    if (e.valid && e.ask_depth_usdt >= buy_amount * 0.8 && e.bid_depth_usdt >= buy_amount * 0.8 &&
        !is_disputed(key, e.token_id))
      candidates.push_back(&e);
  if (candidates.empty()) {
    deps_.clock->sleep(3);
    return;
  }
  const long long pool = std::min<long long>(static_cast<long long>(candidates.size()), 5);
  const MarketEntry& target = *candidates[static_cast<std::size_t>(deps_.random->uniform_int(0, pool - 1))];
  if (!target.title) throw std::runtime_error("the chosen market has no title");
  log("TRADE", "[" + note + "] 本轮市场:" + first_code_points(*target.title, 15) + "... [" + target.direction +
                   "] 买入价:" + fixed(target.ask_p, 1) + " 卖出价:" + fixed(target.bid_p, 1) +
                   " 预计损耗:" + fixed(target.loss_usdt, 3) + "U");

  const BigInt amount = buy_amount_base_units(buy_amount);
  const long long salt = next_salt();
  const json payload = signed_payload(cfg, target.token_id, amount, "BUY", salt);
  std::shared_ptr<OrderJournal> journal = require_journal();
  const double placed_at = deps_.clock->wall_seconds();
  const std::int64_t round = journal->begin_round(key, target.token_id, *target.title, target.direction, buy_amount,
                                                  target.loss_usdt, placed_at);
  const std::int64_t id = journal->record_order(
      {key, "BUY", target.token_id, *target.title, target.direction, amount, target.raw_ask_p, salt, placed_at, round});
  PlaceResult result = account.client->place_order_result(CHAIN_ID, payload);

  BigInt hold = 0;
  const std::optional<json>& response = result.answer;
  if (result.kind == PlaceResult::Kind::NoAnswer) {
    journal->order_unknown(id, deps_.clock->wall_seconds());
    log_unknown_order(note, "BUY", *target.title, target.direction, target.token_id, amount);
  } else if (result.kind == PlaceResult::Kind::Refused) {
    journal->order_refused(id, result.text, deps_.clock->wall_seconds());
    journal->round_unfilled(round, deps_.clock->wall_seconds());
  } else if (present(response) && !response->is_object()) {
    journal->order_unknown(id, deps_.clock->wall_seconds());
    throw std::runtime_error("unexpected answer: " + response->dump());
  } else if (accepted(response) && has_order_id(*response)) {
    journal->order_placed(id, order_id_text(*response), deps_.clock->wall_seconds());
    FillPoll poll = poll_fill(*account.client, order_id_text(*response), target.token_id, 5);
    record_fill_check(id, placed_at, poll);
    hold = poll.executed;
    if (hold > 0) {
      add_to_stats(cfg.eoa_address.value_or(""), 0, target.loss_usdt, 0);
      add_to_stats(cfg.eoa_address.value_or(""), buy_amount, 0, 0);
      log("SUCCESS", "[" + note + "] 买入成交! 持仓: " + shares_text(hold));
    } else {
      log("WARNING", "[" + note + "] FAK买单未成交");
      if (poll.final) journal->round_unfilled(round, deps_.clock->wall_seconds());
    }
  } else {
    journal->order_refused(id, response ? response->dump() : "", deps_.clock->wall_seconds());
    journal->round_unfilled(round, deps_.clock->wall_seconds());
    if (accepted(response) && lower(response->dump()).find("balance") != std::string::npos) {
      log("ERROR", "[" + note + "] 余额不足! 暂停60秒");
      deps_.clock->sleep(60);
    }
  }
  if (hold > 0) sell_holding(account, {target.token_id, *target.title, target.direction, target.raw_bid_p, round}, true);
  deps_.clock->sleep(deps_.random->uniform(3, 8));
}

bool BotEngine::sell_earlier_holdings(RegisteredAccount& account) {
  std::shared_ptr<OrderJournal> journal = require_journal();
  const std::string key = account_key(account.config->eoa_address.value_or(""));
  std::optional<Holding> h = next_holding(*journal, key);
  if (!h) return false;
  log("INFO", "[" + account.config->note + "] 先卖出已有持仓: " + market_label(h->title, h->direction) + " " +
                  shares_text(h->amount));
  double bid = 0;
  // The ranking is held for the loop: a range over the temporary's target would outlive it.
  const std::shared_ptr<const MarketList> cache = market_cache();
  for (const MarketEntry& e : *cache)
    if (e.token_id == h->token_id) bid = e.raw_bid_p;
  sell_holding(account, {h->token_id, h->title, h->direction, bid, journal->open_round(key, h->token_id)}, false);
  deps_.clock->sleep(deps_.random->uniform(3, 8));
  return true;
}

void BotEngine::sell_holding(RegisteredAccount& account, const SellTarget& target, bool pause_first) {
  const AccountConfig& cfg = *account.config;
  const std::string& note = cfg.note;
  const std::string eoa = cfg.eoa_address.value_or("");
  const std::string key = account_key(eoa);
  std::shared_ptr<OrderJournal> journal = require_journal();
  if (pause_first) deps_.clock->sleep(deps_.random->uniform(0.5, 1.5));
  BigInt remaining = journal->holding(key, target.token_id);
  bool filled_once = false;
  int not_held = 0;  // refusals in a row that say the shares are not there
  while (remaining > (filled_once ? 1000 : 0) && !closing_) {
    if (!trading_running_) {
      if (deps_.clock->steady_seconds() >= stop_deadline()) return;  // kept in the journal, listed at the end
      log("WARNING", "[" + note + "] 停止中... 清理持仓: " + shares_text(remaining));
    }
    deps_.clock->sleep(params().sell_interval);
    // Before every retry, ask again about the sells of this holding that no check confirmed.
    const auto pending = journal->unconfirmed(key, target.token_id, "SELL");
    for (const JournalOrder& o : pending) recheck_order(account, o);
    // Offer what the journal holds now: a sell confirmed meanwhile, by the check above or by the
    // reconciler, is never offered again.
    const BigInt held = journal->holding(key, target.token_id);
    if (held < remaining) filled_once = true;
    remaining = held;
    if (remaining <= (filled_once ? 1000 : 0)) break;
    if (!pending.empty()) {
      if (not_held > 0 && !journal->unconfirmed(key, target.token_id, "SELL").empty()) {
        deps_.clock->sleep(1.5);  // the shares may be in an earlier sell: wait for it, do not offer them twice
        continue;
      }
    } else if (not_held >= 3) {
      log("WARNING", "[" + note + "] 交易所多次表示持仓不足，暂停卖出: " + market_label(target.title, target.direction) +
                         " token " + target.token_id + " 数量 " + shares_text(remaining) +
                         "（可能已被无应答的卖单卖出；保留在订单日志中）");
      std::lock_guard lock(mutex_);
      disputed_.insert(key + "|" + target.token_id);
      return;
    }
    const long long salt = next_salt();
    const json payload = signed_payload(cfg, target.token_id, remaining, "SELL", salt);
    const double placed_at = deps_.clock->wall_seconds();
    const std::int64_t id = journal->record_order(
        {key, "SELL", target.token_id, target.title, target.direction, remaining, target.price, salt, placed_at, target.round});
    PlaceResult result = account.client->place_order_result(CHAIN_ID, payload);
    const std::optional<json>& response = result.answer;
    const double now = deps_.clock->wall_seconds();
    // An answer that is JSON but not an object is a refusal here: the shares are still held.
    const bool ok = result.kind == PlaceResult::Kind::Answered && present(response) && response->is_object() && accepted(response);
    if (ok && has_order_id(*response)) {
      journal->order_placed(id, order_id_text(*response), now);
      FillPoll poll = poll_fill(*account.client, order_id_text(*response), target.token_id, 5);
      record_fill_check(id, placed_at, poll);
      if (poll.executed > 0) {
        not_held = 0;
        filled_once = true;
        log("SUCCESS", "[" + note + "] 卖出成交: " + shares_text(poll.executed) + " (剩: " +
                           shares_text(remaining - poll.executed) + ")");
        remaining = journal->holding(key, target.token_id);
      } else {
        log("WARNING", "[" + note + "] FAK卖出未成交，重试...");
      }
    } else if (result.kind == PlaceResult::Kind::NoAnswer) {
      journal->order_unknown(id, now);
      log_unknown_order(note, "SELL", target.title, target.direction, target.token_id, remaining);
      log("WARNING", "[" + note + "] 卖出请求错，重试...");
    } else {
      const std::string text = result.kind == PlaceResult::Kind::Refused ? result.text : (response ? response->dump() : "");
      journal->order_refused(id, text, now);
      not_held = says_not_held(text) ? not_held + 1 : 0;
      log("WARNING", "[" + note + (ok ? "] 卖出无ID，重试..." : "] 卖出请求错，重试..."));
    }
    if (remaining > (filled_once ? 1000 : 0)) deps_.clock->sleep(1.5);
  }
  if (closing_ || remaining > 1000) return;
  log("SUCCESS", "[" + note + "] 平仓完成。");
  for (const ClosedRound& r : journal->close_position(key, target.token_id, 1000, deps_.clock->wall_seconds())) {
    add_to_stats(eoa, 0, 0, 1);
    add_to_stats(eoa, r.buy_amount_usdt, 0, 0);
  }
}

}  // namespace corvantis
