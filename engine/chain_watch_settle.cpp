// The chain watch's settlement: each account's fill events settle the orders their digests name,
// its transfers are checked against them (or, where the node serves no fill events, given to
// orders only where that cannot go wrong), the balances checked against what the journal holds,
// a second node asked where one is set.
#include <algorithm>

#include "engine/chain_watch.hpp"
#include "engine/order_settlement.hpp"
#include "engine/log_text.hpp"
#include "engine/money.hpp"
#include "engine/order_answers.hpp"
#include "engine/trade_worker.hpp"
#include "exchange/text_util.hpp"

namespace corvantis {

namespace {

// Clocks differ a little: an order's time and its block's time are compared with this slack
// where the node serves no fill events (time decides nothing where it does).
constexpr double kClockSlack = 15;
// Trades without any fill event that show the node serves none (where none was ever seen).
constexpr int kTradesShowingNoFillEvents = 3;

std::string tx_text(const std::string& tx) { return tx.substr(0, 10) + "…"; }

std::string side_word(const std::string& side) { return side == "BUY" ? "买单" : "卖单"; }

ChainSettlement settlement_of(const OtherTransaction& t) {
  ChainSettlement s;
  s.tx_hash = t.tx_hash, s.block = t.block, s.block_time = t.block_time, s.usdt = t.moves.usdt;
  if (t.moves.shares.size() == 1) s.token_id = t.moves.shares.begin()->first, s.shares = t.moves.shares.begin()->second;
  else if (!t.moves.shares.empty()) s.token_id = "*";
  return s;
}

}  // namespace

double ChainWatch::window(OrderJournal& journal) {
  // The larger of the setting and three times the slowest settlement of the last hour.
  const double window = std::max(settings_->settlement_window_s, 3 * journal.slowest_settlement(clock_->wall_seconds() - 3600));
  window_seen_ = window;
  return window;
}

void ChainWatch::settle_fills(RegisteredAccount& account, OrderJournal& journal, const SettlementPlan& plan) {
  std::shared_ptr<AccountConfig> cfg = account.config.load();
  const std::string key = account_key(cfg->eoa_address.value_or(""));
  const std::string eoa = cfg->eoa_address.value_or("");
  const std::string& note = cfg->note;
  const double at = clock_->wall_seconds();
  for (const SettledFill& f : plan.fills) {
    const std::string tx = tx_text(f.fill.tx_hash);
    if (!f.order) {
      journal.fill_of_no_order(key, f.fill);
      log_("INFO", "[" + note + "] 链上发现本程序以外的订单成交: 订单 " + tx_text(f.fill.order_hash) + " " + side_word(f.effect.side) +
                       " token " + f.effect.token_id + " " + shares_text(f.effect.shares) + "（交易 " + tx +
                       "，网页或其他程序的订单），不计入损耗和交易量，不改变本程序的持仓");
      continue;
    }
    const JournalOrder o = journal.order(f.order);
    const FillApplied a = journal.apply_fill(key, f.fill, f.order, f.effect.shares, f.effect.usdt, f.effect.fee, at);
    if (a.first_buy_fill) figures_.add(eoa, a.buy_amount_usdt, a.predicted_loss, 0);
    if (a.reopened) figures_.add(eoa, -a.buy_amount_usdt, 0, -1);
    for (const ClosedRound& r : a.closed) figures_.add(eoa, r.buy_amount_usdt, 0, 1);
    if (a.increase <= 0) continue;
    const std::string what = side_word(o.side) + " " + order_key_text(o) + " " + market_label(o.title, o.direction);
    const std::string then = o.side == "BUY" ? "，已计入持仓，将卖出" : "，已从持仓中扣除";
    if (a.was_final_unfilled) {
      const double lag = f.fill.block_time.value_or(at) - o.created_at;
      log_("WARNING", "[" + note + "] 迟到的链上成交: " + what + " 下单 " + std::to_string(static_cast<long long>(lag)) +
                          " 秒后才结算（已按未成交结清），成交 " + shares_text(a.increase) + "（交易 " + tx + "）" + then);
    } else if (o.state != kOrderPlaced) {
      log_("WARNING", "[" + note + "] 链上结算: 无应答的" + what + " 成交 " + shares_text(a.increase) + then);
    } else if (o.final) {
      log_("WARNING", "[" + note + "] 链上结算与交易所应答不符: " + what + " 交易所应答成交 " + shares_text(o.executed) +
                          "，链上结算 " + shares_text(o.executed + a.increase) + "（交易 " + tx + "），按链上结算更正");
    } else {
      log_("SUCCESS", "[" + note + "] 链上成交确认: " + what + " 成交 " + shares_text(a.increase) + "（交易 " + tx + "）" + then);
    }
    if (a.reopened)
      log_("WARNING", "[" + note + "] 已结束的轮次 #" + std::to_string(o.round_id) + " 的买单在链上多成交 " + shares_text(a.increase) +
                          "，轮次重新打开，多出的份额将在该轮次中卖出");
  }
  for (const TransactionCheck& c : plan.checked) {
    if (!c.agrees())
      log_("WARNING", "[" + note + "] 链上核对: 交易 " + tx_text(c.tx_hash) + " 的转账（" + moves_text(c.transfers) + "）与成交事件（" +
                          moves_text(c.fills) + "）不符，以成交事件为准");
    journal.explain_transaction(key, c.tx_hash, c.of_this_program ? kSettledByFills : kSettledForeign, 0);
  }
}

std::optional<JournalOrder> ChainWatch::order_of(OrderJournal& journal, const std::string& key, const OtherTransaction& t,
                                                 double window) {
  if (!t.block_time || t.side.empty()) return std::nullopt;
  std::vector<OrderRef> refs;
  for (const JournalOrder& o : journal.orders_made_between(key, t.token_id, t.side, *t.block_time - window - kClockSlack,
                                                           *t.block_time + kClockSlack))
    refs.push_back(order_ref(o));
  const std::int64_t id = match_without_fill_events(t, refs, kClockSlack);
  if (!id) return std::nullopt;
  return journal.order(id);
}

void ChainWatch::settle(RegisteredAccount& account, OrderJournal& journal, std::optional<BlockStamp> head) {
  std::shared_ptr<AccountConfig> cfg = account.config.load();
  const std::string key = account_key(cfg->eoa_address.value_or(""));
  const std::string eoa = cfg->eoa_address.value_or("");
  const std::string wallet = lower(cfg->proxy_wallet_address.value_or(""));
  const std::string note = cfg->note;
  const double window = this->window(journal);
  const double since = journal.transfer_reading_started(key).value_or(1e18);
  bool held_back = false;
  // The fill events first: each settles the order its digest names.
  const std::vector<KeptFill> fills = journal.fills_to_settle(key);
  std::map<std::string, OrderRef> orders;
  for (const KeptFill& f : fills)
    if (!orders.count(f.order_hash))
      if (std::optional<JournalOrder> o = journal.order_by_digest(f.order_hash); o && o->account == key)
        orders.emplace(f.order_hash, order_ref(*o));
  SettlementPlan plan;
  try {
    plan = plan_settlement(fills, journal.unexplained_transfers(key), orders, wallet);
  } catch (const std::invalid_argument& e) {
    tell_not_written({key, "fills"}, 0, "[" + note + "] 链上核对: 成交事件无法解读（" + std::string(e.what()) + "），链上结算暂停");
    return;
  }
  std::optional<bool> served = journal.fill_events_served(key);
  if (!fills.empty() && served != true) journal.set_fill_events_served(key, true), served = true;
  if (!served) {
    // Trades on the wallet and never a fill event: the node (or the contract) serves none.
    int& seen = trades_without_fills_[key];
    for (const OtherTransaction& t : plan.others)
      if (t.kind == OtherTransaction::Kind::Trade && seen_trades_.insert(t.tx_hash).second) ++seen;
    if (seen >= kTradesShowingNoFillEvents) {
      journal.set_fill_events_served(key, false), served = false;
      // Said once a run: the node is the same for every account.
      if (!told_no_fill_events_)
        log_("WARNING", "[" + note + "] 链上节点没有返回交易所合约的成交事件（OrderFilled），已有 " + std::to_string(seen) +
                            " 笔交易只有转账：改为仅按转账结算（只在不会出错时把转账记到订单上；其他来源的成交" +
                            (settings_->rpc_url_2.empty() ? std::string("不改变持仓，可设置 chain_rpc_url_2")
                                                          : std::string("须第二个节点一致才改变持仓")) +
                            "）。建议换用提供完整日志的 RPC 节点");
      told_no_fill_events_ = true;
    }
  }
  settle_fills(account, journal, plan);
  for (const OtherTransaction& t : plan.others) {
    const std::string tx = tx_text(t.tx_hash);
    if (t.kind != OtherTransaction::Kind::Trade) {
      const bool in = t.moves.usdt > 0;
      journal.explain_settlement(key, settlement_of(t), in ? kSettledDeposit : kSettledWithdrawal, 0, false);
      if (t.kind != OtherTransaction::Kind::Nothing)
        log_("INFO", "[" + note + "] 链上" + (in ? "转入" : "转出") + " USDT " + shares_text(in ? t.moves.usdt : BigInt(-t.moves.usdt)) +
                         "（交易 " + tx + "，" + (in ? "充值或转账" : "提现或转账") + "），不计入损耗和交易量");
      continue;
    }
    if (!served) {
      held_back = true;  // not yet known whether fill events come: the trade waits
      continue;
    }
    const ChainSettlement s = settlement_of(t);
    if (!*served) {
      if (std::optional<JournalOrder> o = order_of(journal, key, t, window)) {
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
          log_("WARNING", "[" + note + "] 链上结算与交易所应答不符: " + side_word(o->side) + " " + order_key_text(*o) + " " +
                              market_label(o->title, o->direction) + " 交易所应答成交 " + shares_text(o->executed) + "，链上结算 " +
                              shares_text(settled) + "（交易 " + tx + "），按链上结算更正");
          for (const ClosedRound& r : journal.correct_executed(o->id, settled, clock_->wall_seconds()))
            figures_.add(eoa, r.buy_amount_usdt, 0, 1);
        }
        continue;
      }
    }
    // No order of the program: a trade made elsewhere. It moves a holding only where the node
    // serves no fill events and a second node shows the same.
    const bool held = s.token_id != "*" && journal.holding(key, s.token_id) > 0;
    const bool may_move = held && !*served && !settings_->rpc_url_2.empty();
    if (may_move && !second_node_agrees(account, journal, s)) {
      held_back = true;
      continue;
    }
    journal.explain_settlement(key, s, may_move ? kSettledElsewhereHeld : kSettledElsewhere, 0, may_move);
    const std::string moved = std::string(s.shares > 0 ? "转入 " : "转出 ") + shares_text(s.shares > 0 ? s.shares : BigInt(-s.shares));
    if (may_move)
      log_("WARNING", "[" + note + "] 链上发现本程序以外的成交: token " + s.token_id + " " + moved + "（交易 " + tx +
                          "），持仓已按此调整；不计入损耗和交易量");
    else
      log_("INFO", "[" + note + "] 链上发现本程序以外的转账: token " + (s.token_id == "*" ? std::string("（多个）") : s.token_id) + " " +
                       moved + "（交易 " + tx + "），不计入损耗和交易量" + (held ? "，不改变本程序的持仓" : ""));
  }
  const double at = clock_->wall_seconds();
  // The unanswered orders: what settled of them, final once the window has passed and, where
  // the exchange can be asked by digest, once it has been asked and did not know them.
  for (const JournalOrder& o : journal.unknown_orders(key)) {
    const bool asked = o.order_id.empty() || o.checks > 0 || o.state == kOrderExpired;
    const bool over = head && !held_back && asked && static_cast<double>(head->time) >= o.created_at + window;
    if (o.settled_shares <= o.executed && !over) continue;
    const ObserveResult observed = journal.observe(o.id, o.settled_shares, over, at, std::nullopt, true);
    if (observed.first_buy_fill) figures_.add(eoa, observed.buy_amount_usdt, observed.predicted_loss, 0);
    for (const ClosedRound& r : observed.closed) figures_.add(eoa, r.buy_amount_usdt, 0, 1);
    // The holding is settled too: a doubt about it is over once no unanswered sell is left.
    if (over) {
      for (const ClosedRound& r : journal.close_position(key, o.token_id, kWriteOffBaseUnits, at)) figures_.add(eoa, r.buy_amount_usdt, 0, 1);
    }
    const std::string what = side_word(o.side) + " " + order_key_text(o) + " " + market_label(o.title, o.direction);
    if (observed.increase > 0)
      log_("WARNING", "[" + note + "] 链上结算: 无应答的" + what + " 成交 " + shares_text(observed.increase) +
                          (o.side == "BUY" ? "，已计入持仓，将卖出" : "，已从持仓中扣除"));
    else if (over && o.settled_shares == 0)
      log_("INFO", "[" + note + "] 链上结算: 无应答的" + what + " 在结算时限内没有链上转账，未成交，已结清");
  }
  if (!head || held_back) return;
  // Answered fills the chain settled otherwise, once their window has passed: the settlement wins.
  for (const JournalOrder& o : journal.unsettled_fills(key, since, static_cast<double>(head->time) - window - kClockSlack)) {
    if (o.settled_shares == 0) {
      // No settlement at all: the exchange's answer stands until the chain shows something.
      tell_not_written({key, "#" + std::to_string(o.id)}, o.executed,
                       "[" + note + "] 链上核对: " + side_word(o.side) + " " + order_key_text(o) + " " +
                           market_label(o.title, o.direction) + " 交易所应答成交 " + shares_text(o.executed) +
                           "，结算时限已过仍无链上转账，未更正；请在交易所网页核对");
      continue;
    }
    log_("WARNING", "[" + note + "] 链上结算与交易所应答不符: " + side_word(o.side) + " " + order_key_text(o) + " " +
                        market_label(o.title, o.direction) + " 交易所应答成交 " + shares_text(o.executed) + "，链上结算 " +
                        shares_text(o.settled_shares) + "，按链上结算更正");
    for (const ClosedRound& r : journal.correct_executed(o.id, o.settled_shares, at)) figures_.add(eoa, r.buy_amount_usdt, 0, 1);
  }
  // Each round whose orders are all settled: its loss is what they paid and received.
  for (const auto& [round, loss] : journal.settled_round_losses(key, since)) journal.set_settled_loss(round, loss);
}

void ChainWatch::check_balances(RegisteredAccount& account, OrderJournal& journal, const ChainBalances& chain, double since) {
  std::shared_ptr<AccountConfig> cfg = account.config.load();
  const std::string key = account_key(cfg->eoa_address.value_or(""));
  const std::map<std::string, BigInt> unsettled = journal.unsettled_shares(key, since);
  const std::vector<SetAside> aside = journal.set_aside_holdings(key);
  const std::map<std::string, BigInt> of_others = journal.shares_of_others(key, lower(cfg->proxy_wallet_address.value_or("")));
  // A token whose transfers are not settled yet (held back until the node shows whether it
  // serves fill events, or a second node agrees) is checked once they are.
  std::set<std::string> waiting;
  for (const KeptTransfer& t : journal.unexplained_transfers(key))
    if (!t.event.token_id.empty()) waiting.insert(t.event.token_id);
  for (const auto& [token, on_chain] : chain.shares) {
    const auto slot = std::make_pair(key, token);
    if (journal.answer_pending(key, token) || waiting.count(token)) continue;  // an answer or a settlement on its way may move it
    const BigInt held = journal.holding(key, token);
    auto gap = unsettled.find(token);
    auto others = of_others.find(token);
    // What trades made elsewhere moved is in the wallet, never in the program's holding.
    const BigInt mine = held - (gap == unsettled.end() ? BigInt(0) : gap->second);
    const BigInt expected = mine + (others == of_others.end() ? BigInt(0) : others->second);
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
    if (gone && on_chain < mine && gap == unsettled.end()) {
      for (const ClosedRound& r : journal.settle_holding(key, token, on_chain, clock_->wall_seconds()))
        figures_.add(cfg->eoa_address.value_or(""), r.buy_amount_usdt, 0, 1);
      log_("WARNING", "[" + cfg->note + "] 链上持仓少于订单日志: token " + token + " 交易所表示持仓不足，按链上数量 " + shares_text(on_chain) +
                          " 更正（原为 " + shares_text(held) + "）");
      continue;
    }
    // The market by its name (a token's id is 77 digits); the token and the block follow on a
    // line of their own.
    const auto [title, direction] = journal.market_of(key, token);
    if (tell_not_written(slot, on_chain, balance_mismatch_line(cfg->note, title, direction, token, on_chain, expected)))
      log_("INFO", "[" + cfg->note + "] 上一条: token " + token + "，区块 " + std::to_string(chain.block) +
                       "；订单日志的数量为持仓减未结算的成交");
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

std::string balance_mismatch_line(const std::string& note, const std::string& title, const std::string& direction,
                                  const std::string& token, const BigInt& on_chain, const BigInt& expected) {
  // A title of at most 28 characters: the line fits a laptop's log pane at 144 dpi.
  return "[" + note + "] 链上核对不符: " + (title.empty() ? "token " + token : log_title(title, 28) + " [" + direction + "]") + " 链上 " +
         shares_text(on_chain) + "，订单日志 " + shares_text(expected) + "，未更正；请在交易所网页核对该账户的持仓";
}

bool ChainWatch::tell_not_written(const std::pair<std::string, std::string>& slot, const BigInt& on_chain,
                                  const std::string& line) {
  auto told = refused_told_.find(slot);
  if (told != refused_told_.end() && told->second == on_chain) return false;
  refused_told_[slot] = on_chain;
  log_("WARNING", line);
  return true;
}

}  // namespace corvantis
