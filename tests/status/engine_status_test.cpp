// The status page's figures: the loss per 10,000 U of volume beside each figure, and paper
// trading named in the status.
#include <gtest/gtest.h>

#include "engine/loss_rate.hpp"
#include "status/engine_status.hpp"
#include "support/engine_fakes.hpp"
#include "support/temp_dir.hpp"

namespace corvantis {
namespace {

using json = nlohmann::ordered_json;

constexpr const char* kEoa = "0x1111111111111111111111111111111111111111";

class StatusFigures : public ::testing::Test {
 protected:
  void SetUp() override {
    test::write_file(dir_ / "config.json",
                     R"({"accounts": [{"note": "甲", "eoa_address": "0x1111111111111111111111111111111111111111"},
                                      {"note": "乙", "eoa_address": "0x2222222222222222222222222222222222222222"}]})");
    // 甲: a round closed today (500 U bought, sold at 0.4871), and one a week ago.
    const BigInt share("1000000000000000000");
    OrderJournal journal(dir_ / "journal.sqlite");
    for (double at : {now_ - 7 * 86400, local_midnight(now_) + 1}) {
      const std::int64_t r = journal.begin_round(kEoa, "777", "会下雨吗?", "Yes", 500, 1.2, at);
      const std::int64_t buy = journal.record_order({kEoa, "BUY", "777", "会下雨吗?", "Yes", 500 * share, 0.5, 1, at, r});
      journal.observe(buy, 1000 * share, true, at, std::nullopt, false);
      const std::int64_t sell = journal.record_order({kEoa, "SELL", "777", "会下雨吗?", "Yes", 1000 * share, 0.4871, 2, at, r});
      journal.observe(sell, 1000 * share, true, at + 3, std::nullopt, false);
      journal.close_position(kEoa, "777", 1000, at + 3);
    }
    today_ = journal.figures_by_account(local_midnight(now_), 1e18)[account_key(kEoa)];
    all_ = journal.figures_by_account(0, 1e18)[account_key(kEoa)];
  }
  std::unique_ptr<BotEngine> engine() {
    EngineDeps deps;
    deps.config_path = [this] { return dir_ / "config.json"; };
    deps.journal_path = [this] { return dir_ / "journal.sqlite"; };
    deps.market = std::make_shared<test::FakeMarket>();
    deps.make_client = [](std::shared_ptr<AccountConfig>) { return std::make_shared<test::FakeTrading>(); };
    deps.chain_settings = [] { return std::optional<ChainSettings>(); };
    auto engine = std::make_unique<BotEngine>(std::ref(log_), std::move(deps));
    engine->load_accounts_from_config();
    return engine;
  }

  test::TempDir dir_;
  test::LogRecorder log_;
  StatusLog status_log_;
  const double now_ = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  Figures today_, all_;
};

TEST_F(StatusFigures, EachFigureHasItsLossPerTenThousandAndNoneBeforeAnyVolume) {
  ASSERT_GT(today_.volume, 0);
  ASSERT_GT(all_.measured_loss, today_.measured_loss) << "the week-old round counts since the start only";
  auto e = engine();
  EngineStatus page(*e, status_log_, [this] { return now_; });
  const json status = page.status();
  ASSERT_TRUE(status["today"]["loss_per_10k"].is_number()) << status.dump();
  EXPECT_DOUBLE_EQ(status["today"]["loss_per_10k"].get<double>(), today_.measured_loss / today_.volume * 10000);
  EXPECT_DOUBLE_EQ(status["all_time"]["loss_per_10k"].get<double>(), all_.measured_loss / all_.volume * 10000);
  EXPECT_EQ(status["mode"], "实盘");
  EXPECT_EQ(status["paper"], false);
  EXPECT_EQ(status["state"].get<std::string>().find("模拟盘"), std::string::npos);
  std::map<std::string, json> rows;
  const json accounts = page.accounts();
  for (const json& row : accounts["accounts"]) rows[row["note"].get<std::string>()] = row;
  ASSERT_TRUE(rows["甲"]["all_time"]["loss_per_10k"].is_number()) << accounts.dump();
  EXPECT_DOUBLE_EQ(rows["甲"]["all_time"]["loss_per_10k"].get<double>(), all_.measured_loss / all_.volume * 10000);
  EXPECT_TRUE(rows["乙"]["today"]["loss_per_10k"].is_null()) << "no volume, no rate";
  EXPECT_TRUE(rows["乙"]["all_time"]["loss_per_10k"].is_null());
}

TEST_F(StatusFigures, PaperTradingSaysSoInTheStateAndTheJson) {
  auto e = engine();
  EngineStatus live(*e, status_log_, [this] { return now_; });
  EngineStatus paper(*e, status_log_, [this] { return now_; }, true);
  const json status = paper.status();
  EXPECT_EQ(status["mode"], "模拟盘");
  EXPECT_EQ(status["paper"], true);
  EXPECT_EQ(status["state"], "模拟盘 · " + live.status()["state"].get<std::string>());
}

TEST(LossRateCsv, ARowPerAccountAndTheTotalAfterABlankLine) {
  LossRates rates;
  rates.today["0xa"] = {2000, 5};
  rates.since_start["0xa"] = {20000, 30};
  rates.since_start["0xb"] = {0, 0};
  rates.today_total = {2000, 5};
  rates.since_start_total = {20000, 30};
  std::ostringstream out;
  write_loss_rate_csv(out, rates, [](const std::string& key) { return key == "0xa" ? "甲, 一号" : "=乙"; });
  EXPECT_EQ(out.str(),
            "\r\nsummary,account,account_note,today_volume,today_measured_loss,today_loss_per_10k,all_volume,all_measured_loss,"
            "all_loss_per_10k\r\n"
            "loss_per_10k,0xa,\"甲, 一号\",2000.00,5.0000,25.0000,20000.00,30.0000,15.0000\r\n"
            "loss_per_10k,0xb,'=乙,0.00,0.0000,,0.00,0.0000,\r\n"
            "loss_per_10k,total,合计,2000.00,5.0000,25.0000,20000.00,30.0000,15.0000\r\n");
}

}  // namespace
}  // namespace corvantis
