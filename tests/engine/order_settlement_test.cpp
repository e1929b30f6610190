// Which fill belongs to which order, without I/O: fill events by their digest, the transfers of
// their transactions against them, transfers no fill explains, and the transfers-only rules.
#include <gtest/gtest.h>

#include "engine/order_settlement.hpp"

namespace corvantis {
namespace {

const BigInt kShare = BigInt(1000000000) * BigInt(1000000000);
const std::string kWallet = "0xca71af068ee220f061632f497f6606eb8cc3b743";
const std::string kExchange = "0xf99f5367ce708c66f0860b77b4331301a5597c86";
const std::string kOther = "0x1111111111111111111111111111111111111111";

std::string digest(int n) { return "0x" + std::string(63, '0') + std::to_string(n % 10); }
std::string tx(int n) { return "0x" + std::string(63, 'a') + std::to_string(n % 10); }

KeptFill buy_fill(int order, int t, const BigInt& usdt, const BigInt& shares, const std::string& token = "777",
                  const std::string& state = "") {
  KeptFill f;
  f.tx_hash = tx(t), f.log_index = 5, f.block = 100 + static_cast<std::uint64_t>(t), f.order_hash = digest(order);
  f.maker = kWallet, f.taker = kExchange, f.maker_asset_id = "0", f.taker_asset_id = token;
  f.maker_amount = usdt, f.taker_amount = shares, f.state = state;
  return f;
}

KeptFill sell_fill(int order, int t, const BigInt& shares, const BigInt& usdt, const BigInt& fee = 0) {
  KeptFill f = buy_fill(order, t, 0, 0);
  f.maker_asset_id = "777", f.taker_asset_id = "0", f.maker_amount = shares, f.taker_amount = usdt, f.fee = fee;
  return f;
}

KeptTransfer transfer(int t, const std::string& token, const std::string& from, const std::string& to, const BigInt& amount,
                      std::uint64_t position = 0) {
  KeptTransfer k;
  k.event = {tx(t), 7, 100 + static_cast<std::uint64_t>(t), token, from, to, amount, position};
  k.block_time = 1000 + t;
  return k;
}

OrderRef order(std::int64_t id, const std::string& side, const BigInt& amount, double at = 990) {
  OrderRef o;
  o.id = id, o.side = side, o.token_id = "777", o.maker_amount = amount, o.created_at = at;
  return o;
}

TEST(OrderSettlement, AFillEventSettlesTheOrderItsDigestNamesExactly) {
  // A buy and a sell, of one token and one size, on two transactions; and a digest nobody knows.
  const std::map<std::string, OrderRef> orders = {{digest(1), order(11, "BUY", 10 * kShare)},
                                                  {digest(2), order(12, "SELL", 20 * kShare)}};
  const std::vector<KeptFill> fills = {buy_fill(1, 1, 10 * kShare, 20 * kShare), sell_fill(2, 2, 20 * kShare, 98 * kShare / 10, kShare / 100),
                                       buy_fill(3, 3, 10 * kShare, 20 * kShare)};
  const std::vector<KeptTransfer> transfers = {
      transfer(1, "", kWallet, kExchange, 10 * kShare), transfer(1, "777", kExchange, kWallet, 20 * kShare),
      transfer(2, "777", kWallet, kExchange, 20 * kShare), transfer(2, "", kExchange, kWallet, 98 * kShare / 10 - kShare / 100),
      transfer(3, "", kWallet, kExchange, 10 * kShare), transfer(3, "777", kExchange, kWallet, 20 * kShare)};
  const SettlementPlan plan = plan_settlement(fills, transfers, orders, kWallet);
  ASSERT_EQ(plan.fills.size(), 3u);
  EXPECT_EQ(plan.fills[0].order, 11);
  EXPECT_EQ(plan.fills[0].effect, (FillEffect{"BUY", "777", 20 * kShare, 10 * kShare, 0}));
  EXPECT_EQ(plan.fills[1].order, 12);
  EXPECT_EQ(plan.fills[1].effect, (FillEffect{"SELL", "777", 20 * kShare, 98 * kShare / 10 - kShare / 100, kShare / 100}))
      << "the fee comes off what the sell received";
  EXPECT_EQ(plan.fills[2].order, 0) << "a fill of an order this program did not make";
  ASSERT_EQ(plan.checked.size(), 3u);
  for (const TransactionCheck& c : plan.checked) EXPECT_TRUE(c.agrees()) << c.tx_hash;
  EXPECT_TRUE(plan.checked[0].of_this_program);
  EXPECT_FALSE(plan.checked[2].of_this_program);
  EXPECT_TRUE(plan.others.empty());
}

TEST(OrderSettlement, TransfersAreCheckedAgainstTheFillsAndTheFillsWin) {
  const std::map<std::string, OrderRef> orders = {{digest(1), order(11, "BUY", 10 * kShare)}};
  // The transaction moved 19 shares where its fill says 20.
  const SettlementPlan plan = plan_settlement(
      {buy_fill(1, 1, 10 * kShare, 20 * kShare)},
      {transfer(1, "", kWallet, kExchange, 10 * kShare), transfer(1, "777", kExchange, kWallet, 19 * kShare)}, orders, kWallet);
  ASSERT_EQ(plan.checked.size(), 1u);
  EXPECT_FALSE(plan.checked[0].agrees());
  EXPECT_EQ(plan.checked[0].fills.shares.at("777"), 20 * kShare);
  EXPECT_EQ(plan.checked[0].transfers.shares.at("777"), 19 * kShare);
  EXPECT_EQ(plan.fills[0].effect.shares, 20 * kShare);
}

TEST(OrderSettlement, AFillIsOfItsOrderOnlyWhenEverythingAgrees) {
  struct Case {
    const char* name;
    KeptFill fill;
    std::int64_t order;
  };
  KeptFill other_maker = buy_fill(1, 1, 10 * kShare, 20 * kShare);
  other_maker.maker = kOther;
  const std::vector<Case> cases = {
      {"its digest", buy_fill(1, 1, 10 * kShare, 20 * kShare), 11},
      {"another token", buy_fill(1, 1, 10 * kShare, 20 * kShare, "888"), 0},
      {"the other side", sell_fill(1, 1, 20 * kShare, 10 * kShare), 0},
      {"another maker", other_maker, 0},
      {"settled already", buy_fill(1, 1, 10 * kShare, 20 * kShare, "777", kSettledOrder), -1},
  };
  const std::map<std::string, OrderRef> orders = {{digest(1), order(11, "BUY", 10 * kShare)}};
  for (const Case& c : cases) {
    const SettlementPlan plan = plan_settlement({c.fill}, {}, orders, kWallet);
    if (c.order < 0) {
      EXPECT_TRUE(plan.fills.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(plan.fills.size(), 1u) << c.name;
    EXPECT_EQ(plan.fills[0].order, c.order) << c.name;
  }
  KeptFill broken = buy_fill(1, 1, 10 * kShare, 20 * kShare);
  broken.taker_asset_id = "0";
  EXPECT_THROW(plan_settlement({broken}, {}, orders, kWallet), std::invalid_argument) << "both assets USDT";
  broken = sell_fill(1, 1, 20 * kShare, 10 * kShare, 11 * kShare);
  EXPECT_THROW(plan_settlement({broken}, {}, orders, kWallet), std::invalid_argument) << "a fee above what it received";
}

TEST(OrderSettlement, TransfersNoFillExplainsAreDepositsWithdrawalsOrTradesElsewhere) {
  const SettlementPlan plan = plan_settlement(
      {}, {transfer(1, "", kOther, kWallet, 500 * kShare), transfer(2, "", kWallet, kOther, 100 * kShare),
           transfer(3, "777", kWallet, kOther, 5 * kShare), transfer(3, "", kOther, kWallet, 4 * kShare),
           // A batch of two tokens into the wallet: both legs kept (one log, two positions).
           transfer(4, "777", kOther, kWallet, 2 * kShare, 0), transfer(4, "888", kOther, kWallet, 3 * kShare, 1),
           transfer(5, "", kWallet, kWallet, kShare)},
      {}, kWallet);
  ASSERT_EQ(plan.others.size(), 5u);
  using Kind = OtherTransaction::Kind;
  EXPECT_EQ(plan.others[0].kind, Kind::Deposit);
  EXPECT_EQ(plan.others[1].kind, Kind::Withdrawal);
  EXPECT_EQ(plan.others[2].kind, Kind::Trade);
  EXPECT_EQ(plan.others[2].side, "SELL");
  EXPECT_EQ(plan.others[3].kind, Kind::Trade);
  EXPECT_EQ(plan.others[3].moves.shares, (std::map<std::string, BigInt>{{"777", 2 * kShare}, {"888", 3 * kShare}}));
  EXPECT_EQ(plan.others[3].side, "") << "several tokens: no order's trade";
  EXPECT_EQ(plan.others[4].kind, Kind::Nothing) << "to itself";
}

TEST(OrderSettlement, WithoutFillEventsATradeGoesOnlyWhereItCannotGoWrong) {
  OtherTransaction trade;
  trade.kind = OtherTransaction::Kind::Trade, trade.side = "BUY", trade.token_id = "777", trade.block_time = 1000;
  trade.moves.usdt = -10 * kShare, trade.moves.shares = {{"777", 20 * kShare}};
  struct Case {
    const char* name;
    std::vector<OrderRef> orders;
    std::int64_t expected;
  };
  OrderRef settled = order(1, "BUY", 10 * kShare, 980);
  settled.final = true, settled.executed = 20 * kShare, settled.settled_shares = 20 * kShare, settled.settled_usdt = 10 * kShare;
  OrderRef later = order(3, "BUY", 10 * kShare, 1020);
  OrderRef small = order(4, "BUY", 5 * kShare, 995);
  const std::vector<Case> cases = {
      {"the order made closest before the block", {order(1, "BUY", 10 * kShare, 980), order(2, "BUY", 10 * kShare, 990)}, 2},
      {"never one whose fill has fully settled", {order(1, "BUY", 10 * kShare, 980), settled}, 1},
      {"a buy's room is its USDT, not its shares", {small}, 0},
      {"nor one made after the block and its slack", {later}, 0},
      {"nor of the other side", {order(5, "SELL", 20 * kShare, 990)}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(match_without_fill_events(trade, c.orders, 15), c.expected) << c.name;
  // A sell's room is counted in shares.
  trade.side = "SELL", trade.moves.usdt = 9 * kShare, trade.moves.shares = {{"777", -20 * kShare}};
  EXPECT_EQ(match_without_fill_events(trade, {order(6, "SELL", 19 * kShare)}, 15), 0);
  EXPECT_EQ(match_without_fill_events(trade, {order(7, "SELL", 20 * kShare)}, 15), 7);
}

}  // namespace
}  // namespace corvantis
