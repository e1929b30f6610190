#include "engine/alerts.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "sim/sim_tls.hpp"
#include "support/engine_fakes.hpp"
#include "support/temp_dir.hpp"

namespace corvantis {
namespace {

using Json = nlohmann::ordered_json;
using test::LogRecorder;
using test::VirtualClock;

const std::string kLimitLine =
    "[甲] ⛔ 已达上限: 今日损耗 1.000U 已达账户日损耗上限 1.000U，暂停交易 0x1234567890abcdef1234567890abcdef12345678";

// A loopback HTTPS receiver, its CA trusted by this process while it lives.
class Receiver {
 public:
  Receiver() : identity_(sim::make_tls_identity("alert receiver")),
               server_(identity_.server_cert.get(), identity_.server_key.get()) {
    test::write_file(dir_ / "ca.pem", identity_.ca_pem);
    const char* old = std::getenv("EXCHANGE_CA_BUNDLE");
    old_ca_ = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("EXCHANGE_CA_BUNDLE", (dir_ / "ca.pem").c_str(), 1);
    server_.Post(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard l(m_);
      posts_.emplace_back(req.path, Json::parse(req.body));
      res.set_content("{\"ok\":true}", "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Receiver() {
    server_.stop();
    thread_.join();
    if (old_ca_) ::setenv("EXCHANGE_CA_BUNDLE", old_ca_->c_str(), 1);
    else ::unsetenv("EXCHANGE_CA_BUNDLE");
  }
  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::pair<std::string, Json>> posts() {
    std::lock_guard l(m_);
    return posts_;
  }

 private:
  test::TempDir dir_;
  sim::TlsIdentity identity_;
  httplib::SSLServer server_;
  std::optional<std::string> old_ca_;
  int port_ = 0;
  std::thread thread_;
  std::mutex m_;
  std::vector<std::pair<std::string, Json>> posts_;
};

AlertSettings settings_for(const std::string& origin) {
  return parse_alert_settings(Json::parse(R"({"telegram": {"bot_token": "123:SECRETBOT", "chat_id": -100, "api_base": ")" +
                                          origin + R"("}, "webhooks": [{"url": ")" + origin +
                                          R"(/hook/SECRETKEY", "preset": "feishu"}], "quiet_minutes": 5})"));
}

TEST(AlertsTest, LogLinesThatCallForAnAlertAndThoseThatDoNot) {
  struct Case {
    std::string level, line, cause, account;
  } cases[] = {
      {"WARNING", kLimitLine, "limit", "甲"},
      {"WARNING", "[乙] 🎯 已达目标: 今日交易量 100U，暂停交易", "limit", "乙"},
      {"WARNING", "[甲] 卖出多次未成功，暂停卖出: 某市场... [Yes] token 1 数量 2.0000", "set-aside", "甲"},
      {"WARNING", "[甲] ⚠️ 请求失败 (下单): 超时（此前 30 秒内另有 4 次）", "failing", "甲"},
      {"ERROR", "交易已自行停止 (详见上方日志)，等待持仓卖出后退出", "stopped", ""},
      {"WARNING", "所有交易线程已结束，退出：仍有持仓 1 项、未确认的订单 0 笔", "stop-left", ""},
      {"WARNING", "窗口已关闭，退出：仍有持仓 2 项、未确认的订单 1 笔（保留在订单日志中，下次开始交易时先处理）", "stop-left", ""},
      {"WARNING", "再次收到停止信号，立即退出：仍有持仓 1 项，保留在订单日志中，下次开始交易时先卖出", "stop-left", ""},
      {"WARNING", "[甲] 链上核对不符: 某市场... [Yes] 链上 0.0000，订单日志 2.0000，未更正；请在交易所网页核对该账户的持仓",
       "chain-mismatch", "甲"},
      {"WARNING", "[甲] ⚠️ 请求失败 (下单): 超时", "", ""},  // once is no pattern
      {"INFO", kLimitLine, "", ""},
  };
  for (const Case& c : cases) {
    const auto alert = alert_for(c.level, c.line);
    EXPECT_EQ(alert ? alert->cause : "", c.cause) << c.line;
    if (alert) {
      EXPECT_EQ(alert->account, c.account);
      EXPECT_EQ(alert->text.find("567890abcdef1234567890"), std::string::npos) << "an address left the machine";
    }
  }
}

TEST(AlertsTest, BodiesOfEachDestinationAndNoAccountProxy) {
  AlertSettings s = parse_alert_settings(Json::parse(R"({"telegram": {"bot_token": "1:T", "chat_id": "42"},
      "webhooks": ["https://h/a", {"url": "https://h/f", "preset": "feishu"}, {"url": "https://h/d", "preset": "dingtalk"},
                   {"url": "https://h/w", "preset": "wecom"}]})"));
  const Alert a{"limit", "甲", "标题", "正文"};
  const auto requests = alert_requests(s, a);
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[0].url, "https://api.telegram.org/bot1:T/sendMessage");
  EXPECT_EQ(Json::parse(*requests[0].body)["text"], "标题\n正文");
  EXPECT_EQ(Json::parse(*requests[0].body)["chat_id"], "42");
  EXPECT_EQ(Json::parse(*requests[1].body)["cause"], "limit");
  EXPECT_EQ(Json::parse(*requests[1].body)["account"], "甲");
  EXPECT_EQ(Json::parse(*requests[2].body)["content"]["text"], "标题\n正文");
  EXPECT_EQ(Json::parse(*requests[3].body)["text"]["content"], "标题\n正文");
  EXPECT_EQ(Json::parse(*requests[4].body)["msgtype"], "text");
  for (const auto& r : requests) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.proxy.mode, ProxyChoice::Mode::System) << "the machine's route, never an account's proxy";
  }
  // A failure line that carries a proxy's error page in another encoding (bytes that are not
  // UTF-8) is sent with those bytes replaced: it never throws on the alerts' thread.
  const Alert odd{"failing", "甲", "请求反复失败", "[甲] ⚠️ 请求失败 (下单): 502 \xb4\xed\xce\xf3（此前 30 秒内另有 4 次）"};
  std::vector<HttpRequest> sent;
  ASSERT_NO_THROW(sent = alert_requests(s, odd));
  ASSERT_EQ(sent.size(), 5u);
  const std::string text = Json::parse(*sent[0].body)["text"];
  EXPECT_NE(text.find("502 \uFFFD"), std::string::npos) << text;
}

TEST(AlertsTest, SettingsThatAreRefused) {
  const char* bad[] = {
      R"([])",
      R"({"telegram": {"chat_id": "1"}})",
      R"({"telegram": {"bot_token": "1:T"}})",
      R"({"telegram": {"bot_token": "1/T", "chat_id": "1"}})",
      R"({"telegram": {"bot_token": "1:T", "chat_id": "1", "api_base": "http://x"}})",
      R"({"webhooks": ["http://h/a"]})",
      R"({"webhooks": [{"url": "https://h/a", "preset": "slack"}]})",
      R"({"webhooks": [3]})",
      R"({"quiet_minutes": 0})",
      R"({"daily_summary": "yes"})",
  };
  for (const char* text : bad) EXPECT_THROW(parse_alert_settings(Json::parse(text)), std::invalid_argument) << text;
  EXPECT_TRUE(parse_alert_settings(Json::parse("{}")).empty());
}

TEST(AlertsTest, DeliveredOverHttpsOncePerCauseAndAccountEachQuietTime) {
  Receiver receiver;
  auto clock = std::make_shared<VirtualClock>();
  LogRecorder log;
  {
    Alerts alerts(std::ref(log), clock);
    alerts.configure(settings_for(receiver.origin()));
    alerts.observe("WARNING", kLimitLine);
    alerts.observe("WARNING", kLimitLine);  // within the quiet time
    alerts.observe("WARNING", "[乙] 🎯 已达目标: 今日交易量 100U，暂停交易");
    clock->advance(301);
    alerts.observe("WARNING", kLimitLine);
    alerts.close();
  }
  const auto posts = receiver.posts();
  ASSERT_EQ(posts.size(), 6u);  // three alerts, each to Telegram and the webhook
  int telegram = 0, feishu = 0;
  for (const auto& [path, body] : posts) {
    if (path == "/bot123:SECRETBOT/sendMessage") {
      ++telegram;
      EXPECT_EQ(body["chat_id"], "-100");
      EXPECT_NE(body["text"].get<std::string>().find("账户已暂停"), std::string::npos);
      EXPECT_EQ(body["text"].get<std::string>().find("567890abcdef1234567890"), std::string::npos);
    } else {
      EXPECT_EQ(path, "/hook/SECRETKEY");
      EXPECT_EQ(body["msg_type"], "text");
      ++feishu;
    }
  }
  EXPECT_EQ(telegram, 3);
  EXPECT_EQ(feishu, 3);
  EXPECT_TRUE(log.messages().empty());
}

TEST(AlertsTest, AFailingDestinationIsLoggedOnceWithItsSecretsMasked) {
  // A port that was just free and that nothing listens on: every connection is refused.
  int closed_port;
  {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    closed_port = ntohs(addr.sin_port);
    ::close(fd);
  }
  auto clock = std::make_shared<VirtualClock>();
  LogRecorder log;
  {
    Alerts alerts(std::ref(log), clock);
    alerts.configure(settings_for("https://127.0.0.1:" + std::to_string(closed_port)));
    alerts.observe("WARNING", kLimitLine);
    alerts.observe("ERROR", "交易已自行停止 (详见上方日志)，等待持仓卖出后退出");
    alerts.close();
  }
  const auto lines = log.messages();
  ASSERT_EQ(lines.size(), 2u);  // Telegram and the webhook, each once
  for (const std::string& line : lines) {
    EXPECT_NE(line.find("告警发送失败"), std::string::npos) << line;
    EXPECT_EQ(line.find("SECRETBOT"), std::string::npos) << line;
    EXPECT_EQ(line.find("SECRETKEY"), std::string::npos) << line;
  }
}

TEST(AlertsTest, TheDailySummaryAtMidnight) {
  Receiver receiver;
  auto clock = std::make_shared<VirtualClock>();
  LogRecorder log;
  std::vector<std::pair<double, double>> asked;
  {
    Alerts alerts(std::ref(log), clock, [&](double from, double to) {
      asked.emplace_back(from, to);
      return std::vector<SummaryRow>{{"甲", 1000, 0.5, 10}, {"乙", 0, 0, 0}};
    });
    AlertSettings s = settings_for(receiver.origin());
    s.telegram.reset();
    alerts.configure(s);
    const double day = local_midnight(clock->wall_seconds());
    alerts.check_midnight(day + 3600);
    alerts.check_midnight(day + 7200);  // the same day: nothing
    alerts.check_midnight(day + 86400 + 3600);
    alerts.close();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].first, day);
    EXPECT_EQ(asked[0].second, local_midnight(day + 86400 + 3600));
  }
  const auto posts = receiver.posts();
  ASSERT_EQ(posts.size(), 1u);
  const std::string text = posts[0].second["content"]["text"];
  EXPECT_NE(text.find("每日汇总"), std::string::npos) << text;
  EXPECT_NE(text.find("[甲] 交易量 1000.00U，轮次 10，损耗 0.5000U（每万U 5.00U）"), std::string::npos) << text;
  EXPECT_NE(text.find("[乙] 交易量 0.00U"), std::string::npos) << text;
}

}  // namespace
}  // namespace corvantis
