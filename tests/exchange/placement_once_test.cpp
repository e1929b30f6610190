// A placement leaves the machine once: a kept connection that dies after the exchange took the
// request and before any answer byte is not retried by the transport.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "exchange/http_client.hpp"

namespace corvantis {
namespace {

// A loopback server on raw sockets: it answers a GET and keeps the connection; a POST it reads
// whole (the exchange "executes" it), counts, and closes without a byte of answer.
class ExecuteThenClose {
 public:
  ExecuteThenClose() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener_, 8);
    socklen_t n = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~ExecuteThenClose() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }
  int port() const { return port_; }
  int posts() const { return posts_; }

 private:
  void serve() {
    for (;;) {
      const int c = ::accept(listener_, nullptr, nullptr);
      if (c < 0) return;
      std::string in;
      char buf[4096];
      for (bool open = true; open;) {
        const std::size_t end = in.find("\r\n\r\n");
        if (end == std::string::npos) {
          const ssize_t got = ::recv(c, buf, sizeof buf, 0);
          if (got <= 0) break;
          in.append(buf, static_cast<std::size_t>(got));
          continue;
        }
        std::size_t length = 0;
        if (const std::size_t at = in.find("Content-Length: "); at != std::string::npos && at < end)
          length = std::stoul(in.substr(at + 16));
        while (in.size() < end + 4 + length) {
          const ssize_t got = ::recv(c, buf, sizeof buf, 0);
          if (got <= 0) return void(::close(c));
          in.append(buf, static_cast<std::size_t>(got));
        }
        const bool post = in.starts_with("POST");
        in.erase(0, end + 4 + length);
        if (post) {
          ++posts_;
          open = false;  // taken, then the connection dies before any answer
        } else {
          const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
          ::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
        }
      }
      ::close(c);
    }
  }
  int listener_ = -1, port_ = 0;
  std::atomic<int> posts_{0};
  std::thread thread_;
};

TEST(PlacementOnce, AConnectionThatDiesAfterTheRequestLeftIsNotRetried) {
  ExecuteThenClose server;
  KeptConnection connection;
  HttpRequest query;
  query.url = "http://127.0.0.1:" + std::to_string(server.port()) + "/public/api/v1/orders/56/x";
  query.proxy = {ProxyChoice::Mode::Direct, ""};
  EXPECT_EQ(connection.send(query).status, 200);  // the connection is kept alive now
  HttpRequest place = query;
  place.method = "POST";
  place.url = "http://127.0.0.1:" + std::to_string(server.port()) + "/public/api/v1/order/56";
  place.body = std::string(200, 'x');
  try {
    connection.send(place);
    ADD_FAILURE() << "no answer came";
  } catch (const HttpError& e) {
    EXPECT_FALSE(e.not_sent) << "it left, and may have been taken: unknown, never not sent";
  }
  EXPECT_EQ(server.posts(), 1) << "the same order reached the exchange a second time";
  // The next request goes out on a fresh connection as usual.
  EXPECT_EQ(connection.send(query).status, 200);
}

}  // namespace
}  // namespace corvantis
