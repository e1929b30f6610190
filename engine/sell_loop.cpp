// The worker's sells: a holding offered back until it is gone, the holdings of earlier rounds,
// and the wind-down after a stop.
#include <cmath>

#include "engine/log_text.hpp"
#include "engine/trade_worker.hpp"
#include "exchange/exchange_constants.hpp"
#include "journal/check_schedule.hpp"

namespace corvantis {

using json = nlohmann::ordered_json;

std::optional<Holding> TradeWorker::next_holding(OrderJournal& journal) {
  const std::set<std::string> aside = set_aside_tokens(journal);
  for (Holding& h : journal.holdings(key_, 1000))
    if (!aside.count(h.token_id)) return std::move(h);
  return std::nullopt;
}

double TradeWorker::sell_backoff(int failures) {
  // Quick retries first, then about ten minutes in all before the budget runs out.
  if (failures <= 5) return 1.5;
  return std::min(600.0, 1.5 * std::pow(3.0, failures - 5));
}

void TradeWorker::rest_before_retry(double seconds) {
  EngineClock& clock = *ctx_.clock;
  // A stop's grace is a bound no wait outlasts, and within it a holding is tried again at a
  // steady pace: a book that recovers is sold into before the grace ends.
  if (!ctx_.run.trading())
    seconds = std::min({seconds, kStopRetrySeconds, std::max(0.1, ctx_.run.stop_deadline(clock) - clock.steady_seconds())});
  clock.sleep(seconds);
}

void TradeWorker::set_aside(OrderJournal& journal, const SellTarget& target, const BigInt& amount, const std::string& reason) {
  ctx_.log("WARNING", "[" + note() + "] 卖出多次未成功，暂停卖出: " + market_label(target.title, target.direction) + " token " +
                          target.token_id + " 数量 " + shares_text(amount) + "（" + reason +
                          "；保留在订单日志中，一小时后或下次开始交易时重试）");
  journal.set_aside(key_, target.token_id, reason, ctx_.clock->wall_seconds());
}

TradeWorker::SellTarget TradeWorker::held_target(OrderJournal& journal, const Holding& h, double bid, std::string& source) {
  const std::int64_t round = journal.open_round(key_, h.token_id);
  SellTarget target{h.token_id, h.title, h.direction, bid, round, 0};
  if (round) {
    if (std::optional<double> p = journal.round_buy_price(round); p && *p > 0) {
      target.buy_price = *p;
      source = "本轮买入价";
      return target;
    }
  }
  if (std::optional<double> p = journal.last_buy_price(key_, h.token_id)) {
    target.buy_price = *p;
    source = "最近一次买入价";
    return target;
  }
  // Found without any buy in view (adopted from the chain, or left by an older version): the
  // best bid when it was found is its floor's base.
  const std::optional<BookLevels> book = ctx_.book(h.token_id);
  if (book && !book->bids.empty()) {
    target.buy_price = book->bids.front().price;
    source = "发现时的买一价";
  } else {
    source = "";
  }
  return target;
}

bool TradeWorker::sell_earlier_holdings() {
  std::shared_ptr<OrderJournal> journal = ctx_.journal.require();
  std::optional<Holding> h = next_holding(*journal);
  if (!h) return false;
  double bid = 0;
  // The ranking is held for the loop: a range over the temporary's target would outlive it.
  const std::shared_ptr<const MarketList> cache = ctx_.ranking();
  for (const MarketEntry& e : *cache)
    if (e.token_id == h->token_id) bid = e.raw_bid_p;
  std::string source;
  const SellTarget target = held_target(*journal, *h, bid, source);
  ctx_.log("INFO", "[" + note() + "] 先卖出已有持仓: " + market_label(h->title, h->direction) + " " + shares_text(h->amount) +
                       floor_note(target, source));
  sell_holding(target, false);
  ctx_.clock->sleep(ctx_.random->uniform(3, 8));
  return true;
}

std::string TradeWorker::floor_note(const SellTarget& target, const std::string& source) const {
  const double pct = ctx_.params.sell_floor_pct();
  if (pct <= 0) return "";
  if (target.buy_price <= 0) return "（读不到盘口，暂无保护价）";
  return "（保护价 " + fixed(target.buy_price * (1 - pct / 100) * 100, 1) + "，按" + source + " " +
         fixed(target.buy_price * 100, 1) + "）";
}

std::optional<TradeWorker::SellOffer> TradeWorker::offer_above_floor(const SellTarget& target, const BigInt& wanted,
                                                                       bool& warned) {
  const double pct = ctx_.params.sell_floor_pct();
  const std::optional<BookLevels> book = ctx_.book(target.token_id);
  if (pct <= 0 || target.buy_price <= 0) {
    // No floor: all of it, priced at the levels it walks where the book shows them.
    const double price = book ? sell_average_price(*book, wanted) : 0;
    return SellOffer{wanted, price > 0 ? price : target.price};
  }
  const double floor = target.buy_price * (1 - pct / 100);
  const BigInt can = book ? shares_bid_at_or_above(*book, floor) : BigInt(0);
  const double best = book && !book->bids.empty() ? book->bids.front().price : 0;
  if (can <= 1000) {
    if (!warned)
      ctx_.log("WARNING", "[" + note() + "] 买一价低于保护价，暂不卖出: " + market_label(target.title, target.direction) + " 买一 " +
                              fixed(best * 100, 1) + " 保护价 " + fixed(floor * 100, 1) + "（买入价 " +
                              fixed(target.buy_price * 100, 1) + "），稍后重新读取盘口");
    warned = true;
    return std::nullopt;
  }
  const BigInt shares = can < wanted ? can : wanted;
  if (can < wanted && !warned) {
    ctx_.log("WARNING", "[" + note() + "] 保护价以上的买单只够卖出 " + shares_text(can) + " / " + shares_text(wanted) + ": " +
                            market_label(target.title, target.direction) + " 保护价 " + fixed(floor * 100, 1) +
                            "，其余等待盘口恢复");
    warned = true;
  }
  return SellOffer{shares, sell_average_price(*book, shares)};
}

void TradeWorker::sell_holding(const SellTarget& target, bool pause_first) {
  const AccountConfig& cfg = *account_->config;
  const std::string& note = cfg.note;
  std::shared_ptr<OrderJournal> journal = ctx_.journal.require();
  EngineClock& clock = *ctx_.clock;
  if (pause_first) clock.sleep(ctx_.random->uniform(0.5, 1.5));
  BigInt remaining = journal->holding(key_, target.token_id);
  std::int64_t round = target.round;  // the round each sell is booked to
  bool filled_once = false;
  int not_held = 0;  // refusals in a row that say the shares are not there
  int failures = 0;  // attempts in a row that sold nothing
  std::string last_failure;
  bool floor_warned = false;
  auto done = [&] { return remaining <= (filled_once ? 1000 : 0); };
  while (!done() && !ctx_.run.closing()) {
    if (!ctx_.run.trading() && clock.steady_seconds() >= ctx_.run.stop_deadline(clock))
      return;  // kept in the journal, listed at the end
    // The budget sets a holding aside while trading runs; in a stop the grace is the bound.
    if (failures >= kSellAttemptBudget && ctx_.run.trading()) {
      set_aside(*journal, target, remaining, "连续 " + std::to_string(failures) + " 次未卖出: " + last_failure);
      return;
    }
    clock.sleep(ctx_.params.get().sell_interval);
    // Before every retry, ask again about the sells of this holding that no check confirmed.
    const auto pending = journal->unconfirmed(key_, target.token_id, "SELL");
    for (const JournalOrder& o : pending) ctx_.reconciler.recheck_order(*account_, o);
    // Offer what the journal holds now: a sell confirmed meanwhile, by the check above or by the
    // reconciler, is never offered again.
    const BigInt held = journal->holding(key_, target.token_id);
    if (held < remaining) filled_once = true, failures = 0;  // a sell confirmed late is progress too
    remaining = held;
    if (done()) break;
    // What is held now may be a later round's (a buy's late fill) while this one closed with a
    // late sell fill: the next sell is booked to the newest open round, so that no closed round
    // takes a sell's income and no open round is closed without it.
    if (const std::int64_t open = journal->open_round(key_, target.token_id)) round = open;
    if (pending.empty() && not_held >= 3) {
      ctx_.log("WARNING", "[" + note + "] 交易所多次表示持仓不足，暂停卖出: " + market_label(target.title, target.direction) +
                              " token " + target.token_id + " 数量 " + shares_text(remaining) +
                              "（可能已被无应答的卖单卖出；保留在订单日志中）");
      journal->set_aside(key_, target.token_id, kShortOnExchangeReason, clock.wall_seconds());
      return;
    }
    // Shares that an earlier sell may still sell are never offered: wait for it to settle. An
    // unanswered sell is settled by the chain where it is read; without it, the exchange's own
    // balance check is the only guard left and its shares are offered again.
    const BigInt in_flight = journal->unsettled_sell_remainder(key_, target.token_id, chain_settles());
    const BigInt offer = remaining > in_flight ? BigInt(remaining - in_flight) : BigInt(0);
    if (offer <= 0) {
      // In a stop the account's other holdings are sold meanwhile; this one's turn comes again.
      if (!ctx_.run.trading()) return;
      last_failure = "等待未确认的卖单";
      rest_before_retry(sell_backoff(++failures));
      continue;
    }
    // A fill-and-kill sell walks the bids as deep as it must: the book is read afresh, and only
    // what the bids at or above the floor take is offered.
    if (!ctx_.run.trading()) floor_warned = floor_warned || stop_floor_warned_.count(target.token_id);
    const std::optional<SellOffer> sell = offer_above_floor(target, offer, floor_warned);
    if (!sell) {
      if (!ctx_.run.trading()) {
        stop_floor_warned_.insert(target.token_id);
        return;
      }
      last_failure = "买一价低于保护价";
      rest_before_retry(sell_backoff(++failures));
      continue;
    }
    // Each sell attempt of a stop is said first (a turn that only waits says nothing).
    if (!ctx_.run.trading()) ctx_.log("WARNING", "[" + note + "] 停止中... 清理持仓: " + shares_text(remaining));
    const BigInt shares = sell->shares;
    const NewOrder signed_sell = sign_new_order(*journal, cfg, target.token_id, shares, "SELL");
    const PreparedOrder& prepared = signed_sell.prepared;
    const double placed_at = clock.wall_seconds();
    const OrderIntent intent{key_, "SELL", target.token_id, target.title, target.direction, shares, sell->price, signed_sell.salt,
                             placed_at, round, signed_sell.digest};
    const std::int64_t id = journal->record_order(intent);
    PlaceResult result = account_->client->send_prepared(prepared);
    const std::optional<json>& response = result.answer;
    const double now = clock.wall_seconds();
    // An answer that is JSON but not an object is a refusal here: the shares are still held.
    const bool ok = result.kind == PlaceResult::Kind::Answered && present(response) && response->is_object() && accepted(response);
    ++failures;
    if (ok && has_order_id(*response)) {
      record_placed(*journal, id, order_id_text(*response), intent.digest);
      const auto [poll, observed] = check_fill(*journal, id, intent, order_id_text(*response));
      book_closed(observed.closed, target);
      if (poll.executed > 0) {
        not_held = 0;
        failures = 0;
        filled_once = true;
        ctx_.log("SUCCESS", "[" + note + "] 卖出成交: " + shares_text(poll.executed) + " (剩: " +
                                shares_text(remaining - poll.executed) + ")");
        remaining = journal->holding(key_, target.token_id);
      } else {
        last_failure = "FAK卖出未成交";
        ctx_.log("WARNING", "[" + note + "] FAK卖出未成交，重试...");
      }
    } else if (result.kind == PlaceResult::Kind::NotSent) {
      journal->order_not_sent(id, result.text, now);  // its failure is reported by the client, rate-limited
      last_failure = "请求未发出";
    } else if (result.kind == PlaceResult::Kind::NoAnswer) {
      mark_unknown(*journal, id, now);
      last_failure = "无应答";
      log_unknown_order("SELL", target.title, target.direction, target.token_id, shares);
      ctx_.log("WARNING", "[" + note + "] 卖出请求错，重试...");
    } else if (ok) {
      mark_unknown(*journal, id, now);  // answered without an order id or an error: it may have been placed
      last_failure = "卖出无ID";
      ctx_.log("WARNING", "[" + note + "] 卖出无ID，重试...");
    } else if (const std::string text = result.kind == PlaceResult::Kind::Refused ? result.text : (response ? response->dump() : "");
               may_answer_a_duplicate(text)) {
      mark_unknown(*journal, id, now);  // perhaps the answer to a copy of an order that was taken
      last_failure = first_code_points(text, 80);
      log_unknown_order("SELL", target.title, target.direction, target.token_id, shares);
      ctx_.log("WARNING", "[" + note + "] 卖出请求错，重试...");
    } else {
      journal->order_refused(id, text, now);
      not_held = says_not_held(text) ? not_held + 1 : 0;
      last_failure = first_code_points(text, 80);
      ctx_.log("WARNING", "[" + note + "] 卖出请求错，重试...");
    }
    if (!done()) rest_before_retry(sell_backoff(failures));
  }
  if (ctx_.run.closing() || remaining > 1000) return;
  ctx_.log("SUCCESS", "[" + note + "] 平仓完成。");
  book_closed(journal->close_position(key_, target.token_id, kWriteOffBaseUnits, clock.wall_seconds()), target);
}

void TradeWorker::book_closed(const std::vector<ClosedRound>& closed, const SellTarget& target) {
  (void)target;
  for (const ClosedRound& r : closed) ctx_.figures.add(eoa(), r.buy_amount_usdt, 0, 1);
}

std::optional<Holding> TradeWorker::stop_holding(OrderJournal& journal, const std::map<std::string, double>& turns) {
  // Every holding above the write-off remainder, those set aside for failed sells too: the grace
  // is their bound now. Only shares the exchange keeps saying are not there stay aside.
  std::set<std::string> aside;
  const double now = ctx_.clock->wall_seconds();
  for (const SetAside& a : journal.set_aside_holdings(key_))
    if (a.reason == kShortOnExchangeReason && now - a.at < kSetAsideSeconds) aside.insert(a.token_id);
  const std::shared_ptr<const std::set<std::string>> only = account_->sell_only.load();
  std::optional<Holding> next;
  double next_turn = 0;
  for (Holding& h : journal.holdings(key_, 1000)) {
    if (aside.count(h.token_id) || (only && !only->count(h.token_id))) continue;
    const auto turn = turns.find(h.token_id);
    const double at = turn == turns.end() ? -1e18 : turn->second;
    if (!next || at < next_turn) next = std::move(h), next_turn = at;
  }
  return next;
}

void TradeWorker::wind_down(double since) {
  std::shared_ptr<OrderJournal> journal = ctx_.journal.require();
  EngineClock& clock = *ctx_.clock;
  std::map<std::string, double> turns;  // token: steady time its sale last had its turn
  stop_floor_warned_.clear();
  while (!ctx_.run.trading() && !ctx_.run.closing() && clock.steady_seconds() < ctx_.run.stop_deadline(clock)) {
    ctx_.reconciler.recheck_account(*account_, since);
    // Pending orders first, holdings second: a fill confirmed by the reconciler in between is
    // committed with its holding, so an order no longer pending has its holding in view. Those
    // of earlier runs count too: the stop waits for every order it can still learn about.
    const bool pending = !journal->unconfirmed(key_, {}, {}, clock.wall_seconds() - kReconcileHorizonSeconds).empty();
    // The holdings take turns: one that waits for an earlier sell to settle, or for its bids to
    // recover, lets the others be sold meanwhile.
    if (std::optional<Holding> h = stop_holding(*journal, turns)) {
      if (const auto turn = turns.find(h->token_id); turn != turns.end()) {
        const double rest = turn->second + kStopRetrySeconds - clock.steady_seconds();
        if (rest > 0) clock.sleep(std::min(rest, std::max(0.1, ctx_.run.stop_deadline(clock) - clock.steady_seconds())));
      }
      turns[h->token_id] = clock.steady_seconds();
      std::string source;
      sell_holding(held_target(*journal, *h, 0, source), false);
      continue;
    }
    // An order whose answer was lost is settled by its fill on the chain, and so is an answered
    // fill within its window: wait for them, so that the figures are the wallet's at the exit.
    bool chain_will_settle = false;
    if (chain_settles()) {
      const double now = clock.wall_seconds();
      chain_will_settle = !journal->unknown_orders(key_).empty() ||
                          !journal->unsettled_fills(key_, ctx_.chain.awaited_fills_from(now), now).empty();
    }
    if (!pending && !chain_will_settle) return;
    clock.sleep(2);
  }
}

}  // namespace corvantis
