// Fill events in the journal: each settles its own order once, exactly; a late one lands on its
// order with the holding; a closed round that grows opens again; volume is what settled.
#include <gtest/gtest.h>

#include "journal/order_journal.hpp"
#include "support/temp_dir.hpp"

namespace corvantis {
namespace {

const BigInt kShare("1000000000000000000");
const std::string kWallet = "0xca71af068ee220f061632f497f6606eb8cc3b743";

class FillRecords : public testing::Test {
 protected:
  // An order with its digest `n`, part of `round`.
  std::int64_t order(const std::string& side, std::int64_t round, int n, const BigInt& amount) {
    OrderIntent o{"0xabc", side, "777", "Q", "Yes", amount, 0.5, n, 100, round};
    o.digest = "0x" + std::string(63, '0') + std::to_string(n);
    return journal_->record_order(o);
  }
  // The fill event of order digest `n` in transaction `t`, kept as read.
  KeptFill fill(int n, int t, const std::string& side, const BigInt& shares, const BigInt& usdt) {
    FillEvent e;
    e.tx_hash = "0x" + std::string(63, 'a') + std::to_string(t), e.log_index = 1, e.block = 50 + static_cast<std::uint64_t>(t);
    e.order_hash = "0x" + std::string(63, '0') + std::to_string(n), e.maker = kWallet;
    e.maker_asset_id = side == "BUY" ? "0" : "777", e.taker_asset_id = side == "BUY" ? "777" : "0";
    e.maker_amount_filled = side == "BUY" ? usdt : shares, e.taker_amount_filled = side == "BUY" ? shares : usdt;
    journal_->record_transfers("0xabc", {}, {{e.block, 200.0 + t}}, e.block, {e});
    for (const KeptFill& k : journal_->fills_to_settle("0xabc"))
      if (k.tx_hash == e.tx_hash) return k;
    ADD_FAILURE() << "fill not kept";
    return {};
  }
  test::TempDir dir_;
  std::unique_ptr<OrderJournal> journal_ = std::make_unique<OrderJournal>(dir_ / "journal.sqlite");
};

TEST_F(FillRecords, EachFillSettlesItsOwnOrderOnceAndExactly) {
  // Two buys of one token and size, the second still unanswered when its fill comes.
  const std::int64_t r1 = journal_->begin_round("0xabc", "777", "Q", "Yes", 10, 0.01, 100);
  const std::int64_t b1 = order("BUY", r1, 1, 10 * kShare);
  journal_->order_placed(b1, "0x" + std::string(63, '0') + "1", 100);
  journal_->observe(b1, 20 * kShare, true, 101, std::nullopt, true);
  const std::int64_t r2 = journal_->begin_round("0xabc", "777", "Q", "Yes", 10, 0.01, 110);
  const std::int64_t b2 = order("BUY", r2, 2, 10 * kShare);
  journal_->order_unknown(b2, 110);
  EXPECT_EQ(journal_->order_by_digest("0x" + std::string(63, '0') + "2")->id, b2);

  const KeptFill f2 = fill(2, 2, "BUY", 20 * kShare, 10 * kShare);
  FillApplied a = journal_->apply_fill("0xabc", f2, b2, 20 * kShare, 10 * kShare, 0, 120);
  EXPECT_EQ(a.increase, 20 * kShare);
  EXPECT_TRUE(a.first_buy_fill);
  EXPECT_EQ(journal_->holding("0xabc", "777"), 40 * kShare);
  EXPECT_EQ(journal_->order(b1).settled_shares, 0) << "the first buy's settlement is its own";
  const JournalOrder second = journal_->order(b2);
  EXPECT_EQ(second.executed, 20 * kShare);
  EXPECT_TRUE(second.final);
  EXPECT_EQ(second.state, kOrderPlaced);
  EXPECT_EQ(journal_->apply_fill("0xabc", f2, b2, 20 * kShare, 10 * kShare, 0, 121).increase, 0) << "settled once";
  EXPECT_EQ(journal_->holding("0xabc", "777"), 40 * kShare);

  // The first buy's own fill matches its answer: nothing moves but its settlement.
  const KeptFill f1 = fill(1, 1, "BUY", 20 * kShare, 10 * kShare);
  EXPECT_EQ(journal_->apply_fill("0xabc", f1, b1, 20 * kShare, 10 * kShare, 0, 122).increase, 0);
  EXPECT_EQ(journal_->order(b1).settled_usdt, 10 * kShare);
  EXPECT_NEAR(journal_->figures("", 0, 1e18).volume, 20, 1e-9) << "the volume is the USDT that settled";
}

TEST_F(FillRecords, ALateFillLandsOnItsOrderAndAClosedRoundThatGrowsOpensAgain) {
  const std::int64_t r = journal_->begin_round("0xabc", "777", "Q", "Yes", 10, 0.01, 100);
  const std::int64_t b = order("BUY", r, 1, 10 * kShare);
  journal_->order_placed(b, "x", 100);
  journal_->observe(b, 20 * kShare, true, 101, std::nullopt, true);
  const std::int64_t s = order("SELL", r, 2, 20 * kShare);
  journal_->order_placed(s, "y", 102);
  journal_->observe(s, 20 * kShare, true, 103, std::nullopt, true);
  ASSERT_EQ(journal_->figures("", 0, 1e18).trades, 1);
  // The chain shows the buy got 25: the round is open again with its 5 extra shares.
  FillApplied a = journal_->apply_fill("0xabc", fill(1, 1, "BUY", 25 * kShare, 10 * kShare), b, 25 * kShare, 10 * kShare, 0, 200);
  EXPECT_TRUE(a.reopened);
  EXPECT_EQ(journal_->holding("0xabc", "777"), 5 * kShare);
  EXPECT_EQ(journal_->open_round("0xabc", "777"), r) << "its extra shares are sold in it";
  EXPECT_EQ(journal_->figures("", 0, 1e18).trades, 0) << "it counts again when it closes";

  // A sell taken as executing nothing whose fill still comes: it lands, and the round closes.
  const std::int64_t s2 = order("SELL", r, 3, 5 * kShare);
  journal_->order_placed(s2, "z", 210);
  journal_->observe(s2, 0, true, 211, std::nullopt, true);
  a = journal_->apply_fill("0xabc", fill(3, 3, "SELL", 5 * kShare, 2 * kShare), s2, 5 * kShare, 2 * kShare, 0, 400);
  EXPECT_TRUE(a.was_final_unfilled);
  EXPECT_EQ(a.closed.size(), 1u);
  EXPECT_EQ(journal_->holding("0xabc", "777"), 0);
  EXPECT_EQ(journal_->figures("", 0, 1e18).trades, 1);
  EXPECT_GT(journal_->slowest_settlement(0), 0);
}

TEST_F(FillRecords, ABuysFeeTakenFromItsSharesLeavesTheHoldingWhatTheWalletGot) {
  const std::int64_t r = journal_->begin_round("0xabc", "777", "Q", "Yes", 10, 0.01, 100);
  const std::int64_t b = order("BUY", r, 1, 10 * kShare);
  journal_->order_placed(b, "x", 100);
  journal_->observe(b, 20 * kShare, true, 101, std::nullopt, true);  // the exchange counts the shares before the fee
  const BigInt fee = kShare / 5;
  journal_->apply_fill("0xabc", fill(1, 1, "BUY", 20 * kShare, 10 * kShare), b, 20 * kShare - fee, 10 * kShare, fee, 200);
  EXPECT_EQ(journal_->holding("0xabc", "777"), 20 * kShare - fee) << "never offered: the 0.2 the fee took";
  EXPECT_EQ(journal_->order(b).executed, 20 * kShare - fee);
  EXPECT_EQ(journal_->order(b).settled_fee, fee);
}

}  // namespace
}  // namespace corvantis
