// The status server on a real socket: what it answers, and its bounds in size, connections and time.
#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "status/status_server.hpp"

namespace corvantis {
namespace {

using json = nlohmann::ordered_json;
const std::string kToken = "fedcba9876543210fedcba9876543210";

class SmallSource : public StatusSource {
 public:
  json status() override { return {{"state", "市场扫描中 (交易暂停)"}}; }
  json accounts() override { return json::object(); }
  json holdings() override { return json::object(); }
  json markets() override { return json::object(); }
  json chart() override { return json::object(); }
  json log(std::uint64_t) override { return json::object(); }
  std::string metrics() override { return ""; }
};

// A raw connection to the server, for what a well-behaved client never sends.
class RawConnection {
 public:
  explicit RawConnection(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    // Bounds each `recv`, so a server that keeps the connection open cannot hang the test.
    timeval wait{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  }
  ~RawConnection() { ::close(fd_); }
  bool connected() const { return connected_; }
  // The server may close before it has taken everything. `MSG_NOSIGNAL` then turns the SIGPIPE
  // that would end the test process into an error, which is ignored because the tests judge by
  // what they read.
  void send(const std::string& text) { (void)::send(fd_, text.data(), text.size(), MSG_NOSIGNAL); }
  // Returns what arrives until the server closes the connection (or 5 s pass: "<open>" appended).
  std::string read_all() {
    std::string out;
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n == 0) return out;
      // The mark keeps a connection left open from passing for one closed in silence. Another
      // error, such as a reset, counts as the end and returns what has arrived so far.
      if (n < 0) return out + (errno == EAGAIN || errno == EWOULDBLOCK ? "<open>" : "");
      out.append(buffer, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
  bool connected_ = false;
};

class StatusServerTest : public testing::Test {
 protected:
  // Each test starts the server itself, so it can set its own bounds first.
  StatusServer& start(StatusServerOptions options = {}) {
    server_ = std::make_unique<StatusServer>(routes_, options);
    return *server_;
  }
  SmallSource source_;
  StatusRoutes routes_{kToken, source_, ""};
  // Declared last, so the server is destroyed before the routes and the source it answers from.
  std::unique_ptr<StatusServer> server_;
};

TEST_F(StatusServerTest, AnswersWithTheTokenAndItsHeaders) {
  httplib::Client client("127.0.0.1", start().port());
  auto denied = client.Get("/api/status");
  ASSERT_TRUE(denied);
  EXPECT_EQ(denied->status, 401);
  EXPECT_EQ(denied->body, "");
  EXPECT_EQ(denied->get_header_value("Cache-Control"), "no-store");
  auto status = client.Get("/api/status", {{"Authorization", "Bearer " + kToken}});
  ASSERT_TRUE(status);
  EXPECT_EQ(status->status, 200);
  // The text is not ASCII, so this also shows that it comes through JSON and HTTP unchanged.
  EXPECT_EQ(json::parse(status->body)["state"], "市场扫描中 (交易暂停)");
  EXPECT_EQ(status->get_header_value("X-Content-Type-Options"), "nosniff");
  EXPECT_NE(status->get_header_value("Content-Security-Policy").find("default-src 'none'"), std::string::npos);
  auto head = client.Head(("/?token=" + kToken).c_str());
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->body, "");
  // A HEAD answer has no body but still gives the length that GET would send; a length over 1000
  // shows that it is the page's and not zero.
  EXPECT_GT(std::stoul(head->get_header_value("Content-Length")), 1000u);
}

TEST_F(StatusServerTest, RequestsTooLargeAreRefused) {
  const int port = start().port();
  {
    RawConnection c(port);
    // The token is right, so only the size of the header can be the cause of the refusal.
    c.send("GET /?token=" + kToken + " HTTP/1.1\r\nHost: x\r\nX-Fill: " + std::string(10000, 'a') + "\r\n\r\n");
    // `rfind` with position 0 looks only at the start of the text, which makes this a prefix test
    // on the status line.
    EXPECT_EQ(c.read_all().rfind("HTTP/1.1 431", 0), 0u);
  }
  {
    RawConnection c(port);
    // No token is sent, yet the answer is 413 and not 401: the body's size is judged first.
    c.send("POST /api/status HTTP/1.1\r\nHost: x\r\nContent-Length: 5000\r\n\r\n" + std::string(5000, 'b'));
    EXPECT_EQ(c.read_all().rfind("HTTP/1.1 413", 0), 0u);
  }
  {
    RawConnection c(port);
    // `Connection: close` has the server end the connection after its answer, so `read_all`
    // returns without waiting for its time-out.
    c.send("GET /" + std::string(3000, 'a') + "?token=" + kToken + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(c.read_all().rfind("HTTP/1.1 400", 0), 0u);
  }
}

// Connections without the token never lock out one with it: at the bound a newcomer takes the
// place of the oldest that waits without having shown the token, and a 401 closes its connection.
TEST_F(StatusServerTest, IdleConnectionsWithoutTheTokenNeverLockOutOneWithIt) {
  StatusServerOptions options;
  options.max_connections = 3;
  const int port = start(options).port();
  std::vector<std::unique_ptr<RawConnection>> held;
  for (int i = 0; i < 3; ++i) held.push_back(std::make_unique<RawConnection>(port));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the server holds the three
  RawConnection asking(port);
  asking.send("GET /api/status?token=" + kToken + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(asking.read_all().rfind("HTTP/1.1 200", 0), 0u) << "answered at the bound";
  EXPECT_EQ(held[0]->read_all(), "") << "the oldest idle one made room";

  RawConnection denied(port);
  denied.send("GET /api/status HTTP/1.1\r\nHost: x\r\n\r\n");  // keep-alive asked
  const std::string answer = denied.read_all();
  EXPECT_EQ(answer.rfind("HTTP/1.1 401", 0), 0u) << answer;
  EXPECT_EQ(answer.find("<open>"), std::string::npos) << "closed after its 401";

  // Every place taken by idle newcomers again and again: the token's request is still answered.
  for (int round = 0; round < 3; ++round) {
    held.clear();
    for (int i = 0; i < 3; ++i) held.push_back(std::make_unique<RawConnection>(port));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    httplib::Client client("127.0.0.1", port);
    auto status = client.Get(("/api/status?token=" + kToken).c_str());
    ASSERT_TRUE(status) << round;
    EXPECT_EQ(status->status, 200);
  }
}

TEST_F(StatusServerTest, AClientThatSendsNothingIsClosed) {
  StatusServerOptions options;
  options.first_request_seconds = 1;
  const int port = start(options).port();
  RawConnection silent(port);
  ASSERT_TRUE(silent.connected());
  EXPECT_EQ(silent.read_all(), "");  // closed well before the 5 s the reader waits
  RawConnection dripping(port);
  dripping.send("GET /api/status?tok");
  EXPECT_EQ(dripping.read_all(), "");
}

TEST_F(StatusServerTest, ListensOnlyWhereAsked) {
  StatusServer& server = start();
  // Not on the machine's other addresses: only the loopback address given.
  StatusServerOptions taken;
  // The first server still holds this port, so a second one cannot bind it and its constructor
  // throws.
  taken.port = server.port();
  EXPECT_THROW(StatusServer(routes_, taken), std::runtime_error);
  StatusServerOptions bad;
  // A host name is refused, even one that usually means loopback.
  bad.listen = "localhost";
  EXPECT_THROW(StatusServer(routes_, bad), std::runtime_error);
}

}  // namespace
}  // namespace corvantis
