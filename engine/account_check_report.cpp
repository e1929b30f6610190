// What the check of the accounts says besides its rows: the CA bundle and shared proxies
// warned about, the exit code, the report as text.
#include "engine/account_check.hpp"

#include <filesystem>
#include <fstream>
#include <map>

#include "engine/check_exit_codes.hpp"
#include "exchange/http_client.hpp"
#include "exchange/text_util.hpp"

namespace corvantis {

std::optional<std::string> ca_bundle_warning() {
  const char* named = std::getenv("EXCHANGE_CA_BUNDLE");
  if (named == nullptr || *named == '\0') return std::nullopt;
  const std::string path = named;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec))
    return "EXCHANGE_CA_BUNDLE 指向的文件 " + path + " 不存在：只信任系统的证书，请改正路径或取消这个设置。";
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) return "EXCHANGE_CA_BUNDLE 指向的文件 " + path + " 无法读取：只信任系统的证书，请检查文件权限。";
  if (text.find("-----BEGIN CERTIFICATE-----") == std::string::npos)
    return "EXCHANGE_CA_BUNDLE 指向的文件 " + path + " 里没有 PEM 证书：只信任系统的证书，请改正这个设置。";
  return std::nullopt;
}

std::vector<std::string> shared_proxy_warnings(const std::vector<AccountConfig>& accounts) {
  std::map<std::string, std::vector<std::string>> by_proxy;  // the proxy address, lower-cased, without user or password
  for (const AccountConfig& a : accounts) {
    if (!a.enabled) continue;
    try {
      auto proxies = a.get_requests_proxies();
      if (!proxies || proxies->https.empty()) continue;
      std::string shown = proxy_route(proxies->https).url;
      const std::size_t scheme = shown.find("://");
      std::string address = scheme == std::string::npos ? shown : shown.substr(scheme + 3);
      std::transform(address.begin(), address.end(), address.begin(), [](unsigned char c) { return std::tolower(c); });
      by_proxy[address].push_back(a.note);
    } catch (const std::invalid_argument&) {
    }
  }
  std::vector<std::string> out;
  for (const auto& [address, notes] : by_proxy) {
    if (notes.size() < 2) continue;
    std::string names;
    for (std::size_t i = 0; i < notes.size(); ++i) names += (i ? (i + 1 == notes.size() ? " 和 " : "、") : "") + notes[i];
    out.push_back("账户 " + names + " 使用同一个代理地址 " + address + "：交易所会看到它们来自同一个 IP。");
  }
  return out;
}

int check_exit_code(const AccountCheckReport& report) {
  int enabled = 0, ready = 0;
  for (const AccountCheckRow& row : report.rows) {
    if (!row.enabled) continue;
    ++enabled;
    ready += row.can_trade();
  }
  if (enabled == 0) return kCheckNotRun;
  if (ready == enabled) return kCheckAllReady;
  return ready == 0 ? kCheckNoneCanTrade : kCheckSomeCannotTrade;
}

std::string check_report_text(const AccountCheckReport& report) {
  std::string out;
  const auto& columns = check_columns();
  for (std::size_t i = 0; i < columns.size(); ++i) out += (i ? " | " : "") + columns[i];
  out += "\n";
  std::string advice;
  std::vector<std::string> skipped;
  int enabled = 0, ready = 0;
  for (const AccountCheckRow& row : report.rows) {
    if (!row.enabled) {
      out += row.note + " | 已停用，未检查\n";
      continue;
    }
    ++enabled;
    if (row.can_trade()) ++ready;
    else skipped.push_back(row.note);
    out += row.note;
    const std::vector<std::pair<std::string, const CheckCell*>> cells = {
        {columns[1], &row.route}, {columns[2], &row.credentials}, {columns[3], &row.money}, {columns[4], &row.node}, {columns[5], &row.clock}};
    for (const auto& [name, cell] : cells) {
      out += std::string(" | ") + mark_sign(cell->mark) + " " + cell->summary;
      if (cell->mark != CheckMark::Ok && !cell->advice.empty())
        advice += "  [" + row.note + "] " + mark_sign(cell->mark) + " " + name + ": " + cell->advice + "\n";
    }
    out += "\n";
  }
  if (!advice.empty()) out += "\n需要处理:\n" + advice;
  if (!report.warnings.empty()) {
    out += "\n";
    for (const std::string& w : report.warnings) out += "⚠️ " + w + "\n";
  }
  out += "\n";
  if (enabled == 0) out += "❌ 没有启用的账户。\n";
  else if (ready == enabled) out += "✅ " + std::to_string(enabled) + " 个启用的账户都可以交易。\n";
  else {
    std::string names;
    for (std::size_t i = 0; i < skipped.size(); ++i) names += (i ? "、" : "") + skipped[i];
    out += "❌ " + std::to_string(enabled) + " 个启用的账户中 " + std::to_string(ready) + " 个可以交易；需要处理: " + names + "。\n";
  }
  return out;
}

}  // namespace corvantis
