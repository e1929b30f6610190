// exchange-sim: the simulated exchange as a program of its own.
#include <chrono>
#include <csignal>
#include <thread>
#include <cstring>
#include <algorithm>
#include <iostream>
#include <string>

#include "sim/sim_server.hpp"

namespace {

const char* kHelp = R"(Usage: exchange-sim [options]

Runs a simulated prediction-market exchange on a loopback address until stopped (Ctrl-C).
It serves the market list, order books, API credential creation and the signed order
endpoints, and checks signatures, credentials and timestamps like a strict exchange.

Options:
  --host HOST            loopback address to listen on (default 127.0.0.1)
  --port N               port (default 0: any free port; the chosen origin is printed)
  --http                 serve plain HTTP instead of HTTPS
  --ca-out FILE          write the CA certificate (PEM) that clients must trust to FILE
  --markets N            number of active markets (default 120)
  --seed N               seed of the markets, books and random walk (default 7)
  --balance USDT         start balance of every wallet in USDT (default 1000)
  --tick-ms N            move every book one random step each N ms (default 1000, 0: never)
  --threads N            threads that answer requests (default 2, at most 64)
  --latency-ms N         delay every answer by N ms
  --error-rate R         answer a share R (0..1) of requests with a 5xx status
  --drop-rate R          drop a share R of connections in the middle of the body
  --malformed-rate R     answer a share R of requests with a body that is not JSON
  --lost-answer-rate R   execute a share R of orders, then drop the connection before the answer
  --lost-answer-silent   ... before any byte of it, as a kept connection that died (a client
                         that resends on a fresh connection places the order twice)
  --fill-delay N         an order query shows the fill only from query N+1 on
  --sell-fill-ratio R    a sell executes at most a share R (0..1) of what it offers
  --partial-sell-rate R  ... only a share R of sells, drawn at random (default 1: every sell)
  --refuse-token ID=TEXT refuse every order on token ID with TEXT (HTTP 400); may repeat
  --fee-bps N            fee of every fill in hundredths of a percent of what the order
                         receives (a buy's shares, a sell's USDT), taken from it
  --settle-after S       fills show on the chain no sooner than S seconds after they happened
  --late-settle-rate R   a share R of fills settle on the chain late, after --late-settle-s
  --late-settle-s S      ... S seconds
  --split-fill-rate R    a share R of fills settle in two transactions, each with its event
  --transfer-batch       outcome-token transfers of fills as TransferBatch (two legs)
  --no-fill-events       serve no OrderFilled events (a node or contract without them)
  --ledger FILE          keep balances, positions and recent orders in FILE across restarts
  --log-requests         print one line per request
  --help                 show this text

Admin endpoints (loopback): GET /admin/report, POST /admin/faults (JSON knobs as above,
plus "script": [{"path_prefix", "status", "body", "retry_after", "count"}]),
POST /admin/markets, POST /admin/book, POST /admin/tick, POST /admin/transfer,
POST /admin/trade_elsewhere ({"wallet", "token_id", "side", "shares", "usdt"}: a trade of
the wallet made on the web page, with the OrderFilled event of an order the program never made).

Order ids are the orders' EIP-712 digests; a second copy of an order is refused (HTTP 400).
)";

// The handler and the main loop share just this flag. volatile std::sig_atomic_t is a type that a
// signal handler may portably write, and the loop in main rereads it on each pass.
volatile std::sig_atomic_t g_stop = 0;

// Sets the flag and nothing more, because stopping a server or printing is not allowed inside a
// signal handler. main does the real shutdown once it sees the flag.
void on_signal(int) { g_stop = 1; }

}  // namespace

int main(int argc, char** argv) {
  corvantis::sim::SimOptions options;
  corvantis::sim::SimServerOptions server_options;
  server_options.tick_ms = 1000;
  nlohmann::ordered_json knobs = nlohmann::ordered_json::object();
  try {
    for (int i = 1; i < argc; ++i) {
      std::string arg = argv[i];
      auto value = [&]() -> std::string {
        if (i + 1 >= argc) throw std::invalid_argument(arg + " needs a value");
        return argv[++i];
      };
      if (arg == "--help" || arg == "-h") {
        std::cout << kHelp;
        return 0;
      } else if (arg == "--host") server_options.host = value();
      else if (arg == "--port") server_options.port = std::stoi(value());
      else if (arg == "--http") server_options.https = false;
      else if (arg == "--ca-out") server_options.ca_out = value();
      else if (arg == "--markets") options.markets = std::stoi(value());
      else if (arg == "--seed") options.seed = std::stoull(value());
      else if (arg == "--balance") options.start_balance_usdt = std::stod(value());
      else if (arg == "--tick-ms") server_options.tick_ms = std::stoi(value());
      else if (arg == "--threads") server_options.threads = std::max(1, std::stoi(value()));
      else if (arg == "--latency-ms") knobs["latency_ms"] = std::stoi(value());
      else if (arg == "--error-rate") knobs["error_rate"] = std::stod(value());
      else if (arg == "--drop-rate") knobs["drop_rate"] = std::stod(value());
      else if (arg == "--malformed-rate") knobs["malformed_rate"] = std::stod(value());
      else if (arg == "--lost-answer-rate") knobs["lost_answer_rate"] = std::stod(value());
      else if (arg == "--lost-answer-silent") knobs["lost_answer_silent"] = true;
      else if (arg == "--fill-delay") knobs["fill_delay_queries"] = std::stoi(value());
      else if (arg == "--sell-fill-ratio") knobs["sell_fill_ratio"] = std::stod(value());
      else if (arg == "--partial-sell-rate") knobs["partial_sell_rate"] = std::stod(value());
      else if (arg == "--refuse-token") {
        const std::string v = value();
        const std::size_t eq = v.find('=');
        if (eq == std::string::npos || eq == 0) throw std::invalid_argument("--refuse-token needs ID=TEXT");
        knobs["refuse_tokens"][v.substr(0, eq)] = v.substr(eq + 1);
      } else if (arg == "--fee-bps") options.fee_bps = std::stod(value());
      else if (arg == "--settle-after") knobs["settle_after_s"] = std::stod(value());
      else if (arg == "--late-settle-rate") knobs["late_settle_rate"] = std::stod(value());
      else if (arg == "--late-settle-s") knobs["late_settle_s"] = std::stod(value());
      else if (arg == "--split-fill-rate") knobs["split_fill_rate"] = std::stod(value());
      else if (arg == "--transfer-batch") knobs["transfer_batch"] = true;
      else if (arg == "--no-fill-events") knobs["fill_events"] = false;
      else if (arg == "--ledger") options.ledger_file = value();
      else if (arg == "--log-requests") server_options.log_requests = true;
      else throw std::invalid_argument("unknown option " + arg);
    }
  } catch (const std::exception& e) {
    std::cerr << "exchange-sim: " << e.what() << " (see --help)\n";
    return 2;
  }
  try {
    corvantis::sim::SimExchange exchange(options);
    exchange.set_faults(knobs);
    corvantis::sim::SimServer server(exchange, server_options);
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    std::cout << "exchange-sim listening on " << server.origin() << "\n" << std::flush;
    while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    server.stop();
  } catch (const std::exception& e) {
    std::cerr << "exchange-sim: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
