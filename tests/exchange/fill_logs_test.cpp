// The exchange contract's fill events as a node returns them: the call that asks for a
// wallet's, the reading of each field, and what is refused.
#include <gtest/gtest.h>

#include "exchange/fill_logs.hpp"
#include "exchange/transfer_logs.hpp"

namespace corvantis {
namespace {

using json = nlohmann::ordered_json;

const std::string kExchange = "0xf99f5367ce708c66f0860b77b4331301a5597c86";
const std::string kWallet = "0xca71af068ee220f061632f497f6606eb8cc3b743";
const std::string kOther = "0x1111111111111111111111111111111111111111";
const std::string kTx = "0x" + std::string(63, 'b') + "2";
const std::string kOrder = "0x" + std::string(62, 'c') + "0d";

std::string padded(const std::string& address) { return "0x" + std::string(24, '0') + address.substr(2); }
std::string word(unsigned long long v) {
  char text[65];
  std::snprintf(text, sizeof text, "%064llx", v);
  return text;
}

// An OrderFilled log of a buy: 10 base units of USDT for 25 shares of token 77, fee 1.
json fill_log(const std::string& data = "0x" + word(0) + word(77) + word(10) + word(25) + word(1)) {
  return json{{"address", kExchange},
              {"topics", json::array({kOrderFilledTopic, kOrder, padded(kWallet), padded(kExchange)})},
              {"data", data},
              {"blockNumber", "0x64"},
              {"transactionHash", kTx},
              {"logIndex", "0x5"},
              {"removed", false}};
}

TEST(FillLogs, TheCallAsksTheExchangeForTheWalletsOrders) {
  EXPECT_EQ(kOrderFilledTopic, "0xd0a08e8c493f9c94f29311604c9de1b4e8c8d4c06bd0c789af57f2d65bfec0f6");
  const RpcCall call = fill_log_call("0xF99F5367ce708c66F0860B77B4331301A5597c86", kWallet, 100, 355);
  EXPECT_EQ(call.method, "eth_getLogs");
  const json& filter = call.params[0];
  EXPECT_EQ(filter["fromBlock"], "0x64");
  EXPECT_EQ(filter["toBlock"], "0x163");
  EXPECT_EQ(filter["address"], kExchange);
  EXPECT_EQ(filter["topics"], json::array({kOrderFilledTopic, nullptr, padded(kWallet)})) << "the wallet as the maker";
  EXPECT_THROW(fill_log_call(kExchange, "0x12", 1, 2), std::invalid_argument);
  EXPECT_THROW(fill_log_call("", kWallet, 1, 2), std::invalid_argument);
  EXPECT_THROW(fill_log_call(kExchange, kWallet, 5, 4), std::invalid_argument);
}

TEST(FillLogs, EachFieldIsReadAndOtherLogsAreLeftOut) {
  json sell = fill_log("0x" + word(77) + word(0) + word(30) + word(12) + word(12));
  sell["logIndex"] = "0x6";
  json other_contract = fill_log();
  other_contract["address"] = kOther;
  json other_event = fill_log();
  other_event["topics"][0] = "0x" + word(9);
  const auto fills = read_fill_logs(json::array({fill_log(), other_contract, other_event, sell}), kExchange, 100, 100);
  ASSERT_EQ(fills.size(), 2u);
  EXPECT_EQ(fills[0], (FillEvent{kTx, 5, 100, kOrder, kWallet, kExchange, "0", "77", 10, 25, 1}));
  EXPECT_EQ(fills[1], (FillEvent{kTx, 6, 100, kOrder, kWallet, kExchange, "77", "0", 30, 12, 12})) << "a fee of all it received";
  EXPECT_EQ(read_fill_logs(json::array({fill_log()}), "0xF99F5367ce708c66F0860B77B4331301A5597c86", 0, 200).size(), 1u)
      << "the contract in any letter case";
  EXPECT_TRUE(read_fill_logs(json::array(), kExchange, 0, 200).empty());
}

TEST(FillLogs, WhatCannotBeTrustedIsRefused) {
  auto with = [](const char* field, json value) {
    json l = fill_log();
    l[field] = std::move(value);
    return l;
  };
  auto data = [](const std::string& words) { return fill_log("0x" + words); };
  const struct {
    const char* what;
    json log;
  } cases[] = {
      {"removed by a reorganisation", with("removed", true)},
      {"removed as text", with("removed", "false")},
      {"a block after the range", with("blockNumber", "0x65")},
      {"a block before it", with("blockNumber", "0x63")},
      {"a block that is not a quantity", with("blockNumber", "100")},
      {"a log index missing", with("logIndex", nullptr)},
      {"a short transaction hash", with("transactionHash", "0xab")},
      {"an address that is not one", with("address", "0xf99f")},
      {"four words", data(word(0) + word(77) + word(10) + word(25))},
      {"six words", data(word(0) + word(77) + word(10) + word(25) + word(1) + word(0))},
      {"data not in words", with("data", "0x123")},
      {"both asset ids USDT", data(word(0) + word(0) + word(10) + word(25) + word(0))},
      {"neither asset id USDT", data(word(76) + word(77) + word(10) + word(25) + word(0))},
      {"a fee above what the order received", data(word(0) + word(77) + word(10) + word(25) + word(26))},
      {"three topics", with("topics", json::array({kOrderFilledTopic, kOrder, padded(kWallet)}))},
      {"a maker topic with bytes before the address",
       with("topics", json::array({kOrderFilledTopic, kOrder, "0x" + std::string(64, 'f'), padded(kExchange)}))},
      {"an order hash that is not 32 bytes", with("topics", json::array({kOrderFilledTopic, "0x12", padded(kWallet), padded(kExchange)}))},
      {"no topics", with("topics", json::array())},
      {"a log that is not an object", json(7)},
  };
  for (const auto& c : cases)
    EXPECT_THROW(read_fill_logs(json::array({fill_log(), c.log}), kExchange, 100, 100), RpcAnswerError) << c.what;
  EXPECT_THROW(read_fill_logs(json::object(), kExchange, 100, 100), RpcAnswerError) << "not a list";
}

}  // namespace
}  // namespace corvantis
