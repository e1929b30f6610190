// Answers from outside are bounded in size and time: a body without end and a body that drips
// forever both end their request with a failure, and a stop ends a market request at once.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <future>
#include <thread>

#include "exchange/api_key_gen.hpp"
#include "exchange/http_client.hpp"

namespace corvantis {
namespace {

class HttpLimits : public testing::Test {
 protected:
  void SetUp() override {
    server_.Get("/endless", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/json", [](size_t, httplib::DataSink& sink) {
        static const std::string block(16 << 10, 'x');
        return sink.write(block.data(), block.size());  // never done
      });
    });
    server_.Get("/drip", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/json", [this](size_t, httplib::DataSink& sink) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return !stopping_ && sink.write("x", 1);  // a byte at a time, each in time for the speed check
      });
    });
    server_.Get("/busy", [](const httplib::Request&, httplib::Response& res) {
      res.status = 429;
      res.set_header("Retry-After", "100000000");
    });
    server_.Get("/ok", [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
    server_.Post("/public/api/v1/auth/api-key/56", [this](const httplib::Request&, httplib::Response& res) {
      for (int i = 0; i < 250 && !stopping_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a silent server
      res.set_content("{}", "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void TearDown() override {
    stopping_ = true;
    server_.stop();
    thread_.join();
  }
  HttpRequest request(const std::string& path) {
    HttpRequest r;
    r.url = "http://127.0.0.1:" + std::to_string(port_) + path;
    r.proxy = {ProxyChoice::Mode::Direct, ""};
    return r;
  }
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
};

TEST_F(HttpLimits, AnAnswerWithoutEndFailsAtTheCap) {
  HttpRequest r = request("/endless");
  r.max_body_bytes = 256 << 10;
  try {
    send_once(r);
    FAIL() << "an endless answer was read";
  } catch (const HttpError& e) {
    EXPECT_NE(std::string(e.what()).find("answer larger than 262144 bytes"), std::string::npos) << e.what();
    EXPECT_FALSE(e.not_sent);
  }
}

TEST_F(HttpLimits, AnAnswerThatDripsEndsAtTheOverallDeadline) {
  HttpRequest r = request("/drip");
  r.total_timeout_s = 2;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_THROW(send_once(r), HttpError);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20)) << "the drip passes the speed check";
}

TEST_F(HttpLimits, AStopAbandonsMarketRequestsInFlightAndNothingAfter) {
  PooledHttpClient client;
  const std::string origin = "http://127.0.0.1:" + std::to_string(port_);
  for (const char* path : {"/drip", "/busy"}) {  // an answer a byte at a time; a wait of three years
    auto pending = std::async(std::launch::async, [&] { return client.get(origin + path, "", 30); });
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    client.abandon_in_flight();
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(10)), std::future_status::ready) << path << " held the stop";
    EXPECT_THROW(pending.get(), HttpError) << path;
  }
  EXPECT_EQ(client.get(origin + "/ok", "", 30).status, 200) << "a request after the stop is not abandoned";
}

// A stop abandons a credential request waiting on a silent server at once, like the market
// requests; a request after it is not abandoned.
TEST_F(HttpLimits, AStopAbandonsCredentialRequestsInFlight) {
  const std::string origin = "http://127.0.0.1:" + std::to_string(port_);
  const std::string key = "0x764c9ecbdd2b25b85d7524e7cfd5d806290026a1fdfc64c1d1e819890baba6d4";
  testing::internal::CaptureStderr();
  auto pending = std::async(std::launch::async, [&] { return create_api_key(key, 56, origin); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto stopped = std::chrono::steady_clock::now();
  abandon_credential_requests();
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "the stop waited for the server";
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(1));
  EXPECT_FALSE(pending.get());
  const std::string console = testing::internal::GetCapturedStderr();
  EXPECT_NE(console.find("发生异常: abandoned"), std::string::npos) << console;
}

}  // namespace
}  // namespace corvantis
