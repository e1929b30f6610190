#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "exchange/text_util.hpp"
#include "sim/sim_account.hpp"
#include "support/temp_dir.hpp"

namespace corvantis::sim {
namespace {

using json = nlohmann::ordered_json;

using sim_test::Account;
using sim_test::even_book;
using sim_test::units;

TEST(SimMatching, BuyWalksLevelsAndFillsPartially) {
  Book book;
  book.asks = {{500, units("10")}, {510, units("10")}};  // 5 USDT + 5.1 USDT of depth
  // A buy is sized in USDT. The first level costs 5, and the remaining 2.55 buys 5 shares at 0.51.
  Fill fill = match_buy(book, units("7.55"));
  EXPECT_EQ(units_text(fill.shares), "15");  // 10 at 0.50, then 5 at 0.51
  EXPECT_EQ(units_text(fill.usdt), "7.55");
  EXPECT_TRUE(fill.complete);
  // Matching changes the book itself: the used-up level is removed and the other keeps its
  // remaining 5 shares, which the next fill starts from.
  ASSERT_EQ(book.asks.size(), 1u);
  EXPECT_EQ(units_text(book.asks[0].size), "5");

  // The 5 shares left cost 2.55, so 17.45 of the 20 USDT stays unspent and the fill is not
  // complete.
  Fill partial = match_buy(book, units("20"));  // more than the book holds
  EXPECT_EQ(units_text(partial.shares), "5");
  EXPECT_EQ(units_text(partial.usdt), "2.55");
  EXPECT_FALSE(partial.complete);
  EXPECT_TRUE(book.asks.empty());
  // An empty book gives a zero fill instead of an error.
  EXPECT_EQ(match_buy(book, units("1")).shares, 0);
}

TEST(SimMatching, SellWalksBidsBestFirst) {
  Book book;
  book.bids = {{490, units("3")}, {480, units("10")}};
  // A sell is sized in shares, unlike a buy.
  Fill fill = match_sell(book, units("4.5"));
  EXPECT_EQ(units_text(fill.usdt), "2.19");  // 3 × 0.49 + 1.5 × 0.48
  EXPECT_TRUE(fill.complete);
  // The 0.49 level is gone, so the best bid is now 0.48 with 10 - 1.5 shares.
  EXPECT_EQ(book.to_wire()["bids"].back()["size"], "8.5") << "best level last on the wire";
}

TEST(SimMatching, LedgerAddsUpAcrossOrders) {
  SimExchange ex(SimOptions{.markets = 1, .start_balance_usdt = 100});
  const std::string token = "77";
  Book book;
  book.asks = {{400, units("50")}, {420, units("100")}};
  book.bids = {{390, units("30")}, {380, units("100")}};
  ex.set_book(token, book);
  Account acct(ex, "0x0409596f72bb8e2fbe0e72386f57cc8502813ddd7963eeab87e326a61694c542");

  json buy = acct.place(token, "BUY", units("30"));  // 50 × 0.40 = 20, then 10 / 0.42 shares
  ASSERT_TRUE(buy.contains("orderId")) << buy.dump();
  json detail = acct.query(buy["orderId"], token);
  EXPECT_EQ(detail["status"], "FILLED");
  // 50 + 23.809523809523809523: the second part is rounded down at the eighteenth decimal.
  EXPECT_EQ(detail["executedQty"], "73.809523809523809523");
  EXPECT_EQ(detail["origQty"], detail["executedQty"]);

  // More than the 73.8 shares held. The refusal must leave the position whole, because the next
  // sell disposes of exactly all of it.
  json too_much = acct.place(token, "SELL", units("80"));
  EXPECT_EQ(acct.last.status, 400);
  EXPECT_FALSE(too_much.contains("orderId"));

  json sell = acct.place(token, "SELL", units("73.809523809523809523"));
  ASSERT_TRUE(sell.contains("orderId"));
  EXPECT_EQ(acct.query(sell["orderId"], token)["status"], "FILLED");

  Wallet w = ex.wallet("0x1111111111111111111111111111111111111111");
  EXPECT_EQ(w.positions[token], 0);
  // Shares taken from the 0.42 level, rounded down by integer division.
  const BigInt take = units("10") * 1000 / 420;
  // Adding 999 before dividing by 1000 rounds the cost up to the next base unit. Here the exact
  // cost of the second level ends in .66 of a unit and becomes 10 USDT, so 30 is spent in total.
  const BigInt spent = units("20") + (take * 420 + 999) / 1000;
  // Proceeds are rounded down: 30 × 0.39 = 11.7, then the other 43.81 shares at 0.38 bring about
  // 16.65.
  const BigInt received = units("30") * 390 / 1000 + (units("50") + take - units("30")) * 380 / 1000;
  EXPECT_EQ(w.usdt, units("100") - spent + received);

  // About 98.35 USDT is left. Lack of balance is answered with status 200 and no orderId, whereas
  // lack of shares gives 400, so a caller has to look for the orderId and not just the status.
  json broke = acct.place(token, "BUY", units("1000"));
  EXPECT_EQ(acct.last.status, 200);
  EXPECT_FALSE(broke.contains("orderId"));
  EXPECT_NE(corvantis::lower(broke.dump()).find("balance"), std::string::npos);
  json report = ex.report();
  // Refused orders are not counted as orders; each one is counted under its reason.
  EXPECT_EQ(report["orders"], 2);
  EXPECT_EQ(report["rejections"]["insufficient_position"], 1);
  EXPECT_EQ(report["rejections"]["insufficient_balance"], 1);
}

TEST(SimMatching, LostAnswerStillExecutesAndTheLedgerCountsIt) {
  SimExchange ex(SimOptions{.markets = 1});
  const Book book = even_book();
  ex.set_book("5", book);
  Account acct(ex, "0x764c9ecbdd2b25b85d7524e7cfd5d806290026a1fdfc64c1d1e819890baba6d4");
  ex.set_faults({{"lost_answer_rate", 1.0}});
  EXPECT_THROW(acct.place("5", "BUY", units("10")), std::exception) << "no JSON answer arrives";
  EXPECT_TRUE(acct.last.drop);
  ex.set_faults({{"lost_answer_rate", 0.0}});
  json report = ex.report();
  EXPECT_EQ(report["rejections"]["injected_lost_answer"], 1);
  const json& wallet = report["wallets"]["0x1111111111111111111111111111111111111111"];
  EXPECT_EQ(wallet["positions"]["5"], "20") << "the order executed although its answer was lost";
  EXPECT_EQ(wallet["bought"], "20");
  // The order exists on the exchange: asked about by its digest, it shows its fill.
  const json lost = acct.query(acct.digest, "5");
  EXPECT_EQ(lost["orderId"], acct.digest);
  EXPECT_EQ(lost["executedQty"], "20");
  acct.place("5", "SELL", units("20"));
  json refused = acct.place("5", "SELL", units("1"));
  EXPECT_EQ(acct.last.status, 400);
  EXPECT_NE(refused.dump().find("not enough shares"), std::string::npos);
  EXPECT_EQ(ex.report()["wallets"]["0x1111111111111111111111111111111111111111"]["sold"], "20");
}

// An order's id is its EIP-712 digest, and an order is taken once: a second copy of it is
// refused with a clear message and moves nothing.
TEST(SimMatching, OrderIdsAreDigestsAndACopyIsRefused) {
  SimExchange ex(SimOptions{.markets = 1});
  ex.set_book("5", even_book());
  Account acct(ex, "0x764c9ecbdd2b25b85d7524e7cfd5d806290026a1fdfc64c1d1e819890baba6d4");
  const json placed = acct.place("5", "BUY", units("10"));
  EXPECT_EQ(placed["orderId"], acct.digest);
  EXPECT_EQ(acct.digest.size(), 66u);
  EXPECT_EQ(acct.digest, corvantis::lower(acct.digest));
  const json copy = acct.resend();
  EXPECT_EQ(acct.last.status, 400);
  EXPECT_NE(copy.dump().find("duplicate order"), std::string::npos) << copy.dump();
  EXPECT_NE(copy.dump().find(acct.digest), std::string::npos) << "the message names the order";
  EXPECT_EQ(ex.report()["rejections"]["duplicate_order"], 1);
  EXPECT_EQ(ex.wallet(Account::kWallet).positions["5"], units("20")) << "the copy bought nothing";
  // An order the exchange refused does not exist: sent again, it is taken.
  ex.set_faults({{"refuse_tokens", {{"5", "market closed"}}}});
  acct.place("5", "BUY", units("10"));
  EXPECT_EQ(acct.last.status, 400);
  ex.set_faults({{"refuse_tokens", json::object()}});
  EXPECT_EQ(acct.resend()["orderId"], acct.digest);
}

TEST(SimMatching, FillsShowAfterDelayedQueries) {
  SimExchange ex(SimOptions{.markets = 1});
  ex.set_faults({{"fill_delay_queries", 2}});
  Book book;
  book.asks = {{500, units("100")}};
  ex.set_book("5", book);
  Account acct(ex, "0x764c9ecbdd2b25b85d7524e7cfd5d806290026a1fdfc64c1d1e819890baba6d4");
  json buy = acct.place("5", "BUY", units("10"));
  // The delay counts queries, not time: two answers show nothing filled, and the third shows the
  // 20 shares.
  EXPECT_EQ(acct.query(buy["orderId"], "5")["executedQty"], "0");
  EXPECT_EQ(acct.query(buy["orderId"], "5")["executedQty"], "0");
  EXPECT_EQ(acct.query(buy["orderId"], "5")["executedQty"], "20");
  acct.query(buy["orderId"], "6");
  EXPECT_EQ(acct.last.status, 404) << "the token must match the order";
}

TEST(SimMatching, KnobsFillSellsInPartAndRefuseOneToken) {
  SimExchange ex(SimOptions{.markets = 1});
  const Book book = even_book();
  ex.set_book("5", book);
  Account acct(ex, "0x764c9ecbdd2b25b85d7524e7cfd5d806290026a1fdfc64c1d1e819890baba6d4");
  acct.place("5", "BUY", units("10"));  // 20 shares
  ex.set_faults({{"sell_fill_ratio", 0.25}});
  json sell = acct.place("5", "SELL", units("20"));
  json detail = acct.query(sell["orderId"], "5");
  EXPECT_EQ(detail["executedQty"], "5");
  EXPECT_NE(detail["status"], "FILLED") << "the rest was killed";
  ex.set_faults({{"partial_sell_rate", 0.0}});
  EXPECT_EQ(acct.query(acct.place("5", "SELL", units("5"))["orderId"], "5")["executedQty"], "5") << "no sell drawn to be partial";
  ex.set_faults({{"sell_fill_ratio", 1.0}, {"refuse_tokens", {{"5", "orderbook does not exist"}}}});
  json refused = acct.place("5", "SELL", units("10"));
  EXPECT_EQ(acct.last.status, 400);
  EXPECT_NE(refused.dump().find("orderbook does not exist"), std::string::npos);
  EXPECT_EQ(ex.wallet("0x1111111111111111111111111111111111111111").positions["5"], units("10"));
}

TEST(SimMatching, TheLedgerFileOutlivesTheExchange) {
  test::TempDir dir;
  const SimOptions options{.markets = 1, .start_balance_usdt = 100, .ledger_file = (dir / "ledger.json").string()};
  const Book book = even_book();
  const std::string key = "0x764c9ecbdd2b25b85d7524e7cfd5d806290026a1fdfc64c1d1e819890baba6d4";
  std::string first;
  {
    SimExchange ex(options);
    ex.set_book("5", book);
    Account acct(ex, key);
    first = acct.place("5", "BUY", units("10"))["orderId"];
  }
  SimExchange again(options);  // as after the program was closed and started again
  again.set_book("5", book);
  Account acct(again, key);
  EXPECT_EQ(again.wallet("0x1111111111111111111111111111111111111111").positions["5"], units("20"));
  EXPECT_EQ(again.wallet("0x1111111111111111111111111111111111111111").usdt, units("90"));
  EXPECT_EQ(acct.query(first, "5")["executedQty"], "20") << "an order of the last run can still be asked about";
  json sell = acct.place("5", "SELL", units("20"));
  EXPECT_NE(sell["orderId"], first) << "order ids go on where they stopped";
  EXPECT_EQ(again.wallet("0x1111111111111111111111111111111111111111").positions["5"], 0);
  // A file written before order ids were digests: its orders are still known by their ids.
  std::ofstream(dir / "ledger.json") << R"({"next_id": 3, "wallets": {"0x1111111111111111111111111111111111111111": )"
                                     << R"({"usdt": "90", "bought": "20", "sold": "0", "positions": {"5": "20"}}}, "orders": [)"
                                     << R"({"id": "0x5eed0001", "token_id": "5", "side": "BUY", "owner": ")"
                                     << checksum_address(address_of(parse_private_key(key)))
                                     << R"(", "requested": "20", "executed": "20", "complete": true, "seq": 2}]})";
  {
    SimExchange old(options);
    Account again_acct(old, key, 100);
    EXPECT_EQ(again_acct.query("0x5eed0001", "5")["executedQty"], "20");
    EXPECT_EQ(old.wallet(Account::kWallet).positions["5"], units("20"));
  }
  std::filesystem::resize_file(dir / "ledger.json", 10);
  EXPECT_THROW(SimExchange{options}, std::runtime_error) << "a damaged ledger is not silently replaced";
  // A number two million digits long is refused as it is read, not parsed for a minute.
  std::ofstream(dir / "ledger.json") << R"({"wallets": {"0x1": {"usdt": ")" << std::string(2000000, '7')
                                     << R"(", "bought": "0", "sold": "0", "positions": {}}}, "orders": [], "next_id": 1})";
  try {
    SimExchange long_number(options);
    ADD_FAILURE() << "a ledger with a number of two million digits was read";
  } catch (const std::runtime_error& e) {
    EXPECT_LT(std::string(e.what()).size(), 400u) << "the number is not repeated in the message";
  }
}

TEST(SimMatching, PathsOutsideTheApiAreNotFound) {
  SimExchange ex(SimOptions{.markets = 1});
  // These requests carry no credentials, so an unknown path must give 404 rather than 401.
  for (const char* target : {"/", "/markets", "/public/api", "/public/api/v1/nothing"})
    EXPECT_EQ(ex.handle(SimRequest{.method = "GET", .target = target, .headers = {}, .body = "", .remote_addr = ""}).status, 404)
        << target;
}

}  // namespace
}  // namespace corvantis::sim
