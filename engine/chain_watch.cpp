#include "engine/chain_watch.hpp"

#include <algorithm>

#include "engine/log_text.hpp"
#include "engine/order_answers.hpp"
#include "engine/trade_worker.hpp"
#include "exchange/abi_calls.hpp"
#include "exchange/text_util.hpp"

namespace corvantis {

namespace {

double usdt_of(const BigInt& base_units) { return base_units.convert_to<double>() / 1e18; }

std::string proxy_key(const AccountConfig& cfg) {
  const auto proxies = cfg.get_requests_proxies();
  return proxies ? proxies->https : std::string("(system)");
}

}  // namespace

ChainWatch::ChainWatch(std::optional<ChainSettings> settings, JournalAccess& journal, AccountRegistry& registry,
                       AccountFigures& figures, RunControl& run, std::shared_ptr<EngineClock> clock, LogSink log,
                       std::function<std::shared_ptr<const MarketList>()> ranking, Options options)
    : settings_(std::move(settings)),
      journal_(journal),
      registry_(registry),
      figures_(figures),
      run_(run),
      clock_(std::move(clock)),
      log_(std::move(log)),
      ranking_(std::move(ranking)),
      options_(options) {}

std::shared_ptr<ChainRpc> ChainWatch::reader_of(RegisteredAccount& account, bool second) {
  std::shared_ptr<AccountConfig> cfg = account.config.load();
  const std::string key = account_key(cfg->eoa_address.value_or("")) + "\n" + proxy_key(*cfg) + (second ? "\n2" : "");
  std::lock_guard lock(mutex_);
  auto& reader = readers_[key];
  if (!reader) {
    ChainSettings node = *settings_;
    if (second) node.rpc_url = settings_->rpc_url_2;
    reader = std::make_shared<ChainRpc>(node, cfg->get_requests_proxies(), [clock = clock_] { return clock->wall_seconds(); });
    reader->set_failure_sink([this, note = cfg->note](const std::string& cause, const std::string& detail) {
      const std::string line = failures_.report(note, cause, detail, clock_->steady_seconds());
      if (!line.empty()) log_("WARNING", line);
    });
  }
  return reader;
}

bool ChainWatch::on() {
  if (!settings_) return false;
  {
    std::lock_guard lock(mutex_);
    if (chain_checked_ != 0) return chain_checked_ > 0;
  }
  // Asked once, through the first account's route (or directly when there is none yet).
  const auto accounts = registry_.accounts();
  std::optional<std::uint64_t> id;
  if (!accounts.empty()) id = reader_of(*accounts.front())->chain_id();
  else id = ChainRpc(*settings_, ProxyMap{}, [clock = clock_] { return clock->wall_seconds(); }).chain_id();
  if (!id) return false;  // asked again at the next read
  std::lock_guard lock(mutex_);
  if (*id == kBscChainId) {
    chain_checked_ = 1;
    log_("INFO", "链上读取已开启: " + rpc_url_shown(settings_->rpc_url) + (holdings_checked() ? "（含持仓核对）" : ""));
  } else {
    chain_checked_ = -1;
    log_("ERROR", "链上读取已关闭: RPC 的链 ID 为 " + std::to_string(*id) + "，不是 BNB Smart Chain (56)");
  }
  return chain_checked_ > 0;
}

std::optional<BigInt> ChainWatch::read_usdt(RegisteredAccount& account) {
  if (!on()) return std::nullopt;
  const std::string wallet = account.config->proxy_wallet_address.value_or("");
  try {
    auto read = reader_of(account)->balances(wallet, {});
    if (!read) return std::nullopt;
    std::lock_guard lock(mutex_);
    ChainView& v = views_[account_key(account.config->eoa_address.value_or(""))];
    v.usdt = usdt_of(read->usdt);
    v.read_at = clock_->wall_seconds();
    return read->usdt;
  } catch (const std::invalid_argument&) {
    return std::nullopt;  // no wallet address to read
  }
}

int ChainWatch::pass() {
  if (!on()) return 0;
  std::shared_ptr<OrderJournal> journal = journal_.get();
  if (!journal) return 0;
  // The best bid of each ranked token, to value the shares read.
  std::map<std::string, double> bids;
  if (const std::shared_ptr<const MarketList> ranking = ranking_ ? ranking_() : nullptr)
    for (const MarketEntry& e : *ranking)
      if (e.raw_bid_p > 0) bids.emplace(e.token_id, e.raw_bid_p);
  int read = 0;
  bool outstanding = false;
  for (const auto& account : registry_.accounts()) {
    std::shared_ptr<AccountConfig> cfg = account->config.load();
    const std::string key = account_key(cfg->eoa_address.value_or(""));
    const std::string wallet = cfg->proxy_wallet_address.value_or("");
    if (holdings_checked() && !journal->unknown_orders(key).empty()) outstanding = true;
    std::optional<BlockStamp> head;
    HeldConnection held(*reader_of(*account));  // the reads of this pass share one handshake
    try {
      if (holdings_checked()) {
        head = read_transfers(*account, *journal, readings_[key]);
        if (!head) {
          outstanding = true;  // not caught up, or the node failed: read again soon
          continue;
        }
      }
      const std::vector<std::string> tokens = holdings_checked() ? journal->tokens_to_check(key) : std::vector<std::string>{};
      // With the transfers read: the balances at the same block, a check of what they settled.
      const std::optional<ChainBalances> chain =
          reader_of(*account)->balances(wallet, tokens, head ? std::optional<std::uint64_t>(head->number) : std::nullopt);
      if (!chain) continue;
      ++read;
      double value = 0;
      bool valued = false;
      for (const auto& [token, shares] : chain->shares)
        if (auto bid = bids.find(token); bid != bids.end()) value += usdt_of(shares) * bid->second, valued = true;
      {
        std::lock_guard lock(mutex_);
        ChainView& v = views_[key];
        v.usdt = usdt_of(chain->usdt);
        v.share_value = holdings_checked() ? std::optional<double>(valued ? value : 0) : std::nullopt;
        v.read_at = clock_->wall_seconds();
      }
      if (head) {
        const double since = journal->transfer_reading_started(key).value_or(1e18);
        check_balances(*account, *journal, *chain, since);
        // Fills made lately whose settlement has not come yet keep the watch reading.
        const double lately = clock_->wall_seconds() - settings_->settlement_window_s - 300;
        if (!journal->unsettled_shares(key, std::max(since, lately)).empty()) outstanding = true;
      } else if (holdings_checked()) {
        outstanding = true;
      }
    } catch (const std::invalid_argument&) {
      continue;  // no wallet address or a token id that is not a number: nothing to read
    }
  }
  outstanding_ = outstanding;
  return read;
}

std::optional<BlockStamp> ChainWatch::read_transfers(RegisteredAccount& account, OrderJournal& journal, Reading& reading) {
  std::shared_ptr<AccountConfig> cfg = account.config.load();
  const std::string key = account_key(cfg->eoa_address.value_or(""));
  const std::string wallet = lower(cfg->proxy_wallet_address.value_or(""));
  const std::shared_ptr<ChainRpc> reader = reader_of(account);
  const std::optional<BlockStamp> head = reader->finalized_block(settings_->confirmations);
  if (!head) return std::nullopt;
  const double now = clock_->steady_seconds();
  auto refuse = [&](const std::string& cause, const std::string& detail) {
    if (!failures_.report(cfg->note, cause, detail, now).empty())
      log_("WARNING", "[" + cfg->note + "] " + cause + ": " + detail + "；链上结算暂停");
    return std::nullopt;
  };
  // A node behind the one read before, or one that has stopped: nothing it says settles.
  if (reading.head && head->number < reading.head->number)
    return refuse("链上节点区块倒退", "最终确认区块 " + std::to_string(head->number) + " 低于已读到的 " + std::to_string(reading.head->number));
  if (!reading.head || head->number > reading.head->number) {
    reading.head = head;
    reading.head_moved_at = now;
  } else if (now - reading.head_moved_at >= options_.stale_after_s) {
    return refuse("链上节点停滞", "最终确认区块 " + std::to_string(head->number) + " 已 " +
                                      std::to_string(static_cast<long long>(now - reading.head_moved_at)) + " 秒未前进");
  }
  std::optional<std::uint64_t> cursor = journal.transfer_cursor(key);
  if (!cursor) {
    double since = 0;
    cursor = first_block(*reader, journal, key, *head, since);
    if (!cursor) return std::nullopt;
    journal.start_transfer_reading(key, *cursor, since);
  }
  bool caught_up = *cursor > head->number;
  if (!caught_up) {
    std::optional<TransferRead> read = reader->transfer_events(wallet, *cursor, head->number, reading.plan, options_.most_batches);
    if (read) {
      std::vector<std::uint64_t> blocks;
      for (const TransferEvent& e : read->events)
        if (blocks.empty() || blocks.back() != e.block) blocks.push_back(e.block);
      std::map<std::uint64_t, double> times;
      if (!blocks.empty()) {
        const auto stamps = reader->block_times(blocks);
        if (!stamps) return std::nullopt;  // an event is settled only with its time
        for (const auto& [block, time] : *stamps) times[block] = static_cast<double>(time);
      }
      const int fresh = journal.record_transfers(key, read->events, times, read->read_to);
      caught_up = read->read_to == head->number;
      if (fresh > 0 || caught_up) settle(account, journal, caught_up ? head : std::nullopt);
    }
  } else {
    settle(account, journal, head);
  }
  return caught_up ? head : std::nullopt;
}

std::optional<std::uint64_t> ChainWatch::first_block(ChainRpc& reader, OrderJournal& journal, const std::string& key,
                                                     const BlockStamp& head, double& since) {
  // The oldest order that may still settle: one not final, or one made within the settlement
  // window (its transfers may still come), less some slack for the clocks.
  constexpr double kSlack = 60;
  double oldest = clock_->wall_seconds() - settings_->settlement_window_s - kSlack;
  bool open = false;
  for (const JournalOrder& o : journal.unknown_orders(key)) oldest = std::min(oldest, o.created_at - kSlack), open = true;
  for (const JournalOrder& o : journal.unconfirmed(key)) oldest = std::min(oldest, o.created_at - kSlack), open = true;
  since = oldest;
  if (!open && journal.orders_made_between(key, "", "", oldest, 1e18).empty()) {
    since = static_cast<double>(head.time);
    return head.number + 1;
  }
  if (static_cast<double>(head.time) <= oldest) return head.number;
  // Back from the head at the fastest pace the chain makes blocks, checked against the block's
  // own time and moved back further until it is no later than the order.
  std::uint64_t distance = static_cast<std::uint64_t>((static_cast<double>(head.time) - oldest) / 0.5) + 1;
  for (int tries = 0; tries < 8; ++tries) {
    const std::uint64_t guess = head.number > distance ? head.number - distance : 0;
    const auto times = reader.block_times({guess});
    if (!times) return std::nullopt;
    if (guess == 0 || static_cast<double>(times->begin()->second) <= oldest) return guess;
    distance *= 2;
  }
  return head.number > distance ? head.number - distance : 0;
}

std::optional<JournalOrder> ChainWatch::order_of(OrderJournal& journal, const std::string& key, const ChainSettlement& s,
                                                 double window) {
  // Clocks differ a little: an order's time and its block's time are compared with this slack.
  constexpr double kClockSlack = 15;
  if (!s.block_time || s.token_id.empty() || s.token_id == "*" || s.shares == 0) return std::nullopt;
  const bool buy = s.shares > 0;
  if ((buy && s.usdt > 0) || (!buy && s.usdt < 0)) return std::nullopt;  // shares and USDT the same way: no trade
  const BigInt shares = buy ? s.shares : BigInt(-s.shares);
  const std::vector<JournalOrder> made =
      journal.orders_made_between(key, s.token_id, buy ? "BUY" : "SELL", *s.block_time - window - kClockSlack, *s.block_time + kClockSlack);
  auto answered = [](const JournalOrder& o) { return o.state == kOrderPlaced; };
  auto room = [](const JournalOrder& o) {
    const BigInt most = fill_limit(o.side, o.maker_amount);
    return most > o.settled_shares ? BigInt(most - o.settled_shares) : BigInt(0);
  };
  // An answered order whose fill this is exactly, else the oldest unanswered order it fits,
  // else the oldest order it fits at all.
  for (const JournalOrder& o : made)
    if (answered(o) && o.final && o.executed > o.settled_shares && o.executed - o.settled_shares == shares) return o;
  for (const JournalOrder& o : made)
    if (!answered(o) && room(o) >= shares) return o;
  for (const JournalOrder& o : made)
    if (room(o) >= shares) return o;
  return std::nullopt;
}

void ChainWatch::settle(RegisteredAccount& account, OrderJournal& journal, std::optional<BlockStamp> head) {
  std::shared_ptr<AccountConfig> cfg = account.config.load();
  const std::string key = account_key(cfg->eoa_address.value_or(""));
  const std::string eoa = cfg->eoa_address.value_or("");
  const std::string wallet = lower(cfg->proxy_wallet_address.value_or(""));
  const std::string note = cfg->note;
  const double window = settings_->settlement_window_s;
  const double since = journal.transfer_reading_started(key).value_or(1e18);
  bool held_back = false;
  for (const ChainSettlement& s : journal.unexplained_settlements(key, wallet)) {
    const std::string tx = s.tx_hash.substr(0, 10) + "…";
    if (std::optional<JournalOrder> o = order_of(journal, key, s, window)) {
      const bool unanswered = o->state != kOrderPlaced;
      // What moves a holding on the chain's word alone needs the second node's word too.
      if (unanswered && !second_node_agrees(account, journal, s)) {
        held_back = true;
        continue;
      }
      journal.explain_settlement(key, s, kSettledOrder, o->id, false);
      const BigInt settled = o->settled_shares + (s.shares < 0 ? BigInt(-s.shares) : s.shares);
      if (!unanswered && o->final && settled > o->executed) {
        // The exchange answered less than settled: the settlement wins.
        log_("WARNING", "[" + note + "] 链上结算与交易所应答不符: " + (o->side == "BUY" ? "买单" : "卖单") + " #" +
                            std::to_string(o->id) + " " + market_label(o->title, o->direction) + " 交易所应答成交 " +
                            shares_text(o->executed) + "，链上结算 " + shares_text(settled) + "（交易 " + tx + "），按链上结算更正");
        for (const ClosedRound& r : journal.correct_executed(o->id, settled, clock_->wall_seconds()))
          figures_.add(eoa, r.buy_amount_usdt, 0, 1);
      }
      continue;
    }
    // No order of the program: a deposit, a withdrawal, or a trade made elsewhere.
    if (s.shares == 0 || s.token_id.empty()) {
      const bool in = s.usdt > 0;
      journal.explain_settlement(key, s, in ? kSettledDeposit : kSettledWithdrawal, 0, false);
      log_("INFO", "[" + note + "] 链上" + (in ? "转入" : "转出") + " USDT " + shares_text(in ? s.usdt : BigInt(-s.usdt)) + "（交易 " +
                       tx + "，" + (in ? "充值或转账" : "提现或转账") + "），不计入损耗和交易量");
      continue;
    }
    const bool held = s.token_id != "*" && journal.holding(key, s.token_id) > 0;
    if (held && !second_node_agrees(account, journal, s)) {
      held_back = true;
      continue;
    }
    journal.explain_settlement(key, s, kSettledElsewhere, 0, held);
    const std::string moved = std::string(s.shares > 0 ? "转入 " : "转出 ") + shares_text(s.shares > 0 ? s.shares : BigInt(-s.shares));
    if (held)
      log_("WARNING", "[" + note + "] 链上发现本程序以外的成交: token " + s.token_id + " " + moved + "（交易 " + tx +
                          "），持仓已按此调整；不计入损耗和交易量");
    else
      log_("INFO", "[" + note + "] 链上发现本程序以外的转账: token " + (s.token_id == "*" ? std::string("（多个）") : s.token_id) + " " +
                       moved + "（交易 " + tx + "），不计入损耗和交易量");
  }
  const double at = clock_->wall_seconds();
  // The unanswered orders: what their transfers moved, final once the window has passed.
  for (const JournalOrder& o : journal.unknown_orders(key)) {
    const bool over = head && !held_back && static_cast<double>(head->time) >= o.created_at + window;
    if (o.settled_shares <= o.executed && !over) continue;
    const ObserveResult observed = journal.observe(o.id, o.settled_shares, over, at, std::nullopt, true);
    if (observed.first_buy_fill) figures_.add(eoa, observed.buy_amount_usdt, observed.predicted_loss, 0);
    for (const ClosedRound& r : observed.closed) figures_.add(eoa, r.buy_amount_usdt, 0, 1);
    // The holding is settled too: a doubt about it is over once no unanswered sell is left.
    if (over) {
      for (const ClosedRound& r : journal.close_position(key, o.token_id, kWriteOffBaseUnits, at)) figures_.add(eoa, r.buy_amount_usdt, 0, 1);
    }
    const std::string what = std::string(o.side == "BUY" ? "买单" : "卖单") + " #" + std::to_string(o.id) + " " +
                             market_label(o.title, o.direction);
    if (observed.increase > 0)
      log_("WARNING", "[" + note + "] 链上结算: 无应答的" + what + " 成交 " + shares_text(observed.increase) +
                          (o.side == "BUY" ? "，已计入持仓，将卖出" : "，已从持仓中扣除"));
    else if (over && o.settled_shares == 0)
      log_("INFO", "[" + note + "] 链上结算: 无应答的" + what + " 在结算时限内没有链上转账，未成交，已结清");
  }
  if (!head || held_back) return;
  // Answered fills the chain settled otherwise, once their window has passed: the settlement wins.
  for (const JournalOrder& o : journal.unsettled_fills(key, since, static_cast<double>(head->time) - window - 15)) {
    if (o.settled_shares == 0) {
      // No transfer at all: the exchange's answer stands until the chain shows something.
      tell_not_written({key, "#" + std::to_string(o.id)}, o.executed,
                       "[" + note + "] 链上核对: " + (o.side == "BUY" ? "买单" : "卖单") + " #" + std::to_string(o.id) + " " +
                           market_label(o.title, o.direction) + " 交易所应答成交 " + shares_text(o.executed) +
                           "，结算时限已过仍无链上转账，未更正；请在交易所网页核对");
      continue;
    }
    log_("WARNING", "[" + note + "] 链上结算与交易所应答不符: " + (o.side == "BUY" ? "买单" : "卖单") + " #" + std::to_string(o.id) + " " +
                        market_label(o.title, o.direction) + " 交易所应答成交 " + shares_text(o.executed) + "，链上结算 " +
                        shares_text(o.settled_shares) + "，按链上结算更正");
    for (const ClosedRound& r : journal.correct_executed(o.id, o.settled_shares, at)) figures_.add(eoa, r.buy_amount_usdt, 0, 1);
  }
  // Each round whose orders are all settled: its loss is what they paid and received.
  for (const auto& [round, loss] : journal.settled_round_losses(key, since)) journal.set_chain_loss(round, usdt_of(loss));
}

void ChainWatch::check_balances(RegisteredAccount& account, OrderJournal& journal, const ChainBalances& chain, double since) {
  std::shared_ptr<AccountConfig> cfg = account.config.load();
  const std::string key = account_key(cfg->eoa_address.value_or(""));
  const std::map<std::string, BigInt> unsettled = journal.unsettled_shares(key, since);
  const std::vector<SetAside> aside = journal.set_aside_holdings(key);
  for (const auto& [token, on_chain] : chain.shares) {
    const auto slot = std::make_pair(key, token);
    if (journal.answer_pending(key, token)) continue;  // an answer on its way may move it
    const BigInt held = journal.holding(key, token);
    auto gap = unsettled.find(token);
    const BigInt expected = held - (gap == unsettled.end() ? BigInt(0) : gap->second);
    // Dust the journal wrote off stays on the chain.
    const BigInt diff = on_chain - expected;
    if ((diff >= -1000 && diff <= 1000) || (diff >= 0 && diff <= BigInt(1000000000))) {
      refused_told_.erase(slot);
      continue;
    }
    // The exchange's own word that the shares are gone, and the chain showing fewer: the holding
    // is what the chain holds.
    const std::string& this_token = token;
    const bool gone = std::any_of(aside.begin(), aside.end(), [&](const SetAside& a) {
      return a.token_id == this_token && a.reason == kShortOnExchangeReason;
    });
    if (gone && on_chain < expected && gap == unsettled.end()) {
      for (const ClosedRound& r : journal.settle_holding(key, token, on_chain, clock_->wall_seconds()))
        figures_.add(cfg->eoa_address.value_or(""), r.buy_amount_usdt, 0, 1);
      log_("WARNING", "[" + cfg->note + "] 链上持仓少于订单日志: token " + token + " 交易所表示持仓不足，按链上数量 " + shares_text(on_chain) +
                          " 更正（原为 " + shares_text(held) + "）");
      continue;
    }
    tell_not_written(slot, on_chain,
                     "[" + cfg->note + "] 链上核对: token " + token + " 区块 " + std::to_string(chain.block) + " 的链上数量 " +
                         shares_text(on_chain) + " 与订单日志的 " + shares_text(expected) +
                         "（持仓减未结算）不符，未更正；请在交易所网页核对该账户的持仓");
  }
}

bool ChainWatch::second_node_agrees(RegisteredAccount& account, OrderJournal& journal, const ChainSettlement& s) {
  if (settings_->rpc_url_2.empty()) return true;
  std::shared_ptr<AccountConfig> cfg = account.config.load();
  const std::string key = account_key(cfg->eoa_address.value_or(""));
  auto of_tx = [&](std::vector<TransferEvent> events) {
    std::erase_if(events, [&](const TransferEvent& e) { return e.tx_hash != s.tx_hash; });
    return events;
  };
  std::vector<TransferEvent> mine = of_tx(journal.transfers(key, s.block));
  LogRangePlanner one(1);
  std::optional<TransferRead> second;
  try {
    second = reader_of(account, true)->transfer_events(lower(cfg->proxy_wallet_address.value_or("")), s.block, s.block, one, 1);
  } catch (const std::invalid_argument&) {
  }
  const bool same = second && of_tx(second->events) == of_tx(std::move(mine));
  if (!same)
    tell_not_written({key, s.tx_hash}, 0,
                     "[" + cfg->note + "] 链上核对: 交易 " + s.tx_hash.substr(0, 10) + "… 第二个 RPC 节点的转账记录与第一个不符（或未能读取），暂不结算");
  else
    refused_told_.erase({key, s.tx_hash});
  return same;
}

void ChainWatch::tell_not_written(const std::pair<std::string, std::string>& slot, const BigInt& on_chain,
                                  const std::string& line) {
  auto told = refused_told_.find(slot);
  if (told != refused_told_.end() && told->second == on_chain) return;
  refused_told_[slot] = on_chain;
  log_("WARNING", line);
}

void ChainWatch::run_loop() {
  if (!settings_) return;  // the chain is not read
  double last = -1e18;
  bool was_active = false;
  std::size_t registered_then = 0;
  while (!run_.closing()) {
    // Trading, or settlements still to come after it: read every interval; else now and then.
    const bool active = run_.trading() || run_.live_workers() > 0 || outstanding_;
    const double now = clock_->steady_seconds();
    const std::size_t registered = registry_.count();
    if (now - last >= (active ? options_.interval_s : options_.idle_interval_s) || active != was_active ||
        registered != registered_then) {
      last = now, registered_then = registered;
      try {
        pass();
      } catch (const JournalError& e) {
        journal_.report_failure("链上核对", e);
      } catch (const std::exception& e) {
        log_("ERROR", std::string("链上核对错误: ") + e.what());
      }
    }
    was_active = active;
    clock_->sleep(1);
  }
}

std::map<std::string, ChainView> ChainWatch::views() const {
  std::lock_guard lock(mutex_);
  return views_;
}

}  // namespace corvantis
