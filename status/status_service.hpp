#pragma once
// The status page of a running engine: its figures, its routes and its server together.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/bot_engine.hpp"
#include "status/engine_status.hpp"
#include "status/status_control.hpp"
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
  // With a `control_token`, requests that also show it may act (status_control.hpp). With
  // `paper`, the page says 模拟盘 in its title, its state line and its JSON.
  StatusService(BotEngine& engine, const StatusLog& log, const std::string& token, StatusServerOptions options,
                std::string chart_js = read_chart_js(), std::string control_token = "", bool paper = false);
  int port() const { return server_->port(); }
  // Returns the address to open, token included: "http://127.0.0.1:PORT/?token=…" (the loopback
  // address where the server listens on every address).
  std::string address() const;
  // Returns true while trading is off because the page stopped it. Raises nothing.
  bool stopped_from_page() const { return control_ && control_->stopped_from_page(); }

 private:
  std::string host_;
  std::string token_;
  EngineStatus source_;
  std::unique_ptr<EngineControl> control_;
  StatusRoutes routes_;
  std::unique_ptr<StatusServer> server_;
};

// What the command line says about the status page.
struct StatusRequestFlags {
  std::optional<int> port;            // --status-port (0: off)
  std::optional<std::string> listen;  // --status-listen
  bool on_by_default = false;         // with neither flag nor setting: serve on a free port
  bool control = false;               // --status-control: a control token for this run
  bool paper = false;                 // --paper: every view of the page says 模拟盘
};

// Starts the status page of `engine` as the flags, else the settings of its config.json, say.
// Returns nothing when it is off, or after one ERROR line in the engine's log when its settings
// are not valid or it cannot listen. Hands its address, token included, to `tell_address` once
// (never to the log, which the page shows); a listening address other than loopback is one
// WARNING line. A headless run (`on_by_default`) that chose its token or port keeps them in
// config.json (status_token, status_port), with one INFO line. Raises nothing.
std::unique_ptr<StatusService> start_status_page(BotEngine& engine, const StatusLog& log, const StatusRequestFlags& flags,
                                                 const std::function<void(const std::string&)>& tell_address);

}  // namespace corvantis
