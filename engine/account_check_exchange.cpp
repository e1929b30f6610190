// What the check of an account asks the exchange: whether its route gets through (and how far
// the exchange's clock is from ours), and whether its API credentials are accepted.
#include <cmath>
#include <ctime>

#include "engine/account_check_probes.hpp"
#include "exchange/eth_address.hpp"
#include "exchange/exchange_constants.hpp"
#include "exchange/http_client.hpp"
#include "exchange/text_util.hpp"

namespace corvantis {
namespace {

using json = nlohmann::ordered_json;

// Returns the seconds since the epoch of an HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT"), or nothing.
std::optional<double> http_date_seconds(const std::string& text) {
  std::tm tm{};
  const char* end = strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S", &tm);
  if (end == nullptr) return std::nullopt;
  return static_cast<double>(timegm(&tm));
}

std::string route_name(const std::optional<ProxyMap>& proxies) {
  if (!proxies) return "系统代理设置";
  if (proxies->https.empty()) return "直连";
  return "代理 " + proxy_route(proxies->https).url;
}

}  // namespace

RouteFinding probe_route(const std::optional<ProxyMap>& proxies, const CheckDeps& deps) {
  RouteFinding found;
  const std::string via = route_name(proxies);
  HttpRequest request;
  request.url = deps.origins.trading + "/";
  request.connect_timeout_s = 10;
  request.read_timeout_s = 10;
  request.total_timeout_s = 15;
  request.max_body_bytes = 64u << 10;
  request.proxy = route_of(proxies);
  const double sent = deps.clock();
  try {
    HttpResponse response = send_once(request);
    const double answered = deps.clock();
    found.usable = true;
    found.cell = ok("通 (" + via + "，" + std::to_string(std::lround((answered - sent) * 1000)) + " ms)");
    if (auto date = response.header("date")) {
      // The Date header is the whole second the answer was made in: half a second later on average.
      if (auto at = http_date_seconds(*date)) found.exchange_ahead_s = *at + 0.5 - (sent + answered) / 2;
    }
  } catch (const HttpError& e) {
    const std::string what = short_text(e.what());
    const bool tls = what.find("SSL") != std::string::npos || what.find("certificate") != std::string::npos;
    if (tls)
      found.cell = failed("证书验证失败 (" + via + ")",
                          "经" + via + "连接交易所时证书验证失败（" + what +
                              "）：请检查本机时间和 EXCHANGE_CA_BUNDLE，或换一个不改动 HTTPS 的代理。");
    else if (proxies && !proxies->https.empty())
      found.cell = failed("不通 (" + via + ")", via + " 没有把请求送到交易所（" + what +
                                                     "）：请确认代理在运行、地址端口和账号密码正确，或在账户页换一个代理。");
    else
      found.cell = failed("不通 (" + via + ")", via + "连接交易所失败（" + what + "）：请检查本机网络，或在账户页为该账户设置代理。");
  }
  return found;
}

CheckCell probe_credentials(const AccountConfig& account, const std::optional<ProxyMap>& proxies, const CheckDeps& deps) {
  std::optional<std::string> api_key = account.api_key, secret = account.secret, passphrase = account.passphrase;
  std::string source = "配置中的凭证";
  const bool given = api_key && !api_key->empty() && secret && !secret->empty() && passphrase && !passphrase->empty();
  if (!given) {
    if (!account.private_key || account.private_key->empty())
      return failed("没有私钥", "该账户没有可用的私钥，无法创建 API 凭证：请在账户页重新填写私钥。");
    std::optional<json> creds;
    try {
      if (deps.create_api_key) creds = deps.create_api_key(*account.private_key, proxies);
    } catch (const std::exception&) {
      creds.reset();
    }
    if (!creds || !creds->is_object() || !(*creds)["apiKey"].is_string() || !(*creds)["secret"].is_string() ||
        !(*creds)["passphrase"].is_string())
      return failed("无法创建凭证", "交易所没有为该私钥创建 API 凭证：请确认私钥和 eoa_address 属于同一账户、该地址已在交易所注册，详情见标准错误输出。");
    api_key = (*creds)["apiKey"].get<std::string>();
    secret = (*creds)["secret"].get<std::string>();
    passphrase = (*creds)["passphrase"].get<std::string>();
    source = "新建的凭证";
  }
  // An order that does not exist: a query of it changes nothing, and its answer tells an
  // accepted signature (not found) from a refused one (401, 403).
  const std::string path = "/public/api/v1/orders/" + std::to_string(CHAIN_ID) + "/0";
  const std::string query = "tokenId=0";
  HttpRequest request;
  request.url = deps.origins.trading + path;
  request.query = query;
  request.connect_timeout_s = 10;
  request.read_timeout_s = 10;
  request.total_timeout_s = 15;
  request.max_body_bytes = 64u << 10;
  request.proxy = route_of(proxies);
  try {
    L2Signer signer(api_key, secret, passphrase, deps.clock);
    request.headers = signer.get_auth_headers("GET", path + "?" + query, nullptr);
    if (account.eoa_address && is_address_text(*account.eoa_address))
      request.headers.emplace_back("prob_address", to_checksum_address(*account.eoa_address));
  } catch (const SigningError& e) {
    return failed("凭证无法签名", source + "无法用于签名（" + short_text(e.what()) + "）：请删除配置中该账户的 api_key、secret 和 passphrase，让程序重新创建。");
  }
  try {
    HttpResponse response = send_once(request);
    const std::string status = std::to_string(response.status);
    if (response.status == 401 || response.status == 403)
      return failed("被拒绝 (HTTP " + status + ")",
                    "交易所拒绝了" + source + "（HTTP " + status + "：" + short_text(first_code_points(response.body, 120)) +
                        "）：" + (given ? "请删除配置中该账户的 api_key、secret 和 passphrase，让程序在启动时重新创建。"
                                        : "请确认 eoa_address 与私钥一致，并检查本机时钟。"));
    if ((response.status >= 200 && response.status < 300) || response.status == 404) return ok("已接受 (" + source + ")");
    return warning("HTTP " + status, "认证请求得到 HTTP " + status + "，无法确认" + source + "是否有效：稍后再检查一次。");
  } catch (const HttpError& e) {
    return warning("未能确认", "认证请求没有得到回答（" + short_text(e.what()) + "），凭证是否有效未能确认。");
  }
}

}  // namespace corvantis
