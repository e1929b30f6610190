#include "sim/sim_server.hpp"

#include <arpa/inet.h>
#include <httplib.h>

#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "sim/sim_tls.hpp"

namespace corvantis::sim {
namespace {

using json = nlohmann::ordered_json;

// Hands each accepted connection to a thread pool and counts it.
class CountingQueue : public httplib::TaskQueue {
 public:
  CountingQueue(SimExchange& exchange, std::size_t threads) : exchange_(exchange), pool_(threads) {}
  void enqueue(std::function<void()> fn) override {
    exchange_.count_connection();
    pool_.enqueue(std::move(fn));
  }
  void shutdown() override { pool_.shutdown(); }

 private:
  SimExchange& exchange_;
  httplib::ThreadPool pool_;
};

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

// Shuts the server's socket of one client connection (found by its peer's port), so that the
// client reads the end of the connection before any byte of an answer.
void cut_connection(int server_port, int peer_port) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    const int fd = std::atoi(entry.path().filename().c_str());
    sockaddr_storage local{}, peer{};
    socklen_t ln = sizeof local, pn = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ln) != 0 || ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pn) != 0)
      continue;
    auto port_of = [](const sockaddr_storage& a) {
      if (a.ss_family == AF_INET) return static_cast<int>(ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port));
      if (a.ss_family == AF_INET6) return static_cast<int>(ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port));
      return -1;
    };
    if (port_of(local) == server_port && port_of(peer) == peer_port) ::shutdown(fd, SHUT_RDWR);
  }
}

}  // namespace

bool is_loopback_host(const std::string& host) {
  in_addr v4{};
  return host == "localhost" || host == "::1" ||
         (::inet_pton(AF_INET, host.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127);
}

SimServer::SimServer(SimExchange& exchange, SimServerOptions options) : exchange_(exchange), options_(std::move(options)) {
  if (!is_loopback_host(options_.host)) throw std::invalid_argument("the simulated exchange listens on loopback only");
  if (options_.https) {
    TlsIdentity id = make_tls_identity();
    server_ = std::make_unique<httplib::SSLServer>(id.server_cert.get(), id.server_key.get());
    ca_pem_ = id.ca_pem;
    if (!options_.ca_out.empty()) {
      std::ofstream out(options_.ca_out, std::ios::binary | std::ios::trunc);
      out << ca_pem_;
      if (!out) throw std::runtime_error("cannot write the CA certificate to " + options_.ca_out);
    }
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  const std::size_t threads = static_cast<std::size_t>(options_.threads);
  server_->new_task_queue = [this, threads] { return new CountingQueue(exchange_, threads); };
  server_->set_keep_alive_max_count(100000);
  server_->set_keep_alive_timeout(75);  // as a common front server (nginx) keeps idle connections
  server_->set_tcp_nodelay(true);

  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    if (req.path.starts_with("/admin/")) {
      json answer = json::object();
      try {
        if (req.path == "/admin/report") answer = exchange_.report();
        else if (req.path == "/admin/faults" && req.method == "POST") exchange_.set_faults(json::parse(req.body));
        else if (req.path == "/admin/markets" && req.method == "POST") exchange_.set_market_records(json::parse(req.body));
        else if (req.path == "/admin/book" && req.method == "POST") {
          json body = json::parse(req.body);
          exchange_.set_book(body.at("token_id").get<std::string>(), book_from_wire(body));
        } else if (req.path == "/admin/tick" && req.method == "POST") exchange_.tick();
        else if (req.path == "/admin/transfer" && req.method == "POST") {
          // {"wallet": "0x…", "usdt": "-5.5", "token_id": "…", "shares": "10"}: signed decimal amounts.
          json body = json::parse(req.body);
          auto signed_units = [](const std::string& text) {
            return text.starts_with("-") ? BigInt(-parse_units(text.substr(1))) : parse_units(text);
          };
          exchange_.chain_transfer(body.at("wallet").get<std::string>(), signed_units(body.value("usdt", std::string("0"))),
                                   body.value("token_id", std::string()), signed_units(body.value("shares", std::string("0"))));
        }
        else {
          res.status = 404;
          answer = {{"error", "unknown admin path"}};
        }
      } catch (const std::exception& e) {
        res.status = 400;
        answer = {{"error", e.what()}};
      }
      res.set_content(answer.dump(), "application/json");
      return;
    }
    int latency = exchange_.faults().latency_ms;
    if (latency > 0) std::this_thread::sleep_for(std::chrono::milliseconds(latency));
    SimRequest request{req.method, req.target, {}, req.body, req.remote_addr};
    for (const auto& [name, value] : req.headers) {
      std::string lower = name;
      std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
      request.headers[lower] = value;
    }
    SimResponse answer = exchange_.handle(request);
    res.status = answer.status;
    for (const auto& [name, value] : answer.headers) res.set_header(name, value);
    if (answer.silent) cut_connection(port_, req.remote_port);
    if (answer.drop) {
      std::size_t length = answer.body.size() + 4096;
      res.set_content_provider(length, "application/json", [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
    } else {
      res.set_content(answer.body, "application/json; charset=utf-8");
    }
    if (options_.log_requests)
      std::cout << "[exchange-sim] " << req.method << " " << req.target << " -> " << answer.status << "\n" << std::flush;
  };
  server_->Get(".*", handler);
  server_->Post(".*", handler);
  server_->Delete(".*", handler);

  if (options_.port == 0) {
    port_ = server_->bind_to_any_port(options_.host);
  } else {
    port_ = server_->bind_to_port(options_.host, options_.port) ? options_.port : -1;
  }
  if (port_ <= 0) throw std::runtime_error("cannot bind the simulated exchange to " + options_.host);
  listener_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() only takes effect once the accept loop runs.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (options_.tick_ms > 0 || options_.block_ms > 0) {
    ticker_ = std::thread([this] {
      const bool books = options_.tick_ms > 0;
      const int every = books ? options_.tick_ms : options_.block_ms;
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

SimServer::~SimServer() { stop(); }

std::string SimServer::origin() const {
  std::string host = options_.host == "::1" ? "[::1]" : options_.host;
  return std::string(options_.https ? "https://" : "http://") + host + ":" + std::to_string(port_);
}

void SimServer::stop() {
  if (stopping_.exchange(true)) return;
  server_->stop();
  if (listener_.joinable()) listener_.join();
  if (ticker_.joinable()) ticker_.join();
}

}  // namespace corvantis::sim
