// The worker's loop and its rounds: the holdings of earlier rounds first, then the limits, then
// one buy and its sells.
#include "engine/trade_worker.hpp"

#include "engine/log_text.hpp"
#include "exchange/exchange_constants.hpp"
#include "journal/check_schedule.hpp"

namespace corvantis {

using json = nlohmann::ordered_json;

TradeWorker::TradeWorker(std::shared_ptr<RegisteredAccount> account, const WorkerContext& ctx)
    : account_(std::move(account)), ctx_(ctx), key_(account_key(account_->config->eoa_address.value_or(""))) {}

long long TradeWorker::next_salt() {
  // Never the same salt twice in a row: two orders alike in all else would share one digest,
  // their key, and the second would be refused as a copy of the first.
  const long long salt = static_cast<long long>(ctx_.clock->wall_seconds() * 1000) + ctx_.random->uniform_int(0, 1000);
  last_salt_ = salt > last_salt_ ? salt : last_salt_ + 1;
  return last_salt_;
}

TradeWorker::NewOrder TradeWorker::sign_new_order(OrderJournal& journal, const AccountConfig& cfg, const std::string& token_id,
                                                  const BigInt& amount, const char* side) {
  // An order's digest is its key: one already in the journal (the same order signed again after
  // a restart, in the same millisecond with the same draw) is signed anew with another salt.
  for (int tries = 0;; ++tries) {
    const long long salt = next_salt();
    json payload = signed_payload(cfg, token_id, amount, side, salt);
    std::string digest = payload_digest(payload);
    if (tries < 1000 && journal.order_by_digest(digest)) continue;
    return {account_->client->prepare_order(CHAIN_ID, std::move(payload)), salt, std::move(digest)};
  }
}

std::set<std::string> TradeWorker::set_aside_tokens(OrderJournal& journal) {
  std::set<std::string> tokens;
  const double now = ctx_.clock->wall_seconds();
  for (const SetAside& a : journal.set_aside_holdings(key_))
    if (now - a.at < kSetAsideSeconds) tokens.insert(a.token_id);  // tried again hourly
  return tokens;
}

void TradeWorker::record_placed(OrderJournal& journal, std::int64_t id, const std::string& order_id, const std::string& digest) {
  try {
    journal.order_placed(id, order_id, ctx_.clock->wall_seconds());
  } catch (const JournalError& e) {
    ctx_.log("ERROR", "[" + note() + "] 订单已被交易所接受，但订单号 " + order_id + " 无法写入订单日志: " + e.what());
    throw;
  }
  // The exchange's id is the order's digest; where it is not, the id is kept beside it and an
  // order whose answer is lost cannot be asked about.
  if (!digest.empty() && lower(order_id) != digest && !ctx_.run.told_ids_differ.exchange(true))
    ctx_.log("WARNING", "[" + note() + "] 交易所返回的订单号 " + order_id + " 与订单的 EIP-712 哈希 " + digest +
                            " 不同：两者都记入订单日志；无应答的订单将只能由链上结算确认");
}

void TradeWorker::mark_unknown(OrderJournal& journal, std::int64_t id, double now) {
  // Where the exchange's ids are the digests, a lost answer is asked about by the digest at once.
  last_unknown_asked_ = journal.exchange_ids_are_digests();
  journal.order_unknown(id, now, last_unknown_asked_ ? std::optional<double>(now + 2) : std::nullopt);
}

std::pair<FillPoll, ObserveResult> TradeWorker::check_fill(OrderJournal& journal, std::int64_t id, const OrderIntent& intent,
                                                          const std::string& order_id) {
  JournalOrder order;
  order.id = id, order.round_id = intent.round_id, order.account = intent.account, order.side = intent.side;
  order.token_id = intent.token_id, order.title = intent.title, order.direction = intent.direction;
  order.maker_amount = intent.maker_amount, order.created_at = intent.at, order.order_id = order_id;
  FillPoll poll = poll_fill(*account_->client, *ctx_.clock, order.order_id, order.token_id, 5,
                            fill_limit(order.side, order.maker_amount));
  if (!poll.odd.empty()) ctx_.reconciler.warn_odd_answer(note(), order, poll.odd);
  const double now = ctx_.clock->wall_seconds();
  std::optional<double> next = poll.final ? std::nullopt : next_check_time(order.created_at, 0, now);
  return {poll, journal.observe(order.id, poll.executed, poll.final, now, next, false)};
}

bool TradeWorker::chain_allows_buy(OrderJournal& journal, const BigInt& amount) {
  std::optional<BigInt> usdt = ctx_.chain.read_usdt(*account_);
  (void)journal;
  if (!usdt) return true;  // trading goes on from the journal alone
  if (*usdt < amount) {
    if (!low_balance_logged_)
      ctx_.log("WARNING", "[" + note() + "] 链上余额不足: " + shares_text(*usdt) + "U，低于单笔金额 " + shares_text(amount) +
                              "U，暂停买入，余额足够后自动恢复");
    low_balance_logged_ = true;
    ctx_.clock->sleep(30);
    return false;
  }
  if (low_balance_logged_) ctx_.log("INFO", "[" + note() + "] 链上余额已足够，恢复买入: " + shares_text(*usdt) + "U");
  low_balance_logged_ = false;
  return true;
}

void TradeWorker::log_unknown_order(const std::string& side, const std::string& title, const std::string& direction,
                                    const std::string& token_id, const BigInt& amount) {
  ctx_.log("WARNING", "[" + note() + "] 订单无应答，状态未知: " + (side == "BUY" ? "买入 " : "卖出 ") +
                          market_label(title, direction) + " token " + token_id + " 数量 " + shares_text(amount) +
                          (side == "BUY" ? "U" : "") +
                          (last_unknown_asked_ ? "（已记入订单日志；将按订单的 EIP-712 哈希向交易所查询）"
                                               : "（已记入订单日志；交易所接口无法在没有订单号时查询它）"));
}

bool TradeWorker::chain_settles() { return ctx_.chain.holdings_checked() && ctx_.chain.on(); }

bool TradeWorker::should_exit() { return ctx_.registry.end_worker(*account_); }

void TradeWorker::run() {
  ctx_.run.worker_started();
  const double started = ctx_.clock->wall_seconds();
  ctx_.figures.set_start(eoa(), started);
  ctx_.clock->sleep(ctx_.random->uniform(1, 8));
  bool pause_logged = false;
  bool limit_logged = false;
  for (;;) {
    if (!ctx_.run.trading() && !ctx_.run.closing()) {
      try {
        wind_down(started);
      } catch (const JournalError& e) {
        ctx_.journal.report_failure(note(), e);
      } catch (const std::exception& e) {
        ctx_.log("ERROR", std::string("交易错误: ") + e.what());
      }
    }
    if (should_exit()) break;
    account_->sell_only = nullptr;  // trading again: a later stop sells every holding
    const AccountFlag flag = account_flag(*ctx_.registry.status_map(), eoa());
    if (flag != AccountFlag::Enabled) {
      if (!pause_logged) {
        ctx_.log("INFO", flag == AccountFlag::Removed ? "[" + note() + "] 已从配置文件中删除，停止交易（持仓先卖出）..."
                                                      : "[" + note() + "] 检测到停用状态，暂停交易...");
        pause_logged = true;
      }
      try {
        // A disabled or removed account leaves nothing behind: its holdings are sold before it rests.
        if (sell_earlier_holdings()) continue;
      } catch (const JournalError& e) {
        ctx_.journal.report_failure(note(), e);
      } catch (const std::exception& e) {
        ctx_.log("ERROR", std::string("交易错误: ") + e.what());
      }
      ctx_.clock->sleep(2);
      continue;
    }
    if (pause_logged) {
      ctx_.log("INFO", "[" + note() + "] 重新启用，恢复交易！");
      pause_logged = false;
    }
    try {
      if (sell_earlier_holdings()) continue;
      // Nothing is held now: a new note or proxy saved for the account takes effect here.
      ctx_.registry.apply_pending_settings(*account_);
      // A limit reached: the round that reached it has ended and its holding is sold; rest
      // until the limit is raised or cleared, or a new day begins.
      auto [limit, why] = ctx_.limits.check(eoa(), *ctx_.journal.require(), ctx_.clock->wall_seconds());
      if (limit != LimitState::None) {
        if (!limit_logged)
          ctx_.log("WARNING", "[" + note() + "] " + (limit == LimitState::TargetReached ? "🎯 已达目标" : "⛔ 已达上限") +
                                  ": " + why + "，暂停交易");
        limit_logged = true;
        ctx_.clock->sleep(2);
        continue;
      }
      if (limit_logged) ctx_.log("INFO", "[" + note() + "] 限额已解除，恢复交易！");
      limit_logged = false;
      trade_round(ctx_.params.get().buy_amount_usdt);
    } catch (const JournalError& e) {
      ctx_.journal.report_failure(note(), e);
      ctx_.registry.release_worker(*account_);
      break;
    } catch (const std::exception& e) {
      ctx_.log("ERROR", std::string("交易错误: ") + e.what());
      ctx_.clock->sleep(5);
    }
  }
  if (ctx_.run.worker_ended() == 0 && !ctx_.run.trading() && !ctx_.run.closing()) ctx_.reconciler.log_leftovers();
}

void TradeWorker::trade_round(double buy_amount) {
  const AccountConfig& cfg = *account_->config;
  const std::string& note = cfg.note;
  std::shared_ptr<OrderJournal> journal = ctx_.journal.require();
  std::shared_ptr<const MarketList> cache = ctx_.ranking();
  // A token whose holding is in doubt is not bought again: new shares would be offered together
  // with the doubtful ones, refused with them, and set aside with them.
  std::set<std::string> aside = set_aside_tokens(*journal);
  // Nor, where the chain settles unanswered orders, is one with an unanswered order: an
  // unanswered buy and sell of one token cannot be told apart by the chain's balance.
  if (chain_settles())
    for (const JournalOrder& o : journal->unknown_orders(key_)) aside.insert(o.token_id);
  std::vector<const MarketEntry*> candidates;
  for (const MarketEntry& e : *cache)
    if (e.valid && e.ask_depth_usdt >= buy_amount * 0.8 && e.bid_depth_usdt >= buy_amount * 0.8 && !aside.count(e.token_id))
      candidates.push_back(&e);
  if (candidates.empty()) {
    ctx_.clock->sleep(3);
    return;
  }
  const long long pool = std::min<long long>(static_cast<long long>(candidates.size()), 5);
  const MarketEntry& target = *candidates[static_cast<std::size_t>(ctx_.random->uniform_int(0, pool - 1))];
  if (!target.title) throw std::runtime_error("the chosen market has no title");
  ctx_.log("TRADE", "[" + note + "] 本轮市场:" + log_title(*target.title) + " [" + target.direction +
                        "] 买入价:" + fixed(target.ask_p, 1) + " 卖出价:" + fixed(target.bid_p, 1) +
                        " 预计损耗:" + fixed(target.loss_usdt, 3) + "U");

  // A fill-and-kill buy walks the asks as deep as its USDT reaches: the book is read afresh and
  // only what the asks up to the planned ask plus the floor's tolerance take is spent.
  double buy_price = target.raw_ask_p;
  TokenClaims::Claim claim;  // this round's shares, counted by the other rounds until it ends
  if (const double pct = ctx_.params.sell_floor_pct(); pct > 0) {
    const std::optional<BookLevels> book = ctx_.book(target.token_id);
    const double limit = target.raw_ask_p * (1 + pct / 100);
    const double can = book ? usdt_asked_at_or_below(*book, limit) : 0;
    if (can < buy_amount * 0.8) {
      const double best = book && !book->asks.empty() ? book->asks.front().price : 0;
      ctx_.log("INFO", "[" + note + "] 盘口已变化，跳过本轮: " + market_label(*target.title, target.direction) + " 卖一 " +
                           fixed(best * 100, 1) + "，限价 " + fixed(limit * 100, 1) + " 以内只有 " + fixed(can, 2) + "U");
      ctx_.clock->sleep(3);
      return;
    }
    // Nor is more bought than the bids seen now take back above its floor, after the shares the
    // other rounds on this token sell into them: a walk up thin asks, or a crowd of accounts,
    // would leave the floor over the best bid, and the round unsold until the market rises.
    const BuyPlan plan = plan_buy(*book, limit, pct, buy_amount, ctx_.claims.claimed(target.token_id));
    if (plan.usdt < buy_amount * 0.8) {
      const double bid = book->bids.empty() ? 0 : book->bids.front().price;
      ctx_.log("INFO", "[" + note + "] 盘口已变化，跳过本轮: " + market_label(*target.title, target.direction) + " 买一 " +
                           fixed(bid * 100, 1) + "，保护价以上的买单只够卖回 " + fixed(plan.usdt, 2) + "U");
      ctx_.clock->sleep(3);
      return;
    }
    buy_amount = plan.usdt;
    buy_price = plan.price;
    claim = ctx_.claims.claim(target.token_id, plan.usdt / plan.price);
  }
  const BigInt amount = buy_amount_base_units(buy_amount);
  if (!chain_allows_buy(*journal, amount)) return;
  // Signed to the last header before it is written down: a signing failure leaves no row.
  const NewOrder signed_buy = sign_new_order(*journal, cfg, target.token_id, amount, "BUY");
  const PreparedOrder& prepared = signed_buy.prepared;
  if (!ctx_.run.trading() || ctx_.run.closing()) return;  // a stop asked for meanwhile: no new buy
  const double placed_at = ctx_.clock->wall_seconds();
  OrderIntent intent{key_, "BUY", target.token_id, *target.title, target.direction, amount, buy_price, signed_buy.salt, placed_at};
  intent.digest = signed_buy.digest;
  // The round and its buy in one write: one wait for the disk before the order leaves.
  const auto [round, id] = journal->begin_round_with_buy(intent, buy_amount, target.loss_usdt);
  intent.round_id = round;
  if (!ctx_.run.trading() || ctx_.run.closing()) {
    // A stop that came while the order was written down: it never leaves.
    journal->order_not_sent(id, "停止交易", ctx_.clock->wall_seconds());
    journal->round_unfilled(round, ctx_.clock->wall_seconds());
    return;
  }
  PlaceResult result = account_->client->send_prepared(prepared);

  BigInt hold = 0;
  const std::optional<json>& response = result.answer;
  const double now = ctx_.clock->wall_seconds();
  if (result.kind == PlaceResult::Kind::NotSent) {
    // The request never left (its failure is reported by the client): nothing was placed.
    journal->order_not_sent(id, result.text, now);
    journal->round_unfilled(round, now);
  } else if (result.kind == PlaceResult::Kind::NoAnswer) {
    mark_unknown(*journal, id, now);
    log_unknown_order("BUY", *target.title, target.direction, target.token_id, amount);
  } else if (result.kind == PlaceResult::Kind::Refused && may_answer_a_duplicate(result.text)) {
    mark_unknown(*journal, id, now);
    log_unknown_order("BUY", *target.title, target.direction, target.token_id, amount);
  } else if (result.kind == PlaceResult::Kind::Refused) {
    journal->order_refused(id, result.text, now);
    journal->round_unfilled(round, now);
  } else if (present(response) && !response->is_object()) {
    mark_unknown(*journal, id, now);
    throw std::runtime_error("unexpected answer: " + response->dump());
  } else if (accepted(response) && has_order_id(*response)) {
    record_placed(*journal, id, order_id_text(*response), intent.digest);
    auto [poll, observed] = check_fill(*journal, id, intent, order_id_text(*response));
    hold = poll.executed;
    if (hold > 0) {
      // Booked once, by whoever saw the first fill: this check or the reconciler.
      if (observed.first_buy_fill) ctx_.figures.add(eoa(), buy_amount, target.loss_usdt, 0);
      ctx_.log("SUCCESS", "[" + note + "] 买入成交! 持仓: " + shares_text(hold));
    } else {
      ctx_.log("WARNING", "[" + note + "] FAK买单未成交");
      if (poll.final) journal->round_unfilled(round, ctx_.clock->wall_seconds());
      else
        ctx_.log("INFO", "[" + note + "] 交易所尚未给出该买单的最终状态: 对账每 3 秒查询一次，链上成交事件到达时按其结算");
    }
  } else if (accepted(response) && lower(response->dump()).find("balance") != std::string::npos) {
    journal->order_refused(id, response->dump(), now);
    journal->round_unfilled(round, now);
    ctx_.log("ERROR", "[" + note + "] 余额不足! 暂停60秒");
    ctx_.clock->sleep(60);
  } else if (accepted(response)) {
    // A 2xx answer with neither an order id nor an error: it may have been placed.
    mark_unknown(*journal, id, now);
    log_unknown_order("BUY", *target.title, target.direction, target.token_id, amount);
  } else if (response && may_answer_a_duplicate(response->dump())) {
    mark_unknown(*journal, id, now);
    log_unknown_order("BUY", *target.title, target.direction, target.token_id, amount);
  } else {
    journal->order_refused(id, response ? response->dump() : "", now);
    journal->round_unfilled(round, now);
  }
  // The floor is taken from what the buy paid: a book that gave more shares than its walk was
  // priced at lowers it.
  if (hold > 0)
    sell_holding({target.token_id, *target.title, target.direction, target.raw_bid_p, round,
                  price_paid_at_most(buy_price, amount, hold)},
                 true);
  claim = {};
  ctx_.clock->sleep(ctx_.random->uniform(3, 8));
}

}  // namespace corvantis
