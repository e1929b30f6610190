// The chain watch's settlement: each account's transfers matched to its orders and settled,
// the balances checked against what the journal holds, a second node asked where one is set.
#include <algorithm>

#include "engine/chain_watch.hpp"
#include "engine/log_text.hpp"
#include "engine/money.hpp"
#include "engine/order_answers.hpp"
#include "engine/trade_worker.hpp"
#include "exchange/text_util.hpp"

namespace corvantis {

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
  for (const auto& [round, loss] : journal.settled_round_losses(key, since)) journal.set_chain_loss(round, base_units_to_double(loss));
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

}  // namespace corvantis
