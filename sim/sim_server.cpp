// The simulated exchange's HTTP(S) front: an asynchronous server (Boost.Beast) in which a kept
// connection waits without a thread, so that a thousand clients cost the simulator next to
// nothing while they are idle. Latency is a timer, not a sleeping thread.
#include "sim/sim_server.hpp"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <arpa/inet.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <optional>
#include <type_traits>
#include <vector>

#include "sim/sim_tls.hpp"

namespace corvantis::sim {
namespace {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;
using json = nlohmann::ordered_json;

constexpr auto kKeepAlive = std::chrono::seconds(75);  // as a common front server (nginx) keeps idle connections
constexpr auto kExchangeTime = std::chrono::seconds(30);  // to read a request or write an answer
constexpr std::size_t kLargestBody = 16 * 1024 * 1024;

// Turns the wire form of a book into the stored one by walking each side backwards: bids sent as
// 0.40, 0.41 are stored as 0.41, 0.40. An absent side gives an empty one, while a level without a
// readable price or size throws, which admin answers with 400.
Book book_from_wire(const json& wire) {
  Book book;
  auto side = [](const json& levels, std::vector<Level>& out) {
    for (auto it = levels.rbegin(); it != levels.rend(); ++it)  // wire: best last; stored: best first
      out.push_back({parse_price_milli((*it)["price"].get<std::string>()), parse_units((*it)["size"].get<std::string>())});
  };
  side(wire.value("bids", json::array()), book.bids);
  side(wire.value("asks", json::array()), book.asks);
  return book;
}

// The test-only admin routes: reports, fault knobs, markets, books, ticks, chain transfers and
// trades made elsewhere.
SimResponse admin(SimExchange& exchange, const std::string& method, const std::string& path, const std::string& body) {
  json answer = json::object();
  SimResponse res;
  try {
    if (path == "/admin/report") answer = exchange.report();
    else if (path == "/admin/faults" && method == "POST") exchange.set_faults(json::parse(body));
    else if (path == "/admin/markets" && method == "POST") exchange.set_market_records(json::parse(body));
    else if (path == "/admin/book" && method == "POST") {
      json wire = json::parse(body);
      exchange.set_book(wire.at("token_id").get<std::string>(), book_from_wire(wire));
    } else if (path == "/admin/tick" && method == "POST") exchange.tick();
    else if (path == "/admin/transfer" && method == "POST") {
      // {"wallet": "0x…", "usdt": "-5.5", "token_id": "…", "shares": "10"}: signed decimal amounts.
      json wire = json::parse(body);
      auto signed_units = [](const std::string& text) {
        return text.starts_with("-") ? BigInt(-parse_units(text.substr(1))) : parse_units(text);
      };
      exchange.chain_transfer(wire.at("wallet").get<std::string>(), signed_units(wire.value("usdt", std::string("0"))),
                              wire.value("token_id", std::string()), signed_units(wire.value("shares", std::string("0"))));
    } else if (path == "/admin/trade_elsewhere" && method == "POST") {
      // {"wallet": "0x…", "token_id": "…", "side": "BUY" or "SELL", "shares": "10", "usdt": "4.5"}:
      // a trade made on the exchange's web page; the answer names its order's hash.
      json wire = json::parse(body);
      const std::string side = wire.at("side").get<std::string>();
      if (side != "BUY" && side != "SELL") throw std::invalid_argument("side must be BUY or SELL");
      answer = {{"orderHash", exchange.trade_elsewhere(wire.at("wallet").get<std::string>(), wire.at("token_id").get<std::string>(),
                                                       side == "BUY", parse_units(wire.at("shares").get<std::string>()),
                                                       parse_units(wire.at("usdt").get<std::string>()))}};
    } else {
      res.status = 404;
      answer = {{"error", "unknown admin path"}};
    }
  } catch (const std::exception& e) {
    res.status = 400;
    answer = {{"error", e.what()}};
  }
  res.body = answer.dump();
  return res;
}

}  // namespace

// The server's io_context, its threads and its listening socket.
struct SimServer::Io {
  // Declared first and so destroyed last, after the acceptor built on it. Its destruction drops
  // the pending handlers, and with them the sessions they hold.
  net::io_context context;
  // Empty over plain HTTP; accept chooses the session type by it.
  std::optional<ssl::context> tls;
  tcp::acceptor acceptor{context};
  // They must be joined before this struct is destroyed, or std::thread ends the process.
  std::vector<std::thread> threads;
};

namespace {

// One client connection: reads requests one after another, answers each after the injected
// latency, and waits for the next without a thread until the keep-alive ends.
template <class Stream>
class Session : public std::enable_shared_from_this<Session<Stream>> {
 public:
  // The exchange and the options are held by reference, so both must outlive the session. The
  // timer takes the stream's executor, a strand, so that the handlers of one session don't run at
  // the same time and need no lock.
  Session(Stream stream, SimExchange& exchange, const SimServerOptions& options, std::string peer)
      : stream_(std::move(stream)), exchange_(exchange), options_(options), peer_(std::move(peer)),
        timer_(stream_.get_executor()) {}

  // Needs a session already owned by a shared_ptr, since shared_from_this throws otherwise. From
  // here on the pending operation holds the session, which is destroyed once no handler refers to
  // it.
  void start() {
    if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
      read();
    } else {
      beast::get_lowest_layer(stream_).expires_after(kExchangeTime);
      stream_.async_handshake(ssl::stream_base::server, [self = this->shared_from_this()](beast::error_code ec) {
        // Returning drops the last reference, and the stream's destructor closes the socket.
        if (ec) return;
        if (SSL_session_reused(self->stream_.native_handle())) self->exchange_.count_resumed_session();
        self->read();
      });
    }
  }

 private:
  void read() {
    // A Beast parser reads a single message, so each request gets a new one.
    parser_.emplace();
    parser_->body_limit(kLargestBody);
    // The first request has to arrive within the shorter limit. For later ones the longer limit
    // covers both the idle wait and the reading.
    beast::get_lowest_layer(stream_).expires_after(first_ ? kExchangeTime : kKeepAlive);
    first_ = false;
    http::async_read(stream_, buffer_, *parser_, [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
      // A closed connection, a timeout, a malformed request and a body over the limit all end
      // here, without an HTTP answer.
      if (ec) return self->close();
      self->request_ = self->parser_->release();
      // Read anew for each request, so a changed latency also reaches connections already open.
      // Admin calls skip the delay, which lets a test change the faults at once.
      const int latency = self->exchange_.faults().latency_ms;
      if (latency <= 0 || std::string(self->request_.target()).starts_with("/admin/")) return self->answer();
      self->timer_.expires_after(std::chrono::milliseconds(latency));
      self->timer_.async_wait([self](beast::error_code) { self->answer(); });
    });
  }

  void answer() {
    const std::string target(request_.target());
    const std::string method(request_.method_string());
    SimResponse answer;
    if (target.starts_with("/admin/")) {
      // Admin paths are compared whole, so the query is cut off first: "/admin/report?x=1" becomes
      // "/admin/report". Other targets keep theirs.
      answer = admin(exchange_, method, target.substr(0, target.find('?')), request_.body());
    } else {
      SimRequest request{method, target, {}, request_.body(), peer_};
      for (const auto& field : request_) {
        std::string lower(field.name_string());
        // Header names are case-insensitive in HTTP; lower case gives the exchange one spelling to
        // look up. The unsigned char parameter matters because tolower is undefined for negative
        // values.
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        request.headers[lower] = std::string(field.value());
      }
      answer = exchange_.handle(request);
      if (options_.log_requests)
        std::cout << "[exchange-sim] " << method << " " << target << " -> " << answer.status << "\n" << std::flush;
    }
    if (answer.silent) return close();  // the client reads the end before any byte of an answer
    // The member is reused across requests, so headers of the previous answer must be cleared.
    response_ = {};
    // Set before keep_alive below, which chooses the Connection header by the HTTP version.
    response_.version(request_.version());
    response_.result(static_cast<unsigned>(answer.status));
    response_.set(http::field::content_type, target.starts_with("/admin/") ? "application/json" : "application/json; charset=utf-8");
    // Applied after the default content type, so the exchange's own headers can replace it.
    for (const auto& [name, value] : answer.headers) response_.set(name, value);
    response_.keep_alive(request_.keep_alive() && !answer.drop);
    if (answer.drop) {
      // The headers promise more than is sent: the connection ends in the middle of the body.
      response_.content_length(answer.body.size() + 4096);
      response_.body() = answer.body;
    } else {
      response_.body() = std::move(answer.body);
      // Derives Content-Length from the body. The branch above must not call it, because it would
      // replace the false length: a 100-byte body there announces 4196 bytes.
      response_.prepare_payload();
    }
    beast::get_lowest_layer(stream_).expires_after(kExchangeTime);
    // `drop` is copied into the handler because `answer` is gone when the write completes. The
    // response is a member for the same reason: Beast reads from it until then.
    http::async_write(stream_, response_, [self = this->shared_from_this(), drop = answer.drop](beast::error_code ec, std::size_t) {
      if (ec || drop || !self->response_.keep_alive()) return self->close();
      self->read();
    });
  }

  // Works on the lowest layer, so one version serves both plain and TLS streams. Errors are
  // ignored because the peer may already have closed.
  void close() {
    beast::error_code ignored;
    auto& socket = beast::get_lowest_layer(stream_).socket();
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
  }

  Stream stream_;
  SimExchange& exchange_;
  const SimServerOptions& options_;
  std::string peer_;
  net::steady_timer timer_;
  // Kept between reads, since it may already hold the first bytes of the next request.
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  http::request<http::string_body> request_;
  http::response<http::string_body> response_;
  bool first_ = true;
};

}  // namespace

bool is_loopback_host(const std::string& host) {
  in_addr v4{};
  return host == "localhost" || host == "::1" ||
         (::inet_pton(AF_INET, host.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127);
}

SimServer::SimServer(SimExchange& exchange, SimServerOptions options)
    : exchange_(exchange), options_(std::move(options)), io_(std::make_unique<Io>()) {
  // Checked before a key is made, a file written or a port opened.
  if (!is_loopback_host(options_.host)) throw std::invalid_argument("the simulated exchange listens on loopback only");
  if (options_.https) {
    TlsIdentity id = make_tls_identity();
    io_->tls.emplace(ssl::context::tls_server);
    SSL_CTX* ctx = io_->tls->native_handle();
    // OpenSSL takes its own references to the certificate and the key, so `id` may be released at
    // the end of this block.
    if (SSL_CTX_use_certificate(ctx, id.server_cert.get()) != 1 || SSL_CTX_use_PrivateKey(ctx, id.server_key.get()) != 1)
      throw std::runtime_error("cannot load the simulated exchange's certificate");
    ca_pem_ = id.ca_pem;
    if (!options_.ca_out.empty()) {
      std::ofstream out(options_.ca_out, std::ios::binary | std::ios::trunc);
      out << ca_pem_;
      if (!out) throw std::runtime_error("cannot write the CA certificate to " + options_.ca_out);
    }
  }
  try {
    // make_address parses numeric addresses and resolves no names, so "localhost" is mapped by
    // hand.
    const auto address = net::ip::make_address(options_.host == "localhost" ? "127.0.0.1" : options_.host);
    const tcp::endpoint endpoint(address, static_cast<unsigned short>(options_.port));
    io_->acceptor.open(endpoint.protocol());
    // Has to come before bind to have an effect; it lets a restarted simulator take a fixed port
    // again while old connections linger.
    io_->acceptor.set_option(net::socket_base::reuse_address(true));
    io_->acceptor.bind(endpoint);
    io_->acceptor.listen(net::socket_base::max_listen_connections);
    // Reads back the real port, which the system picks when the option is 0.
    port_ = io_->acceptor.local_endpoint().port();
  } catch (const std::exception& e) {
    throw std::runtime_error("cannot bind the simulated exchange to " + options_.host + ": " + e.what());
  }
  // Queued before the threads start: io_context::run returns at once when it has no work. From
  // then on a pending accept keeps the threads running.
  accept();
  const int threads = std::clamp(options_.threads, 1, 64);
  for (int i = 0; i < threads; ++i) io_->threads.emplace_back([this] { io_->context.run(); });
  if (options_.tick_ms > 0 || options_.block_ms > 0) {
    // One thread serves both intervals. When tick_ms is set, block_ms is ignored and tick is
    // called instead of new_block.
    ticker_ = std::thread([this] {
      const bool books = options_.tick_ms > 0;
      const int every = books ? options_.tick_ms : options_.block_ms;
      // Sleeping in slices of at most 20 ms lets stop join this thread quickly. The wait rounds up
      // to whole slices: an interval of 50 takes three slices, 60 ms.
      const int step = std::min(20, every);
      while (!stopping_) {
        for (int waited = 0; waited < every && !stopping_; waited += step)
          std::this_thread::sleep_for(std::chrono::milliseconds(step));
        if (stopping_) break;
        if (books) exchange_.tick();
        else exchange_.new_block();
      }
    });
  }
}

void SimServer::accept() {
  // Each connection gets a strand of its own, so several threads can serve different connections
  // while the handlers of one stay in sequence.
  io_->acceptor.async_accept(net::make_strand(io_->context), [this](beast::error_code ec, tcp::socket socket) {
    if (ec) {
      // A passing failure, such as running out of file descriptors, must not end the loop, so
      // accepting goes on unless the acceptor is closed or the operation was cancelled.
      if (io_->acceptor.is_open() && ec != net::error::operation_aborted) accept();
      return;
    }
    exchange_.count_connection();
    beast::error_code peer_error;
    // The client may be gone already; the error code form avoids an exception in the handler, and
    // the address is then left empty.
    const auto peer = socket.remote_endpoint(peer_error);
    std::string peer_address = peer_error ? std::string() : peer.address().to_string();
    socket.set_option(tcp::no_delay(true), peer_error);
    if (io_->tls) {
      std::make_shared<Session<beast::ssl_stream<beast::tcp_stream>>>(
          beast::ssl_stream<beast::tcp_stream>(beast::tcp_stream(std::move(socket)), *io_->tls), exchange_, options_,
          std::move(peer_address))
          ->start();
    } else {
      std::make_shared<Session<beast::tcp_stream>>(beast::tcp_stream(std::move(socket)), exchange_, options_,
                                                   std::move(peer_address))
          ->start();
    }
    // Asks for the next connection after this one is handed over, so one accept is pending at a
    // time.
    accept();
  });
}

SimServer::~SimServer() { stop(); }

std::string SimServer::origin() const {
  // An IPv6 address needs brackets in a URL, or its colons would run into the port.
  std::string host = options_.host == "::1" ? "[::1]" : options_.host;
  return std::string(options_.https ? "https://" : "http://") + host + ":" + std::to_string(port_);
}

void SimServer::stop() {
  // The first caller does the work and later ones return at once. It must not run on a server
  // thread or the ticker, which would then join itself.
  if (stopping_.exchange(true)) return;
  // The order matters: the loop is stopped and all threads joined before the acceptor and the
  // context are touched, so no handler or tick runs while they are torn down.
  io_->context.stop();
  for (auto& t : io_->threads)
    if (t.joinable()) t.join();
  if (ticker_.joinable()) ticker_.join();
  beast::error_code ignored;
  io_->acceptor.close(ignored);
  // The connections still open end here, with their pending operations.
  io_.reset();
}

}  // namespace corvantis::sim
