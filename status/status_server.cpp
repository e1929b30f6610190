#include "status/status_server.hpp"
#include "status/status_control.hpp"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace corvantis {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;

// One client connection: reads requests one after another and answers each.
class Session : public std::enable_shared_from_this<Session> {
 public:
  // Keeps references to the routes, options and counter, which must outlive the session; the
  // counter was already raised by accept().
  Session(tcp::socket socket, const StatusRoutes& routes, const StatusServerOptions& options, std::atomic<std::size_t>& open)
      : stream_(std::move(socket)), routes_(routes), options_(options), open_(open) {}
  ~Session() { --open_; }

  void read() {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(options_.max_header_bytes));
    parser_->body_limit(options_.max_body_bytes);
    // A connection that says nothing is closed after a few seconds: idle ones never fill the bound.
    stream_.expires_after(std::chrono::seconds(first_ ? options_.first_request_seconds : options_.idle_seconds));
    first_ = false;
    waiting_ = true;
    http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->waiting_ = false;
      if (ec == http::error::header_limit || ec == http::error::body_limit) return self->refuse(ec == http::error::header_limit ? 431 : 413);
      if (ec) return self->close();
      self->answer();
    });
  }

  // Whether it waits for a request (not reading or answering one), and whether it ever showed
  // the token.
  bool waiting() const { return waiting_; }
  bool trusted() const { return trusted_; }
  // Closes the connection now; its pending read ends and the session goes.
  void close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.socket().close(ignored);
  }

 private:
  void answer() {
    const http::request<http::string_body>& request = parser_->get();
    auto view = [](beast::string_view text) { return std::string_view(text.data(), text.size()); };
    auto field = [&](auto name) {
      const auto it = request.find(name);
      return it == request.end() ? std::string_view() : view(it->value());
    };
    PageRequest page;
    page.method = view(request.method_string());
    page.target = view(request.target());
    page.authorization = field(http::field::authorization);
    page.control = field(kControlHeader);
    page.origin = field(http::field::origin);
    page.fetch_site = field("Sec-Fetch-Site");
    page.host = field(http::field::host);
    page.content_type = field(http::field::content_type);
    page.body = request.body();
    beast::error_code ec;
    const auto peer = stream_.socket().remote_endpoint(ec);
    page.peer = ec ? "?" : peer.address().to_string();
    const StatusReply reply = routes_.answer(page);
    // A request without the right token gets its 401 and the connection closes: it never keeps
    // a place that a request with the token needs.
    if (reply.status != 401) trusted_ = true;
    send(reply.status, reply.content_type, reply.body, request.keep_alive() && reply.status != 401, request.version(),
         request.method() == http::verb::head);
  }

  // Answers a request that was too large and closes the connection.
  void refuse(int status) { send(status, "text/plain; charset=utf-8", "", false, 11, false); }

  void send(int status, const std::string& type, std::string body, bool keep_alive, unsigned version, bool head) {
    // Clears the previous answer, whose headers and body would otherwise carry over. The response
    // is a member because the write uses it after send() has returned.
    response_ = {};
    response_.version(version);
    response_.result(static_cast<unsigned>(status));
    for (const auto& [name, value] : routes_.headers()) response_.set(name, value);
    response_.set(http::field::content_type, type);
    if (status == 401) response_.set(http::field::www_authenticate, "Bearer");
    if (head) {
      // HEAD announces the length GET would have, but the body stays empty.
      response_.content_length(body.size());
    } else {
      response_.body() = std::move(body);
      response_.prepare_payload();
    }
    response_.keep_alive(keep_alive);
    stream_.expires_after(std::chrono::seconds(options_.request_seconds));
    http::async_write(stream_, response_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec || !self->response_.keep_alive()) return self->close();
      self->read();
    });
  }

  beast::tcp_stream stream_;
  const StatusRoutes& routes_;
  const StatusServerOptions& options_;
  std::atomic<std::size_t>& open_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  http::response<http::string_body> response_;
  bool first_ = true;
  bool waiting_ = false;
  bool trusted_ = false;
};

}  // namespace

struct StatusServer::Io {
  Io(const StatusRoutes& routes, StatusServerOptions options) : routes(routes), options(std::move(options)) {}
  const StatusRoutes& routes;
  const StatusServerOptions options;
  std::atomic<std::size_t> open{0};  // before the context: sessions left in it count down as it goes
  net::io_context context{1};
  tcp::acceptor acceptor{context};
  std::thread thread;
  std::vector<std::weak_ptr<Session>> sessions;  // oldest first; the io thread's alone

  // Closes the oldest connection that waits for a request without having shown the token, else
  // the oldest idle one; returns whether one was closed.
  bool make_room() {
    for (bool trusted : {false, true})
      for (const std::weak_ptr<Session>& w : sessions)
        if (auto s = w.lock(); s && s->waiting() && s->trusted() == trusted) {
          s->close();
          return true;
        }
    return false;
  }

  void accept() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
      if (ec == net::error::operation_aborted) return;
      if (!ec) {
        std::erase_if(sessions, [](const std::weak_ptr<Session>& s) { return s.expired(); });
        if (open.load() >= options.max_connections && !make_room()) {
          beast::error_code ignored;
          socket.close(ignored);  // every place is answering a request: refused at once
        } else {
          ++open;
          auto session = std::make_shared<Session>(std::move(socket), routes, options, open);
          sessions.push_back(session);
          session->read();
        }
      }
      accept();
    });
  }
};

StatusServer::StatusServer(const StatusRoutes& routes, StatusServerOptions options)
    : io_(std::make_unique<Io>(routes, std::move(options))) {
  beast::error_code ec;
  const auto address = net::ip::make_address(io_->options.listen, ec);
  if (ec) throw std::runtime_error("状态页地址无效: " + io_->options.listen);
  const tcp::endpoint endpoint(address, static_cast<unsigned short>(io_->options.port));
  // Each step runs only if the ones before it succeeded, so ec keeps the first failure for the
  // message.
  io_->acceptor.open(endpoint.protocol(), ec);
  if (!ec) io_->acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) io_->acceptor.bind(endpoint, ec);
  if (!ec) io_->acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec)
    throw std::runtime_error("状态页无法监听 " + io_->options.listen + ":" + std::to_string(io_->options.port) + ": " +
                             ec.message());
  // Asked of the socket because port 0 lets the system choose.
  port_ = io_->acceptor.local_endpoint().port();
  // Must come before run(), which returns at once when nothing is pending.
  io_->accept();
  io_->thread = std::thread([io = io_.get()] { io->context.run(); });
}

StatusServer::~StatusServer() {
  net::post(io_->context, [io = io_.get()] {
    beast::error_code ignored;
    io->acceptor.close(ignored);
  });
  // Makes run() return without waiting for open connections; the join must finish before io_ is
  // freed, because the thread uses it.
  io_->context.stop();
  if (io_->thread.joinable()) io_->thread.join();
}

}  // namespace corvantis
