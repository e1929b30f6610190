#include "engine/order_settlement.hpp"

#include <algorithm>
#include <stdexcept>

#include "engine/log_text.hpp"
#include "engine/order_answers.hpp"

namespace corvantis {

namespace {

void add(WalletMoves& m, const std::string& token, const BigInt& amount) {
  if (token.empty()) {
    m.usdt += amount;
    return;
  }
  BigInt& held = m.shares[token];
  held += amount;
  if (held == 0) m.shares.erase(token);
}

// The fill's movement of its wallet, signed.
void add_fill(WalletMoves& m, const FillEffect& e) {
  const bool buy = e.side == "BUY";
  add(m, "", buy ? BigInt(-e.usdt) : e.usdt);
  add(m, e.token_id, buy ? e.shares : BigInt(-e.shares));
}

}  // namespace

FillEffect fill_effect(const KeptFill& f) {
  const bool maker_usdt = f.maker_asset_id == "0", taker_usdt = f.taker_asset_id == "0";
  if (maker_usdt == taker_usdt) throw std::invalid_argument("fill event of tx " + f.tx_hash + ": not one asset USDT");
  if (f.fee > f.taker_amount) throw std::invalid_argument("fill event of tx " + f.tx_hash + ": fee above what the order received");
  FillEffect e;
  e.fee = f.fee;
  if (maker_usdt) {
    e.side = "BUY", e.token_id = f.taker_asset_id;
    e.usdt = f.maker_amount, e.shares = f.taker_amount - f.fee;
  } else {
    e.side = "SELL", e.token_id = f.maker_asset_id;
    e.shares = f.maker_amount, e.usdt = f.taker_amount - f.fee;
  }
  return e;
}

OrderRef order_ref(const JournalOrder& o) {
  return {o.id, o.side, o.token_id, o.maker_amount, o.executed, o.settled_shares, o.settled_usdt, o.final, o.created_at};
}

SettlementPlan plan_settlement(const std::vector<KeptFill>& fills, const std::vector<KeptTransfer>& transfers,
                               const std::map<std::string, OrderRef>& orders, const std::string& wallet) {
  SettlementPlan plan;
  // What each transaction's fills say, and whether one of them is of this program.
  std::map<std::string, WalletMoves> said;
  std::map<std::string, bool> ours;
  for (const KeptFill& f : fills) {
    const FillEffect e = fill_effect(f);
    std::int64_t order = 0;
    if (f.maker == wallet) {
      auto it = orders.find(f.order_hash);
      if (it != orders.end() && it->second.side == e.side && it->second.token_id == e.token_id) order = it->second.id;
    }
    if (f.state.empty()) plan.fills.push_back({f, e, order});
    if (f.maker != wallet) continue;
    add_fill(said[f.tx_hash], e);
    ours[f.tx_hash] = ours[f.tx_hash] || order != 0 || f.state == kSettledOrder;
  }
  // The transfers, by transaction, in block order.
  std::vector<std::string> order_of_txs;
  std::map<std::string, OtherTransaction> moved;
  for (const KeptTransfer& kept : transfers) {
    const TransferEvent& t = kept.event;
    auto [it, fresh] = moved.try_emplace(t.tx_hash);
    if (fresh) {
      order_of_txs.push_back(t.tx_hash);
      it->second.tx_hash = t.tx_hash;
      it->second.block = t.block;
      it->second.block_time = kept.block_time;
    }
    // A transfer from the wallet to itself moves nothing.
    const BigInt in = t.to == wallet ? t.amount : BigInt(0), out = t.from == wallet ? t.amount : BigInt(0);
    add(it->second.moves, t.token_id, in - out);
  }
  for (const std::string& tx : order_of_txs) {
    OtherTransaction& o = moved[tx];
    if (auto s = said.find(tx); s != said.end()) {
      plan.checked.push_back({tx, o.block, o.moves, s->second, ours[tx]});
      continue;
    }
    if (o.moves.shares.size() == 1) {
      const auto& [token, shares] = *o.moves.shares.begin();
      o.kind = OtherTransaction::Kind::Trade;
      o.token_id = token;
      if (shares > 0 && o.moves.usdt < 0) o.side = "BUY";
      else if (shares < 0 && o.moves.usdt > 0) o.side = "SELL";
    } else if (!o.moves.shares.empty()) {
      o.kind = OtherTransaction::Kind::Trade;
    } else if (o.moves.usdt > 0) {
      o.kind = OtherTransaction::Kind::Deposit;
    } else if (o.moves.usdt < 0) {
      o.kind = OtherTransaction::Kind::Withdrawal;
    }
    plan.others.push_back(std::move(o));
  }
  return plan;
}

std::int64_t match_without_fill_events(const OtherTransaction& trade, const std::vector<OrderRef>& orders, double slack) {
  if (trade.kind != OtherTransaction::Kind::Trade || trade.side.empty() || !trade.block_time) return 0;
  const bool buy = trade.side == "BUY";
  const BigInt shares = trade.moves.shares.begin()->second;
  const BigInt moved_shares = shares < 0 ? BigInt(-shares) : shares;
  const BigInt moved_usdt = trade.moves.usdt < 0 ? BigInt(-trade.moves.usdt) : trade.moves.usdt;
  const OrderRef* best = nullptr;
  for (const OrderRef& o : orders) {
    if (o.side != trade.side || o.token_id != trade.token_id || o.created_at > *trade.block_time + slack) continue;
    // An order whose answered fill has fully settled takes nothing more.
    if (o.final && o.executed > 0 && o.settled_shares >= o.executed) continue;
    const bool room = buy ? o.settled_usdt + moved_usdt <= o.maker_amount : o.settled_shares + moved_shares <= o.maker_amount;
    if (!room) continue;
    if (!best || o.created_at > best->created_at || (o.created_at == best->created_at && o.id > best->id)) best = &o;
  }
  return best ? best->id : 0;
}

std::string moves_text(const WalletMoves& moves) {
  auto signed_text = [](const BigInt& v) { return (v < 0 ? "-" : "+") + shares_text(v < 0 ? BigInt(-v) : v); };
  std::string out = "USDT " + signed_text(moves.usdt);
  for (const auto& [token, shares] : moves.shares)
    out += "，token " + (token.size() > 12 ? token.substr(0, 12) + "…" : token) + " " + signed_text(shares);
  return out;
}

}  // namespace corvantis
