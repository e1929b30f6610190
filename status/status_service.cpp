#include "status/status_service.hpp"

#include <fstream>
#include <iterator>

namespace corvantis {

std::string read_chart_js(const std::string& path) {
  constexpr std::size_t kMostBytes = 4u << 20;
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  std::string text(kMostBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text.size() > kMostBytes ? "" : text;
}

StatusService::StatusService(BotEngine& engine, const StatusLog& log, const std::string& token,
                             StatusServerOptions options, std::string chart_js)
    : host_(options.listen), token_(token), source_(engine, log), routes_(token, source_, std::move(chart_js)),
      server_(std::make_unique<StatusServer>(routes_, std::move(options))) {}

std::string StatusService::address() const {
  std::string host = host_;
  if (host == "0.0.0.0") host = "127.0.0.1";
  else if (host == "::") host = "[::1]";
  else if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return "http://" + host + ":" + std::to_string(port()) + "/?token=" + token_;
}

}  // namespace corvantis
