#pragma once
// The status page of a running engine: its figures, its routes and its server together.
#include <memory>
#include <string>

#include "engine/bot_engine.hpp"
#include "status/engine_status.hpp"
#include "status/status_log.hpp"
#include "status/status_routes.hpp"
#include "status/status_server.hpp"

namespace corvantis {

// Where Debian's libjs-chart.js puts Chart.js.
inline constexpr const char* kChartJsPath = "/usr/share/javascript/chart.js/chart.min.js";

// Returns the text of Chart.js at `path` (at most 4 MB), or "" when it cannot be read.
std::string read_chart_js(const std::string& path = kChartJsPath);

class StatusService {
 public:
  // Starts serving `engine`'s figures and `log` (both must outlive the service) to requests that
  // show `token`. Raises std::runtime_error when it cannot listen.
  StatusService(BotEngine& engine, const StatusLog& log, const std::string& token, StatusServerOptions options,
                std::string chart_js = read_chart_js());
  int port() const { return server_->port(); }
  // Returns the address to open, token included: "http://127.0.0.1:PORT/?token=…" (the loopback
  // address where the server listens on every address).
  std::string address() const;

 private:
  std::string host_;
  std::string token_;
  EngineStatus source_;
  StatusRoutes routes_;
  std::unique_ptr<StatusServer> server_;
};

}  // namespace corvantis
