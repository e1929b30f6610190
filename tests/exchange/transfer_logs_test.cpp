// Transfer events as a node returns them: the calls that ask for a wallet's, the reading of
// each kind, what is refused, and the block ranges of a catch-up.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <thread>

#include "exchange/fill_logs.hpp"
#include "exchange/http_client.hpp"
#include "exchange/transfer_logs.hpp"

namespace corvantis {
namespace {

using json = nlohmann::ordered_json;

const char* kUsdt = "0x55d398326f99059fF775485246999027B3197955";
const char* kOutcome = "0x5F0b5B0f1fa5f26fCe30a6F5D29a4d6E5bD0C2A1";
const std::string kWallet = "0xca71af068ee220f061632f497f6606eb8cc3b743";
const std::string kOther = "0x1111111111111111111111111111111111111111";
const std::string kHash = "0x" + std::string(63, 'a') + "1";

std::string padded(const std::string& address) { return "0x" + std::string(24, '0') + address.substr(2); }
std::string word(unsigned long long v) {
  char text[65];
  std::snprintf(text, sizeof text, "%064llx", v);
  return text;
}

ChainSettings settings() { return ChainSettings{"https://node.example", kUsdt, kOutcome}; }

json log_of(const std::string& contract, std::vector<std::string> topics, const std::string& data, std::uint64_t block = 100,
            std::uint64_t index = 3) {
  char b[32], i[32];
  std::snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(block));
  std::snprintf(i, sizeof i, "0x%llx", static_cast<unsigned long long>(index));
  return json{{"address", contract}, {"topics", topics}, {"data", data}, {"blockNumber", b},
              {"transactionHash", kHash}, {"logIndex", i}, {"removed", false}};
}

TEST(TransferLogs, TheTopicsAreTheEventsOwn) {
  EXPECT_EQ(kErc20TransferTopic, "0xddf252ad1be2c89b69c2b068fc378daa952ba7f163c4a11628f55a4df523b3ef");
  EXPECT_EQ(kErc1155TransferSingleTopic, "0xc3d58168c5ae7397731d063d5bbf3d657854427343f4c083240f7aacaa2d0f62");
  EXPECT_EQ(kErc1155TransferBatchTopic, "0x4a39dc06d4c0dbc64b70af90fd698a233a518aa5d07e595d983b8c0526c8f7fb");
}

TEST(TransferLogs, TheCallsNameTheWalletOnlyAsSenderOrReceiver) {
  const auto calls = transfer_log_calls(settings(), kWallet, 100, 355);
  ASSERT_EQ(calls.size(), 4u);
  for (const RpcCall& c : calls) {
    EXPECT_EQ(c.method, "eth_getLogs");
    EXPECT_EQ(c.params[0]["fromBlock"], "0x64");
    EXPECT_EQ(c.params[0]["toBlock"], "0x163");
  }
  EXPECT_EQ(calls[0].params[0]["topics"], json::array({kErc20TransferTopic, padded(kWallet)}));
  EXPECT_EQ(calls[1].params[0]["topics"], json::array({kErc20TransferTopic, nullptr, padded(kWallet)}));
  EXPECT_EQ(calls[2].params[0]["topics"][2], padded(kWallet));
  EXPECT_EQ(calls[3].params[0]["topics"][3], padded(kWallet));
  EXPECT_EQ(calls[3].params[0]["address"], "0x5f0b5b0f1fa5f26fce30a6f5d29a4d6e5bd0c2a1");
  ChainSettings usdt_only = settings();
  usdt_only.outcome_token_contract.clear();
  EXPECT_EQ(transfer_log_calls(usdt_only, kWallet, 1, 1).size(), 2u);
  EXPECT_THROW(transfer_log_calls(settings(), "0x12", 1, 2), std::invalid_argument);
  EXPECT_THROW(transfer_log_calls(settings(), kWallet, 5, 4), std::invalid_argument);
}

TEST(TransferLogs, EachKindIsReadAndOtherEventsAreLeftOut) {
  const std::string batch_data = "0x" + word(64) + word(160) + word(2) + word(7) + word(8) + word(2) + word(30) + word(40);
  const json result = json::array({
      log_of(kUsdt, {kErc20TransferTopic, padded(kWallet), padded(kOther)}, "0x" + word(5000)),
      log_of(kOutcome, {kErc1155TransferSingleTopic, padded(kOther), padded(kOther), padded(kWallet)}, "0x" + word(777) + word(20),
             101, 4),
      log_of(kOutcome, {kErc1155TransferBatchTopic, padded(kOther), padded(kWallet), padded(kOther)}, batch_data, 102, 0),
      log_of(kOther, {kErc20TransferTopic, padded(kWallet), padded(kOther)}, "0x" + word(1)),  // another token
      log_of(kUsdt, {"0x" + word(9)}, "0x"),                                                   // another event
  });
  const auto events = read_transfer_logs(result, settings(), 100, 200);
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0], (TransferEvent{kHash, 3, 100, "", kWallet, kOther, 5000}));
  EXPECT_EQ(events[1], (TransferEvent{kHash, 4, 101, "777", kOther, kWallet, 20}));
  EXPECT_EQ(events[2], (TransferEvent{kHash, 0, 102, "7", kWallet, kOther, 30, 0}));
  EXPECT_EQ(events[3], (TransferEvent{kHash, 0, 102, "8", kWallet, kOther, 40, 1})) << "each leg with its place in the batch";
}

TEST(TransferLogs, WhatCannotBeTrustedIsRefused) {
  const json good = log_of(kUsdt, {kErc20TransferTopic, padded(kWallet), padded(kOther)}, "0x" + word(1));
  auto with = [&](const char* field, json value) {
    json l = good;
    l[field] = std::move(value);
    return l;
  };
  const struct {
    const char* what;
    json log;
  } cases[] = {
      {"removed by a reorganisation", with("removed", true)},
      {"a block after the range", with("blockNumber", "0xc9")},
      {"a block before it", with("blockNumber", "0x63")},
      {"a block that is not a quantity", with("blockNumber", "100")},
      {"a short hash", with("transactionHash", "0xab")},
      {"data that is not words", with("data", "0x12")},
      {"two words for one amount", with("data", "0x" + word(1) + word(2))},
      {"an address topic with bytes before it", with("topics", json::array({kErc20TransferTopic, "0x" + word(1) + "", "0x" + std::string(64, 'f')}))},
      {"a missing topic", with("topics", json::array({kErc20TransferTopic, padded(kWallet)}))},
      {"a batch whose arrays differ",
       log_of(kOutcome, {kErc1155TransferBatchTopic, padded(kOther), padded(kWallet), padded(kOther)},
              "0x" + word(64) + word(128) + word(1) + word(7) + word(0))},
      {"a batch whose offset runs past the data",
       log_of(kOutcome, {kErc1155TransferBatchTopic, padded(kOther), padded(kWallet), padded(kOther)},
              "0x" + word(64) + word(4096) + word(1) + word(7))},
      {"a log that is not an object", json(7)},
  };
  for (const auto& c : cases) EXPECT_THROW(read_transfer_logs(json::array({c.log}), settings(), 100, 200), RpcAnswerError) << c.what;
  EXPECT_THROW(read_transfer_logs(json::object(), settings(), 100, 200), RpcAnswerError);
  EXPECT_EQ(read_transfer_logs(json::array({good}), settings(), 100, 200).size(), 1u);
}

TEST(TransferLogs, RangesHalveOnARefusalAndNeverGrowBackToIt) {
  LogRangePlanner plan(2000);
  EXPECT_EQ(plan.range_end(1000, 100000), 2999u);
  EXPECT_EQ(plan.range_end(1000, 1500), 1500u) << "never past the head";
  plan.answered();
  EXPECT_EQ(plan.span(), 2000u) << "never beyond the start";
  plan.too_large();
  plan.too_large();
  EXPECT_EQ(plan.range_end(1000, 100000), 1499u);
  plan.answered();
  EXPECT_EQ(plan.span(), 500u) << "a span refused is not asked for again";
  for (int i = 0; i < 20; ++i) plan.too_large();
  EXPECT_EQ(plan.span(), 1u) << "a single block at least";
  for (const char* text : {"query returned more than 10000 results", "block range too large", "Limit exceeded",
                           "exceed maximum block range: 5000"})
    EXPECT_TRUE(says_range_too_large(text)) << text;
  EXPECT_FALSE(says_range_too_large("execution reverted"));
}

// A node on loopback as public ones behave: eth_getLogs over at most 500 blocks, the logs that
// match each filter, blocks three seconds apart, with or without the "finalized" tag.
class CatchUp : public testing::Test {
 protected:
  void SetUp() override {
    server_.Post("/rpc", [this](const httplib::Request& req, httplib::Response& res) {
      json answers = json::array();
      for (const json& call : json::parse(req.body)) answers.push_back(answer(call));
      res.set_content(answers.dump(), "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void TearDown() override {
    server_.stop();
    thread_.join();
  }
  static bool matches(const json& want, const std::string& topic) {
    if (want.is_null()) return true;
    if (want.is_string()) return want == topic;
    for (const json& one : want)
      if (one == topic) return true;
    return false;
  }
  json answer(const json& call) {
    json out = {{"jsonrpc", "2.0"}, {"id", call["id"]}};
    const std::string method = call["method"];
    const json& params = call["params"];
    if (method == "eth_getBlockByNumber") {
      const std::string tag = params[0];
      if (tag == "finalized" && !has_finalized_) {
        out["error"] = {{"code", -32602}, {"message", "invalid block tag finalized"}};
        return out;
      }
      const std::uint64_t n = tag == "latest" ? head_ : tag == "finalized" ? head_ - 2 : std::stoull(tag.substr(2), nullptr, 16);
      char number[32], time[32];
      std::snprintf(number, sizeof number, "0x%llx", static_cast<unsigned long long>(n));
      std::snprintf(time, sizeof time, "0x%llx", static_cast<unsigned long long>(1700000000 + 3 * n));
      out["result"] = {{"number", number}, {"timestamp", time}};
      return out;
    }
    ++log_calls_;
    const json& filter = params[0];
    const std::uint64_t from = std::stoull(filter["fromBlock"].get<std::string>().substr(2), nullptr, 16);
    const std::uint64_t to = std::stoull(filter["toBlock"].get<std::string>().substr(2), nullptr, 16);
    if (to - from + 1 > 500) {
      out["error"] = {{"code", -32005}, {"message", "block range too large: at most 500"}};
      return out;
    }
    json logs = json::array();
    for (const json& l : logs_) {
      const std::uint64_t block = std::stoull(l["blockNumber"].get<std::string>().substr(2), nullptr, 16);
      bool ok = block >= from && block <= to && l["address"] == filter["address"];
      for (std::size_t i = 0; ok && i < filter["topics"].size(); ++i)
        ok = i < l["topics"].size() && matches(filter["topics"][i], l["topics"][i]);
      if (ok) logs.push_back(l);
    }
    out["result"] = logs;
    return out;
  }
  ChainRpc node() {
    ChainSettings s = settings();
    s.rpc_url = "http://127.0.0.1:" + std::to_string(port_) + "/rpc";
    s.usdt_contract = "0x55d398326f99059ff775485246999027b3197955";
    s.outcome_token_contract = "0x5f0b5b0f1fa5f26fce30a6f5d29a4d6e5bd0c2a1";
    return ChainRpc(s, ProxyMap{});
  }
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::vector<json> logs_;
  std::uint64_t head_ = 3000;
  bool has_finalized_ = true;
  std::atomic<int> log_calls_{0};
};

TEST_F(CatchUp, ACatchUpReadsEveryTransferOnceInRangesTheNodeAccepts) {
  const std::string usdt = "0x55d398326f99059ff775485246999027b3197955", outcome = "0x5f0b5b0f1fa5f26fce30a6f5d29a4d6e5bd0c2a1";
  logs_ = {log_of(usdt, {kErc20TransferTopic, padded(kWallet), padded(kOther)}, "0x" + word(5000), 10, 1),
           log_of(outcome, {kErc1155TransferSingleTopic, padded(kOther), padded(kOther), padded(kWallet)}, "0x" + word(777) + word(20), 1500, 2),
           log_of(usdt, {kErc20TransferTopic, padded(kWallet), padded(kWallet)}, "0x" + word(9), 2999, 0),  // to itself
           log_of(usdt, {kErc20TransferTopic, padded(kOther), padded(kOther)}, "0x" + word(1), 20, 0)};   // not the wallet's
  ChainRpc rpc = node();
  LogRangePlanner plan(2000);
  const std::optional<TransferRead> read = rpc.transfer_events(kWallet, 1, 3000, plan, 100);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->read_to, 3000u);
  ASSERT_EQ(read->events.size(), 3u) << "each once, the wallet's own only";
  EXPECT_EQ(read->events[0].block, 10u);
  EXPECT_EQ(read->events[1].token_id, "777");
  EXPECT_EQ(read->events[2].from, kWallet);
  EXPECT_EQ(plan.span(), 500u);
  EXPECT_LE(log_calls_, 5 * (2 + 6)) << "five filters: two refusals, then six ranges of 500";

  // At most so many requests at a time: the read says how far it got, the next goes on from there.
  LogRangePlanner small(500);
  const std::optional<TransferRead> part = rpc.transfer_events(kWallet, 1, 3000, small, 2);
  ASSERT_TRUE(part);
  EXPECT_EQ(part->read_to, 1000u);
  EXPECT_EQ(part->events.size(), 1u);
}

// Both legs of a batch of one token share the transaction and the log index; the read keeps
// each. The exchange's fill events of the wallet's orders come with the transfers of the same
// ranges, and only the wallet's own.
TEST_F(CatchUp, EveryLegOfABatchAndTheWalletsFillsAreRead) {
  const std::string outcome = "0x5f0b5b0f1fa5f26fce30a6f5d29a4d6e5bd0c2a1", exchange = "0xf99f5367ce708c66f0860b77b4331301a5597c86";
  const std::string order = "0x" + std::string(64, 'd');
  const std::string batch_data = "0x" + word(64) + word(160) + word(2) + word(7) + word(7) + word(2) + word(30) + word(40);
  auto filled = [&](const std::string& maker, std::uint64_t block, std::uint64_t index) {
    return log_of(exchange, {kOrderFilledTopic, order, padded(maker), padded(exchange)},
                  "0x" + word(0) + word(7) + word(5) + word(70) + word(0), block, index);
  };
  logs_ = {log_of(outcome, {kErc1155TransferBatchTopic, padded(exchange), padded(exchange), padded(kWallet)}, batch_data, 1600, 4),
           filled(kWallet, 1600, 5), filled(kOther, 1600, 6), filled(kWallet, 2400, 1)};
  ChainRpc rpc = node();
  LogRangePlanner plan(2000);
  const std::optional<TransferRead> read = rpc.transfer_events(kWallet, 1, 3000, plan, 100);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->events.size(), 2u) << "both legs of token 7";
  EXPECT_EQ(read->events[0].amount, 30);
  EXPECT_EQ(read->events[1].amount, 40);
  EXPECT_EQ(read->events[1].batch_position, 1u);
  ASSERT_EQ(read->fills.size(), 2u) << "the wallet's fills only, from every range";
  EXPECT_EQ(read->fills[0].block, 1600u);
  EXPECT_EQ(read->fills[1].block, 2400u);
  EXPECT_EQ(read->fills[1].taker_amount_filled, 70);

  // A fill event that cannot be trusted: nothing of its range is kept, and the read ends there.
  logs_.push_back(log_of(exchange, {kOrderFilledTopic, order, padded(kWallet), padded(exchange)}, "0x" + word(1), 2500, 2));
  LogRangePlanner again(500);
  const std::optional<TransferRead> part = rpc.transfer_events(kWallet, 1, 3000, again, 100);
  ASSERT_TRUE(part);
  EXPECT_EQ(part->read_to, 2000u);
  EXPECT_EQ(part->fills.size(), 1u);
  EXPECT_EQ(part->events.size(), 2u);
  LogRangePlanner fresh(500);
  EXPECT_FALSE(node().transfer_events(kWallet, 2001, 3000, fresh, 100)) << "nothing read at all is nothing";
}

TEST_F(CatchUp, TheFinalizedBlockOrTheLatestLessItsConfirmations) {
  ChainRpc rpc = node();
  std::optional<BlockStamp> finalized = rpc.finalized_block(15);
  ASSERT_TRUE(finalized);
  EXPECT_EQ(finalized->number, 2998u);
  EXPECT_EQ(finalized->time, 1700000000u + 3 * 2998);
  has_finalized_ = false;
  finalized = rpc.finalized_block(15);
  ASSERT_TRUE(finalized) << "a node without the tag is no failure";
  EXPECT_EQ(finalized->number, 2985u);
}

}  // namespace
}  // namespace corvantis
