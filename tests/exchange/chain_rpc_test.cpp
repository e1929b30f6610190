// Reading the chain: the call data of the two reads, the checks on every RPC answer, and the
// client against the simulated exchange's chain over HTTPS.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "exchange/abi_calls.hpp"
#include "exchange/chain_rpc.hpp"
#include "exchange/eth_address.hpp"
#include "support/live_sim.hpp"
#include "support/temp_dir.hpp"

namespace corvantis {
namespace {

const std::string kWallet = "0xca71af068ee220f061632f497f6606eb8cc3b743";

TEST(Abi, CallDataOfTheTwoReads) {
  // A selector is the first four bytes of the Keccak-256 hash of the signature text, so two
  // overloads of one name differ.
  EXPECT_EQ(function_selector("balanceOf(address)"), "0x70a08231");
  EXPECT_EQ(function_selector("balanceOf(address,uint256)"), "0x00fdd58e");
  // The address goes out in lower case, padded on the left to 32 bytes, so this mixed-case
  // spelling and kWallet give the same word.
  EXPECT_EQ(erc20_balance_of("0xCA71aF068eE220F061632f497F6606eb8CC3B743"),
            "0x70a08231000000000000000000000000ca71af068ee220f061632f497f6606eb8cc3b743");
  EXPECT_EQ(erc1155_balance_of(kWallet, "255"),
            "0x00fdd58e000000000000000000000000ca71af068ee220f061632f497f6606eb8cc3b743"
            "00000000000000000000000000000000000000000000000000000000000000ff");
  // 2^256 - 1 is the largest id that fits in one word and fills it with 64 f digits. The first
  // value in the list below is one more and must be refused, as must anything but plain decimal
  // digits.
  const std::string max = "115792089237316195423570985008687907853269984665640564039457584007913129639935";
  EXPECT_TRUE(erc1155_balance_of(kWallet, max).ends_with(std::string(64, 'f')));
  for (const char* bad : {"115792089237316195423570985008687907853269984665640564039457584007913129639936", "", "-1", "0x10", "1 2"})
    EXPECT_THROW(erc1155_balance_of(kWallet, bad), std::invalid_argument) << bad;
  EXPECT_THROW(erc20_balance_of("0x1234"), std::invalid_argument);

  EXPECT_EQ(read_abi_word("0x" + std::string(62, '0') + "ff"), 255);
  EXPECT_EQ(read_quantity("0x38"), 56u);
  // A quantity may have no leading zero, and 17 hex digits would not fit in 64 bits.
  for (const char* bad : {"0x", "0x038", "38", "0x1g", "0x12345678901234567"}) EXPECT_THROW(read_quantity(bad), std::invalid_argument) << bad;
  // A word needs the 0x and exactly 64 hex digits. The last value has the right total length of 66
  // but no prefix.
  for (const std::string& bad : {std::string("0x"), "0x" + std::string(63, '0'), "0x" + std::string(64, 'g'), std::string(66, '0')})
    EXPECT_THROW(read_abi_word(bad), std::invalid_argument) << bad;
}

TEST(Abi, EveryBadRpcAnswerIsRefused) {
  const std::string ok = R"([{"jsonrpc":"2.0","id":2,"result":"0x2"},{"jsonrpc":"2.0","id":1,"result":"0x1"}])";
  // Ids run from 1 to the count asked for, and the results come back in id order: 0x1 is first
  // although id 2 was answered first.
  EXPECT_EQ(read_batch_answer(ok, 2), (std::vector<std::string>{"0x1", "0x2"})) << "items in any order";
  const char* bad[] = {
      "",                                                                                   // not JSON
      "<html>",                                                                             // not JSON
      R"({"jsonrpc":"2.0","id":null,"error":{"code":-32005,"message":"limit exceeded"}})",  // an error for the batch
      R"([{"jsonrpc":"2.0","id":1,"result":"0x1"}])",                                       // one answer short
      R"([{"jsonrpc":"2.0","id":1,"result":"0x1"},{"jsonrpc":"2.0","id":1,"result":"0x2"}])",  // a repeated id
      R"([{"jsonrpc":"2.0","id":1,"result":"0x1"},{"jsonrpc":"2.0","id":3,"result":"0x2"}])",  // an id not asked
      R"([{"jsonrpc":"2.0","id":1,"result":"0x1"},{"jsonrpc":"2.0","id":"2","result":"0x2"}])",  // an id as text
      R"([{"jsonrpc":"2.0","id":1,"result":"0x1"},{"jsonrpc":"2.0","id":2,"error":{"message":"execution reverted"}}])",
      R"([{"jsonrpc":"2.0","id":1,"result":"0x1"},{"jsonrpc":"2.0","id":2}])",           // no result
      R"([{"jsonrpc":"2.0","id":1,"result":"0x1"},{"jsonrpc":"2.0","id":2,"result":2}])",  // a number
      R"([{"jsonrpc":"2.0","id":1,"result":"0x1"},{"jsonrpc":"2.0","id":2,"result":"12"}])",  // no 0x
      R"([{"jsonrpc":"2.0","id":1,"result":"0x1"},{"jsonrpc":"2.0","id":2,"result":"0x"}])",
      R"([{"jsonrpc":"2.0","id":1,"result":"0x1"},{"jsonrpc":"1.0","id":2,"result":"0x2"}])",  // not 2.0
      R"([{"jsonrpc":"2.0","id":1,"result":"0x1"},["x"]])",
  };
  for (const char* body : bad) EXPECT_THROW(read_batch_answer(body, 2), RpcAnswerError) << body;
}

class ChainReads : public testing::Test {
 protected:
  test::LiveSim sim_{{.markets = 2, .start_balance_usdt = 100}};
  // ChainRpc reads this through the lambda, so a test gets past a back-off by adding to it instead
  // of waiting.
  double now_ = 1000;
};

TEST_F(ChainReads, BalancesComeFromTheChainAfterItsLag) {
  ChainRpc rpc(ChainSettings{sim_.origin() + "/rpc", "0x55d398326f99059fF775485246999027B3197955",
                             "0x5F3c6A1a7F2E7bF6f2D9aE1B1e0C4a2D5b8E7c91"},
               ProxyMap{}, [this] { return now_; });
  EXPECT_EQ(rpc.chain_id(), 56u);
  const std::string token = sim_.exchange().token_ids().front();
  auto before = rpc.balances(kWallet, {token});
  ASSERT_TRUE(before);
  // The starting 100 U, scaled by 10^18. A token that is not held is still listed, with 0.
  EXPECT_EQ(before->usdt, BigInt("100000000000000000000"));
  EXPECT_EQ(before->shares.at(token), 0);
  const std::uint64_t block = before->block;
  sim_.exchange().tick();
  // The block is compared with the earlier one, as one tick adds exactly one. An empty token list
  // still reads the block.
  EXPECT_EQ(rpc.balances(kWallet, {})->block, block + 1);
}

// Each read has a connection of its own; from the second on, the account's TLS session is
// resumed. Another account's reader never resumes it.
TEST_F(ChainReads, AnAccountsReadsResumeItsOwnTlsSession) {
  const ChainSettings settings{sim_.origin() + "/rpc", "0x55d398326f99059fF775485246999027B3197955", ""};
  ChainRpc one(settings, ProxyMap{}, [this] { return now_; });
  ChainRpc other(settings, ProxyMap{}, [this] { return now_; });
  auto counts = [&] {
    const auto report = sim_.report();
    return std::pair{report["connections"].get<long>(), report["resumed_tls_sessions"].get<long>()};
  };
  const auto [connections, resumed] = counts();
  ASSERT_TRUE(one.chain_id());
  ASSERT_TRUE(one.chain_id());
  ASSERT_TRUE(one.balances(kWallet, {}));
  // Three reads open three connections. The first makes a full handshake and the other two resume
  // a session.
  EXPECT_EQ(counts(), std::pair(connections + 3, resumed + 2));
  ASSERT_TRUE(other.chain_id());
  EXPECT_EQ(counts(), std::pair(connections + 4, resumed + 2)) << "a full handshake for another account";
  {
    // While held lives, both reads share one connection, which resumes the session of the earlier
    // read: one more connection and one more resumption for two calls.
    HeldConnection held(other);
    ASSERT_TRUE(other.chain_id());
    ASSERT_TRUE(other.chain_id());
  }
  EXPECT_EQ(counts(), std::pair(connections + 5, resumed + 3)) << "a held connection resumes too, once";
}

TEST_F(ChainReads, RefusalsBackOffAndAreTold) {
  std::vector<std::string> told;
  ChainRpc rpc(ChainSettings{sim_.origin() + "/rpc", "0x55d398326f99059fF775485246999027B3197955", ""}, ProxyMap{},
               [this] { return now_; });
  rpc.set_failure_sink([&](const std::string& cause, const std::string&) { told.push_back(cause); });
  sim_.exchange().set_faults({{"rpc_429_rate", 1.0}});
  EXPECT_FALSE(rpc.balances(kWallet, {}));
  // From here the server would answer again, so the refusal that follows comes from the client's
  // own back-off.
  sim_.exchange().set_faults({{"rpc_429_rate", 0.0}});
  const long asked = sim_.report()["requests"]["rpc"].get<long>();
  EXPECT_FALSE(rpc.balances(kWallet, {})) << "Retry-After: 1 is honoured";
  EXPECT_EQ(sim_.report()["requests"]["rpc"].get<long>(), asked) << "nothing is sent while it backs off";
  // Moving from 1000 to 1001.5 passes the one second that was asked for.
  now_ += 1.5;
  EXPECT_TRUE(rpc.balances(kWallet, {}));
  sim_.exchange().set_faults({{"rpc_error_rate", 1.0}});
  EXPECT_FALSE(rpc.chain_id());
  // Three calls have failed but only two causes were told: the one made during the back-off sends
  // nothing and reports nothing.
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[0], "链上读取 HTTP 429");
  EXPECT_EQ(told[1], "链上读取应答无效");
  EXPECT_FALSE(rpc.chain_id()) << "an error of the RPC backs off too (5 s)";
  EXPECT_EQ(told.size(), 2u);
}

TEST(ChainSettingsTest, UrlsAndAddressesAreChecked) {
  test::TempDir dir;
  for (const char* v : {"CHAIN_RPC_URL", "USDT_CONTRACT", "OUTCOME_TOKEN_CONTRACT", "EXCHANGE_CONTRACT"}) ::unsetenv(v);
  EXPECT_FALSE(configured_chain(dir / "none.json")) << "off without a URL";
  EXPECT_EQ(valid_rpc_url("https://bsc.example/v1/KEY"), "https://bsc.example/v1/KEY");
  EXPECT_EQ(valid_rpc_url("http://127.0.0.1:8545/"), "http://127.0.0.1:8545/");
  // Each refusal says what is wrong (a URL with a user and password is an https URL all the same).
  const std::pair<const char*, const char*> bad_urls[] = {
      {"http://bsc.example/", "http:// on a host other than"},
      {"ftp://x", "is not an https URL"},
      {"https://user:pw@bsc.example/", "a user name and password"},
      {"https:// x/", "blanks"},
  };
  for (const auto& [bad, says] : bad_urls) {
    EXPECT_FALSE(valid_rpc_url(bad)) << bad;
    EXPECT_NE(rpc_url_fault(bad).find(says), std::string::npos) << bad << ": " << rpc_url_fault(bad);
  }
  ::setenv("CHAIN_RPC_URL", "https://user:pw@bsc.example/", 1);
  try {
    configured_chain(dir / "none.json");
    ADD_FAILURE() << "taken";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("user name and password"), std::string::npos) << e.what();
    EXPECT_EQ(std::string(e.what()).find("pw"), std::string::npos) << e.what();
  }
  EXPECT_EQ(rpc_url_shown("https://bsc.example/v1/SECRETKEY"), "https://bsc.example");
  ::setenv("CHAIN_RPC_URL", "https://bsc.example/rpc", 1);
  auto chain = configured_chain(dir / "none.json");
  ASSERT_TRUE(chain);
  EXPECT_EQ(chain->usdt_contract, "0x55d398326f99059fF775485246999027B3197955");
  EXPECT_EQ(chain->outcome_token_contract, "");
  EXPECT_EQ(chain->exchange_contract, "0xF99F5367ce708c66F0860B77B4331301A5597c86") << "the fill events' contract by default";
  {
    std::ofstream(dir / "config.json") << R"({"exchange_contract": "0x1111111111111111111111111111111111111abc"})";
    EXPECT_EQ(configured_chain(dir / "config.json")->exchange_contract,
              to_checksum_address("0x1111111111111111111111111111111111111abc"));
    ::setenv("EXCHANGE_CONTRACT", "0x2222222222222222222222222222222222222222", 1);
    EXPECT_EQ(configured_chain(dir / "config.json")->exchange_contract, "0x2222222222222222222222222222222222222222")
        << "the environment first";
    ::setenv("EXCHANGE_CONTRACT", "0xf99f", 1);
    EXPECT_THROW(configured_chain(dir / "config.json"), std::invalid_argument);
    ::unsetenv("EXCHANGE_CONTRACT");
  }
  ::setenv("OUTCOME_TOKEN_CONTRACT", "0x12", 1);
  EXPECT_THROW(configured_chain(dir / "none.json"), std::invalid_argument);
  for (const char* v : {"CHAIN_RPC_URL", "USDT_CONTRACT", "OUTCOME_TOKEN_CONTRACT", "EXCHANGE_CONTRACT"}) ::unsetenv(v);
}

}  // namespace
}  // namespace corvantis
