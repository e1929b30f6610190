// The simulated chain records every settlement as a node would, read back by the program's
// own readers: each fill's transaction holds its USDT and outcome-token transfers and the
// exchange contract's OrderFilled event of the order; the knobs take the events away, split a
// fill over two transactions, send the shares as a TransferBatch, settle late, and make a trade
// elsewhere.
#include <gtest/gtest.h>

#include <httplib.h>

#include <sstream>

#include "exchange/abi_calls.hpp"
#include "exchange/fill_logs.hpp"
#include "exchange/text_util.hpp"
#include "exchange/transfer_logs.hpp"
#include "sim/sim_account.hpp"
#include "sim/sim_server.hpp"

namespace corvantis::sim {
namespace {

using json = nlohmann::ordered_json;
using sim_test::Account;
using sim_test::even_book;
using sim_test::units;

const std::string kWallet = Account::kWallet;
const char* kKey = "0x764c9ecbdd2b25b85d7524e7cfd5d806290026a1fdfc64c1d1e819890baba6d4";

// What the chain shows of the wallet: its transfers and its fills, read by the program's readers.
struct ChainView {
  std::vector<TransferEvent> transfers;
  std::vector<FillEvent> fills;
  // The wallet's USDT and shares of `token` that a transaction moved (signed).
  std::pair<BigInt, BigInt> moved_in(const std::string& tx, const std::string& token) const {
    BigInt usdt = 0, shares = 0;
    for (const TransferEvent& e : transfers) {
      if (e.tx_hash != tx) continue;
      const BigInt signed_amount = e.to == kWallet ? e.amount : BigInt(-e.amount);
      (e.token_id.empty() ? usdt : shares) += e.token_id.empty() || e.token_id == token ? signed_amount : BigInt(0);
    }
    return {usdt, shares};
  }
};

class SimSettlement : public testing::Test {
 protected:
  // Requests are dated by the real clock; the chain by a clock of the test's own.
  SimSettlement() { ex_.set_chain_clock([this] { return now_; }); }
  ChainSettings settings() const { return ChainSettings{"https://node.example", ex_.options_usdt(), ex_.options_outcome(), ""}; }
  std::vector<json> ask(const std::vector<RpcCall>& calls) {
    const SimResponse answer =
        ex_.handle(SimRequest{.method = "POST", .target = "/rpc", .headers = {}, .body = batch_request_body(calls), .remote_addr = ""});
    return read_batch_results(answer.body, calls.size());
  }
  ChainView chain(std::uint64_t from = 0) {
    const std::uint64_t head = ex_.block_number();
    std::vector<RpcCall> calls = transfer_log_calls(settings(), kWallet, from, head);
    calls.push_back(fill_log_call(ex_.options_exchange(), kWallet, from, head));
    const std::vector<json> results = ask(calls);
    ChainView view;
    for (std::size_t i = 0; i + 1 < results.size(); ++i)
      for (TransferEvent& e : read_transfer_logs(results[i], settings(), from, head)) view.transfers.push_back(std::move(e));
    view.fills = read_fill_logs(results.back(), ex_.options_exchange(), from, head);
    return view;
  }
  BigInt shares_at(const std::string& block, const std::string& token = "5") {
    return read_abi_word(
        ask({{"eth_call", json::array({json{{"to", ex_.options_outcome()}, {"data", erc1155_balance_of(kWallet, token)}}, block})}})[0]
            .get<std::string>());
  }
  static std::string hex_block(std::uint64_t block) { return "0x" + (std::stringstream() << std::hex << block).str(); }

  double now_ = 1000;
  SimExchange ex_{SimOptions{.markets = 1, .fee_bps = 100}};
};

// A buy and a sell at a fee of 1 %: each transaction's transfers are what its fill event says,
// the fee taken from what the sell received (a buy pays none); the events name the orders by
// their digests.
TEST_F(SimSettlement, EachFillsTransactionHoldsItsTransfersAndItsEvent) {
  ex_.set_book("5", even_book());
  Account acct(ex_, kKey);
  const std::string buy = acct.place("5", "BUY", units("10"))["orderId"];
  const std::uint64_t bought_at = ex_.block_number();
  ex_.new_block();
  const std::string sell = acct.place("5", "SELL", units("19.8"))["orderId"];
  ex_.new_block();
  const ChainView view = chain();
  ASSERT_EQ(view.fills.size(), 2u);
  const FillEvent& b = view.fills[0];
  const FillEvent& s = view.fills[1];
  const std::string exchange = corvantis::lower(ex_.options_exchange());
  EXPECT_EQ(b, (FillEvent{b.tx_hash, b.log_index, bought_at, buy, kWallet, exchange, "0", "5", units("10"), units("20"), 0}));
  EXPECT_EQ(s, (FillEvent{s.tx_hash, s.log_index, b.block + 1, sell, kWallet, exchange, "5", "0", units("19.8"), units("9.702"),
                          units("0.09702")}));
  EXPECT_EQ(view.moved_in(b.tx_hash, "5"), std::pair(BigInt(-units("10")), units("20"))) << "the buy's shares, whole";
  EXPECT_EQ(view.moved_in(s.tx_hash, "5"), std::pair(units("9.60498"), BigInt(-units("19.8")))) << "the sell's USDT less its fee";
  EXPECT_EQ(view.transfers.size(), 4u) << "the fees go from the exchange, not from the wallet";
  const Wallet w = ex_.wallet(kWallet);
  EXPECT_EQ(w.usdt, units("1000") - units("10") + units("9.60498")) << "the books moved what the chain shows";
  EXPECT_EQ(w.positions.at("5"), units("0.2"));

  // A balance asked at an older block is the balance then.
  EXPECT_EQ(shares_at(hex_block(bought_at)), units("20"));
  EXPECT_EQ(shares_at("latest"), units("0.2"));
  const json finalized = ask({{"eth_getBlockByNumber", json::array({"finalized", false})}})[0];
  EXPECT_EQ(read_quantity(finalized["number"].get<std::string>()), ex_.block_number() - 2);
  // Public nodes' limits: a range of more blocks, or an answer of more logs, than they serve.
  for (const json& limit : {json{{"log_range_limit", 1}}, json{{"log_range_limit", 0}, {"log_result_limit", 1}}}) {
    ex_.set_faults(limit);
    try {
      chain();
      ADD_FAILURE() << "answered beyond " << limit.dump();
    } catch (const RpcAnswerError& e) {
      EXPECT_TRUE(says_range_too_large(e.what())) << e.what();
    }
  }
}

TEST_F(SimSettlement, WithoutFillEventsTheTransfersStayAndNoEventIsServed) {
  ex_.set_book("5", even_book());
  ex_.set_faults({{"fill_events", false}});
  Account acct(ex_, kKey);
  acct.place("5", "BUY", units("10"));
  const ChainView view = chain();
  EXPECT_TRUE(view.fills.empty());
  EXPECT_EQ(view.transfers.size(), 2u);
  ex_.set_faults({{"fill_events", true}});
  EXPECT_EQ(chain().fills.size(), 1u) << "the node served none; the exchange emitted it";
}

// A fill split over two transactions a block apart: two events of one order that add up to
// the fill, each transaction moving its own part.
TEST_F(SimSettlement, ASplitFillGivesTwoEventsThatAddUp) {
  ex_.set_book("5", even_book());
  ex_.set_faults({{"split_fill_rate", 1.0}});
  Account acct(ex_, kKey);
  const std::string buy = acct.place("5", "BUY", units("10"))["orderId"];
  ex_.new_block();
  const ChainView view = chain();
  ASSERT_EQ(view.fills.size(), 2u);
  EXPECT_NE(view.fills[0].tx_hash, view.fills[1].tx_hash);
  EXPECT_EQ(view.fills[1].block, view.fills[0].block + 1);
  BigInt usdt = 0, shares = 0, fee = 0;
  for (const FillEvent& f : view.fills) {
    EXPECT_EQ(f.order_hash, buy);
    usdt += f.maker_amount_filled;
    shares += f.taker_amount_filled;
    fee += f.fee;
    EXPECT_EQ(view.moved_in(f.tx_hash, "5"), std::pair(BigInt(-f.maker_amount_filled), BigInt(f.taker_amount_filled - f.fee)));
  }
  EXPECT_EQ(std::tuple(usdt, shares, fee), std::tuple(units("10"), units("20"), BigInt(0)));
  EXPECT_EQ(ex_.wallet(kWallet).chain_positions.at("5"), units("20"));
}

// Shares as a TransferBatch: two legs of the token in one log, each read with its place; the
// balances at older blocks still add up.
TEST_F(SimSettlement, SharesMayComeAsATransferBatchOfTwoLegs) {
  ex_.set_book("5", even_book());
  ex_.set_faults({{"transfer_batch", true}});
  Account acct(ex_, kKey);
  acct.place("5", "BUY", units("10"));
  const std::uint64_t bought_at = ex_.block_number();
  ex_.new_block();
  acct.place("5", "SELL", units("19.8"));
  const ChainView view = chain();
  std::vector<TransferEvent> legs;
  for (const TransferEvent& e : view.transfers)
    if (e.token_id == "5") legs.push_back(e);
  ASSERT_EQ(legs.size(), 4u) << "two legs of each trade";
  EXPECT_EQ(legs[0].log_index, legs[1].log_index);
  EXPECT_EQ(legs[0].batch_position, 0u);
  EXPECT_EQ(legs[1].batch_position, 1u);
  EXPECT_EQ(legs[0].amount + legs[1].amount, units("19.8"));
  EXPECT_EQ(view.moved_in(view.fills[1].tx_hash, "5").second, -units("19.8"));
  EXPECT_EQ(shares_at(hex_block(bought_at)), units("20"));
  EXPECT_EQ(shares_at("latest"), units("0.2"));
}

// A settlement that lands later than the program's window: its wallet's later moves of the
// token wait behind it, another wallet's do not.
TEST_F(SimSettlement, ALateSettlementLandsLateAndHoldsBackOnlyItsOwnToken) {
  ex_.set_book("5", even_book());
  ex_.set_book("6", even_book());
  ex_.set_faults({{"late_settle_rate", 1.0}, {"late_settle_s", 130}});
  Account acct(ex_, kKey);
  acct.place("5", "BUY", units("10"));
  ex_.set_faults({{"late_settle_rate", 0.0}});
  acct.place("5", "SELL", units("20"));
  acct.place("6", "BUY", units("10"));
  ex_.new_block();
  ChainView view = chain();
  ASSERT_EQ(view.fills.size(), 1u) << "only the other token's buy";
  EXPECT_EQ(view.fills[0].taker_asset_id, "6");
  now_ += 129;
  ex_.new_block();
  EXPECT_EQ(chain().fills.size(), 1u);
  now_ += 2;
  ex_.new_block();
  view = chain();
  ASSERT_EQ(view.fills.size(), 3u) << "130 s after the buy, the buy and then the sell behind it";
  EXPECT_EQ(view.fills[1].taker_asset_id, "5");
  EXPECT_EQ(view.fills[2].maker_asset_id, "5");
  EXPECT_LT(view.fills[1].log_index, view.fills[2].log_index);
  EXPECT_EQ(ex_.wallet(kWallet).chain_positions.at("5"), 0);
}

// A trade of the wallet made on the web page: on the exchange's books and on the chain at once,
// a transfer pair and an OrderFilled event of an order no client of this exchange placed.
TEST_F(SimSettlement, ATradeMadeElsewhereShowsAsAFillOfAnUnknownOrder) {
  ex_.set_book("5", even_book());
  Account acct(ex_, kKey);
  const std::string buy = acct.place("5", "BUY", units("10"))["orderId"];
  const std::string elsewhere = ex_.trade_elsewhere(kWallet, "5", false, units("5"), units("2.4"));
  EXPECT_NE(elsewhere, buy);
  const ChainView view = chain();
  ASSERT_EQ(view.fills.size(), 2u);
  const FillEvent& f = view.fills[1];
  EXPECT_EQ(f.order_hash, elsewhere);
  EXPECT_EQ(std::tuple(f.maker_asset_id, f.taker_asset_id, f.maker_amount_filled, f.taker_amount_filled, f.fee),
            std::tuple(std::string("5"), std::string("0"), units("5"), units("2.4"), BigInt(0)));
  EXPECT_EQ(view.moved_in(f.tx_hash, "5"), std::pair(units("2.4"), BigInt(-units("5"))));
  EXPECT_EQ(ex_.wallet(kWallet).positions.at("5"), units("15"));
  EXPECT_EQ(acct.query(elsewhere, "5").value("orderId", ""), "") << "the exchange's API does not know it as the program's";
  EXPECT_THROW(ex_.trade_elsewhere(kWallet, "5", false, units("15.1"), units("1")), std::invalid_argument) << "more than held";
  EXPECT_THROW(ex_.trade_elsewhere(kWallet, "5", true, units("1"), units("5000")), std::invalid_argument) << "more than the USDT";
}

TEST(SimAdmin, ATradeElsewhereIsMadeThroughTheAdminRoute) {
  SimExchange ex(SimOptions{.markets = 1});
  ex.set_book("5", even_book());
  SimServer server(ex, SimServerOptions{.https = false});
  httplib::Client client("127.0.0.1", server.port());
  auto res = client.Post("/admin/trade_elsewhere",
                         R"({"wallet": "0x1111111111111111111111111111111111111111", "token_id": "5", "side": "BUY", "shares": "4", "usdt": "2"})",
                         "application/json");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(json::parse(res->body)["orderHash"].get<std::string>().size(), 66u);
  EXPECT_EQ(ex.wallet(kWallet).chain_positions.at("5"), units("4"));
  res = client.Post("/admin/trade_elsewhere", R"({"wallet": "0x1111111111111111111111111111111111111111", "token_id": "5", "side": "SELL", "shares": "9", "usdt": "2"})",
                    "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400) << "shares not held";
  res = client.Post("/admin/faults", R"({"fill_events": false, "late_settle_rate": 0.5, "late_settle_s": 130, "transfer_batch": true})",
                    "application/json");
  ASSERT_TRUE(res);
  const FaultKnobs knobs = ex.faults();
  EXPECT_FALSE(knobs.fill_events);
  EXPECT_EQ(knobs.late_settle_rate, 0.5);
  EXPECT_EQ(knobs.late_settle_s, 130);
  EXPECT_TRUE(knobs.transfer_batch);
}

}  // namespace
}  // namespace corvantis::sim
