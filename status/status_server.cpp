/*
 * Serves the status routes over HTTP from one thread that runs every handler, so sessions and the
 * connection count need no locks. Each accepted socket becomes a session that loops from read to
 * answer to send and back until an error, a timeout or a request without keep-alive closes it.
 * Pending handlers own their session through a shared pointer; when the last one goes, the session
 * is destroyed and its place becomes free.
 */
#include "status/status_server.hpp"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <thread>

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
    // A parser reads a single message, so each request gets a new one, while buffer_ stays and
    // keeps bytes of the next request that arrived early.
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(options_.max_header_bytes));
    parser_->body_limit(options_.max_body_bytes);
    // By default the first request has 10 seconds to arrive in full, and later ones on a kept
    // connection have 30, waiting included.
    stream_.expires_after(std::chrono::seconds(first_ ? options_.request_seconds : options_.idle_seconds));
    first_ = false;
    http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      // By default a body of 1025 bytes gives 413, and headers beyond 8192 bytes give 431.
      if (ec == http::error::header_limit || ec == http::error::body_limit) return self->refuse(ec == http::error::header_limit ? 431 : 413);
      // Timeouts and the client hanging up end here too, without an answer.
      if (ec) return self->close();
      self->answer();
    });
  }

 private:
  void answer() {
    const http::request<http::string_body>& request = parser_->get();
    const auto auth = request.find(http::field::authorization);
    auto view = [](beast::string_view text) { return std::string_view(text.data(), text.size()); };
    // The views point into parser_, which stays in place until the next read().
    const StatusReply reply = routes_.answer(view(request.method_string()), view(request.target()),
                                             auth == request.end() ? std::string_view() : view(auth->value()));
    send(reply.status, reply.content_type, reply.body, request.keep_alive(), request.version(),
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

  void close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.socket().close(ignored);
  }

  beast::tcp_stream stream_;
  const StatusRoutes& routes_;
  const StatusServerOptions& options_;
  std::atomic<std::size_t>& open_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  http::response<http::string_body> response_;
  bool first_ = true;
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

  void accept() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
      if (ec == net::error::operation_aborted) return;
      if (!ec) {
        // With 16 sessions open, the seventeenth connection is closed.
        if (open.load() >= options.max_connections) {
          beast::error_code ignored;
          socket.close(ignored);  // at the bound: refused at once, served ones keep their pace
        } else {
          // Counted before the session exists, since its destructor counts down.
          ++open;
          std::make_shared<Session>(std::move(socket), routes, options, open)->read();
        }
      }
      // Waits for the next connection even after a failed accept; only an aborted one ends the
      // loop.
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
