#include "status/status_service.hpp"

#include <fstream>
#include <iterator>

#include "config/account_document.hpp"
#include "config/config_writer.hpp"
#include "config/status_settings.hpp"
#include "status/status_token.hpp"

namespace corvantis {

std::string read_chart_js(const std::string& path) {
  constexpr std::size_t kMostBytes = 4u << 20;
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  // One byte above the limit is asked for, so a file that is too large shows itself without being
  // read whole.
  std::string text(kMostBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text.size() > kMostBytes ? "" : text;
}

StatusService::StatusService(BotEngine& engine, const StatusLog& log, const std::string& token,
                             StatusServerOptions options, std::string chart_js, std::string control_token, bool paper)
    : host_(options.listen),
      token_(token),
      source_(engine, log, {}, paper),
      control_(control_token.empty() ? nullptr : std::make_unique<EngineControl>(engine)),
      routes_(token, source_, std::move(chart_js)),
      // The control is set before the server takes its first request.
      server_((routes_.set_control(control_token, control_.get()), std::make_unique<StatusServer>(routes_, std::move(options)))) {}

std::string StatusService::address() const {
  std::string host = host_;
  // A wildcard address cannot be opened as such, and IPv6 needs brackets: "fe80::1" becomes
  // "[fe80::1]".
  if (host == "0.0.0.0") host = "127.0.0.1";
  else if (host == "::") host = "[::1]";
  else if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return "http://" + host + ":" + std::to_string(port()) + "/?token=" + token_;
}

namespace {

// Writes the token and port a headless run chose into config.json (status_token, status_port), so
// that a bookmark and an SSH tunnel still work after a restart. Only into a file that exists and
// reads; a failure is one WARNING line. Raises nothing.
void keep_status_address(BotEngine& engine, const std::string& token, int port) {
  const std::filesystem::path path = engine._get_config_path();
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return;
  try {
    nlohmann::ordered_json doc = read_document_for_save(path);
    if (!token.empty()) doc["status_token"] = token;
    if (port > 0) doc["status_port"] = port;
    write_config_file(path, doc);
    engine.log("INFO", "状态页的" + std::string(port > 0 ? "端口" : "") + (port > 0 && !token.empty() ? "和" : "") +
                           (token.empty() ? "" : "令牌") + "已保存到配置文件（status_port / status_token），重启后地址不变");
  } catch (const std::exception& e) {
    engine.log("WARNING", std::string("状态页的端口和令牌未能保存到配置文件: ") + e.what());
  }
}

}  // namespace

std::unique_ptr<StatusService> start_status_page(BotEngine& engine, const StatusLog& log, const StatusRequestFlags& flags,
                                                 const std::function<void(const std::string&)>& tell_address) {
  StatusSettings settings;
  try {
    settings = read_status_settings(engine._get_config_path());
  } catch (const std::exception& e) {
    engine.log("ERROR", std::string("状态页设置无效，不开启状态页: ") + e.what());
    return nullptr;
  }
  const std::optional<int> port = flags.port ? flags.port : settings.port;
  if (port ? *port == 0 : !flags.on_by_default) return nullptr;
  StatusServerOptions server;
  server.listen = flags.listen.value_or(settings.listen);
  server.port = port.value_or(0);
  try {
    const std::string token = settings.token.empty() ? new_status_token() : settings.token;
    std::string control_token = settings.control_token;
    if (control_token.empty() && flags.control) control_token = new_status_token();
    auto service = std::make_unique<StatusService>(engine, log, token, server, read_chart_js(), control_token, flags.paper);
    tell_address(service->address());
    // Never to the log: the page shows the log.
    if (!control_token.empty() && settings.control_token.empty()) tell_address("控制令牌（仅本次运行）: " + control_token);
    if (!control_token.empty()) engine.log("INFO", "状态页可以控制交易（停止、开始、暂停和恢复账户），需要控制令牌");
    if (flags.on_by_default && (settings.token.empty() || !port)) keep_status_address(engine, settings.token.empty() ? token : "", port ? 0 : service->port());
    if (!is_loopback_address(server.listen))
      engine.log("WARNING", "状态页监听 " + server.listen + ":" + std::to_string(service->port()) +
                                "，可从网络访问：请只在可信网络中开放，或改用 SSH 隧道");
    return service;
  } catch (const std::exception& e) {
    engine.log("ERROR", std::string("状态页无法启动: ") + e.what());
    return nullptr;
  }
}

}  // namespace corvantis
