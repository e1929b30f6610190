/*
 * Checks the simulator's matching on small hand-worked books, then drives whole exchanges with
 * signed orders. An order goes through Account into the exchange, trades against the book given to
 * set_book and moves the wallet; the tests then compare order queries, wallets, the report and the
 * chain's transfer logs. Books and wallets carry over from one order to the next within a test, so
 * the order of the calls matters. Faults are switched on with set_faults and affect the requests
 * that follow. Amounts are integers with 18 decimals and prices are thousandths, so 500 means
 * 0.50.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "exchange/abi_calls.hpp"
#include "exchange/eth_address.hpp"
#include "exchange/json_text.hpp"
#include "exchange/order_signer.hpp"
#include "exchange/secp256k1_signer.hpp"
#include "exchange/transfer_logs.hpp"
#include "config/account_document.hpp"
#include "sim/sim_exchange.hpp"
#include "support/temp_dir.hpp"

namespace corvantis::sim {
namespace {

using json = nlohmann::ordered_json;

// The fraction is padded on the right to 18 digits: "7.55" becomes 7 * kWei plus
// 550000000000000000. Text without a dot gets a zero fraction, and digits past the eighteenth are
// cut off. A digit is needed before the dot.
BigInt units(const char* text) {  // "12.5" -> base units
  std::string s = text;
  std::size_t dot = s.find('.');
  std::string frac = dot == std::string::npos ? "" : s.substr(dot + 1);
  frac.resize(18, '0');
  return BigInt(s.substr(0, dot)) * kWei + BigInt(frac);
}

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

// A signed client of the simulator for one account.
// 100 shares asked at 0.50 and 100 bid at 0.49.
Book even_book() {
  Book book;
  book.asks = {{500, units("100")}};
  book.bids = {{490, units("100")}};
  return book;
}

// Keeps a reference to the exchange, which must outlive it.
class Account {
 public:
  // The signer address comes from the private key, while the wallet that holds the funds is one
  // fixed address. Two accounts on the same exchange would therefore share a wallet. The
  // credential has to be registered before the first request is sent.
  Account(SimExchange& ex, const std::string& key) : ex_(ex), key_(key) {
    address_ = checksum_address(address_of(parse_private_key(key)));
    wallet_ = "0x1111111111111111111111111111111111111111";
    ex_.add_credential("key-" + address_, address_, "c2VjcmV0", "pass");
  }
  // The amount is USDT for a BUY and shares for a SELL. The salt goes up with each order, so two
  // orders with the same terms are still different orders.
  json place(const std::string& token, const std::string& side, const BigInt& amount) {
    json order = {{"salt", std::to_string(salt_++)}, {"maker", wallet_}, {"signer", address_}, {"taker", "0x0000000000000000000000000000000000000000"},
                  {"tokenId", token}, {"makerAmount", amount.str()}, {"takerAmount", "0"}, {"side", side},
                  {"expiration", "0"}, {"nonce", "0"}, {"feeRateBps", "0"}, {"signatureType", 2}};
    json payload = build_order_payload(order, OrderSigner::sign_order(key_, order));
    return send("POST", "/public/api/v1/order/56", &payload);
  }
  json query(const std::string& id, const std::string& token) {
    return send("GET", "/public/api/v1/orders/56/" + id + "?tokenId=" + token, nullptr);
  }
  // The whole answer to the latest request, for tests that need the status; place and query return
  // only the parsed body.
  SimResponse last;

 private:
  // Signs with the system clock, since the exchanges here are built without a clock of their own.
  // The body sent must be the same JSON that was signed.
  json send(const std::string& method, const std::string& target, const json* body) {
    L2Signer signer("key-" + address_, std::string("c2VjcmV0"), std::string("pass"), system_seconds);
    SimRequest r{method, target, {}, body ? json_spaced(*body) : "", ""};
    for (auto& [name, value] : signer.get_auth_headers(method, target, body)) r.headers[name == "Content-Type" ? "content-type" : name] = value;
    // Stored before parsing, so the answer can still be examined when its body is not JSON and
    // parse throws.
    last = ex_.handle(r);
    return json::parse(last.body);
  }
  SimExchange& ex_;
  std::string key_, address_, wallet_;
  int salt_ = 1;
};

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
  // Switched off again so that the answers to the sells below arrive.
  ex.set_faults({{"lost_answer_rate", 0.0}});
  json report = ex.report();
  // Counted among the rejections even though the order was carried out.
  EXPECT_EQ(report["rejections"]["injected_lost_answer"], 1);
  const json& wallet = report["wallets"]["0x1111111111111111111111111111111111111111"];
  EXPECT_EQ(wallet["positions"]["5"], "20") << "the order executed although its answer was lost";
  EXPECT_EQ(wallet["bought"], "20");
  acct.place("5", "SELL", units("20"));
  json refused = acct.place("5", "SELL", units("1"));
  EXPECT_EQ(acct.last.status, 400);
  EXPECT_NE(refused.dump().find("not enough shares"), std::string::npos);
  EXPECT_EQ(ex.report()["wallets"]["0x1111111111111111111111111111111111111111"]["sold"], "20");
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
  // A quarter of 20 shares is sold; the other 15 stay in the wallet.
  EXPECT_EQ(detail["executedQty"], "5");
  EXPECT_NE(detail["status"], "FILLED") << "the rest was killed";
  // refuse_tokens maps a token id to the error text its orders are answered with.
  ex.set_faults({{"sell_fill_ratio", 1.0}, {"refuse_tokens", {{"5", "orderbook does not exist"}}}});
  json refused = acct.place("5", "SELL", units("15"));
  EXPECT_EQ(acct.last.status, 400);
  EXPECT_NE(refused.dump().find("orderbook does not exist"), std::string::npos);
  EXPECT_EQ(ex.wallet("0x1111111111111111111111111111111111111111").positions["5"], units("15"));
}

TEST(SimMatching, TheLedgerFileOutlivesTheExchange) {
  test::TempDir dir;
  const SimOptions options{.markets = 1, .start_balance_usdt = 100, .ledger_file = (dir / "ledger.json").string()};
  const Book book = even_book();
  const std::string key = "0x764c9ecbdd2b25b85d7524e7cfd5d806290026a1fdfc64c1d1e819890baba6d4";
  std::string first;
  {
    // The inner scope ends this exchange before the second one opens the same ledger file.
    SimExchange ex(options);
    ex.set_book("5", book);
    Account acct(ex, key);
    first = acct.place("5", "BUY", units("10"))["orderId"];
  }
  SimExchange again(options);  // as after the program was closed and started again
  // The ledger keeps wallets, orders and the next id but no books, so the book is set again.
  again.set_book("5", book);
  Account acct(again, key);
  EXPECT_EQ(again.wallet("0x1111111111111111111111111111111111111111").positions["5"], units("20"));
  // 100 - 10: the start balance is not granted a second time to a wallet the ledger already knows.
  EXPECT_EQ(again.wallet("0x1111111111111111111111111111111111111111").usdt, units("90"));
  EXPECT_EQ(acct.query(first, "5")["executedQty"], "20") << "an order of the last run can still be asked about";
  json sell = acct.place("5", "SELL", units("20"));
  EXPECT_NE(sell["orderId"], first) << "order ids go on where they stopped";
  EXPECT_EQ(again.wallet("0x1111111111111111111111111111111111111111").positions["5"], 0);
  // Ten bytes are not a whole JSON document. Starting with fresh wallets instead would lose the
  // recorded balances without a word.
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

// The simulated chain records every settlement as a node would: a USDT Transfer and an
// outcome-token TransferSingle per fill, read back by the program's own reader; a range larger
// than the node's limit is refused as public nodes do.
TEST(SimMatching, SettlementsAreTransferEventsTheReaderReads) {
  SimExchange ex(SimOptions{.markets = 1, .fee_bps = 100});
  ex.set_book("5", even_book());
  Account acct(ex, "0x764c9ecbdd2b25b85d7524e7cfd5d806290026a1fdfc64c1d1e819890baba6d4");
  acct.place("5", "BUY", units("10"));
  // Read before the tick, which puts the sell in a later block; the balance check at an older
  // block depends on the two being apart.
  const std::uint64_t bought_at = ex.block_number();  // the block the buy settled in
  ex.tick();
  acct.place("5", "SELL", units("20"));
  ex.tick();
  const std::string wallet = "0x1111111111111111111111111111111111111111";
  const ChainSettings settings{"https://node.example", ex.options_usdt(), ex.options_outcome(), ""};
  // Hands the batch straight to the exchange, so the node URL in settings is not contacted.
  // Request and answer pass through the program's own batch functions, and an error answer
  // surfaces as RpcAnswerError.
  auto ask = [&](const std::vector<RpcCall>& calls) {
    const SimResponse answer =
        ex.handle(SimRequest{.method = "POST", .target = "/rpc", .headers = {}, .body = batch_request_body(calls), .remote_addr = ""});
    return read_batch_results(answer.body, calls.size());
  };
  const std::uint64_t head = ex.block_number();
  std::vector<TransferEvent> events;
  for (const json& result : ask(transfer_log_calls(settings, wallet, 0, head)))
    for (TransferEvent& e : read_transfer_logs(result, settings, 0, head)) events.push_back(std::move(e));
  ASSERT_EQ(events.size(), 6u) << "each trade: its USDT, its fee to the fee address, its shares";
  // Counts transfers by token and sender; an empty token id stands for USDT.
  auto of = [&](const std::string& token, const std::string& from) {
    return std::count_if(events.begin(), events.end(), [&](const TransferEvent& e) { return e.token_id == token && e.from == from; });
  };
  EXPECT_EQ(of("", wallet), 3) << "the buy paid, both paid their fees";
  EXPECT_EQ(of("5", wallet), 1) << "the sell delivered its shares";
  BigInt moved = 0;
  for (const TransferEvent& e : events) {
    if (e.token_id == "5") {
      EXPECT_EQ(e.amount, units("20"));
    }
    // Incoming USDT counts as plus and outgoing as minus. The BigInt around the negated amount
    // gives both branches of the conditional the same type.
    if (e.token_id.empty()) moved += e.to == wallet ? e.amount : BigInt(-e.amount);
  }
  EXPECT_EQ(moved, ex.wallet(wallet).usdt - units("1000")) << "the transfers are what the exchange's books moved";

  // A balance asked at an older block is the balance then.
  auto shares_at = [&](const std::string& block) {
    // Calls the outcome token's balance function as of the given block, which may be a hex number
    // or a tag such as latest.
    return read_abi_word(ask({{"eth_call", json::array({json{{"to", ex.options_outcome()}, {"data", erc1155_balance_of(wallet, "5")}},
                                                        block})}})[0]
                             .get<std::string>());
  };
  EXPECT_EQ(shares_at("0x" + (std::stringstream() << std::hex << bought_at).str()), units("20"));
  EXPECT_EQ(shares_at("latest"), 0);

  const json finalized = ask({{"eth_getBlockByNumber", json::array({"finalized", false})}})[0];
  // The finalized block trails the head by two.
  EXPECT_EQ(read_quantity(finalized["number"].get<std::string>()), head - 2);
  // Public nodes' limits: a range of more blocks, or an answer of more logs, than they serve.
  for (const json& limit : {json{{"log_range_limit", 10}}, json{{"log_range_limit", 0}, {"log_result_limit", 1}}}) {
    ex.set_faults(limit);
    EXPECT_THROW(ask(transfer_log_calls(settings, wallet, 0, head)), RpcAnswerError) << limit.dump();
    // Asked a second time to get at the message: its wording must be one that says_range_too_large
    // recognises.
    try {
      ask(transfer_log_calls(settings, wallet, 0, head));
    } catch (const RpcAnswerError& e) {
      EXPECT_TRUE(says_range_too_large(e.what())) << e.what();
    }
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
