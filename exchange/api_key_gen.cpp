#include "exchange/api_key_gen.hpp"
#include "exchange/text_util.hpp"

#include "exchange/json_reading.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <mutex>

#include "exchange/clob_auth.hpp"
#include "exchange/eth_address.hpp"
#include "exchange/exchange_settings.hpp"
#include "exchange/http_client.hpp"

namespace corvantis {
namespace {
thread_local ConsoleCapture* t_capture = nullptr;
std::atomic<std::uint64_t> g_credential_epoch{0};  // moved on by abandon_credential_requests()

// What a console line keeps of a text from outside (an answer's body, a proxy's or the
// network's message): a few KB, no password or path of a URL in it.
std::string outside_text(const std::string& text) { return shorten_text(mask_url_credentials(text), kAnswerTextKept); }
}  // namespace

void abandon_credential_requests() { ++g_credential_epoch; }

void console_log(const std::string& level, const std::string& message) {
  using namespace std::chrono;
  auto now = system_clock::now();
  std::time_t t = system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&t, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  int ms = static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
  char line_start[48];
  std::snprintf(line_start, sizeof line_start, "%s,%03d", stamp, ms);
  // Every line bounded and masked, whatever it quotes (an answer's body, a proxy's message).
  const std::string line = std::string(line_start) + " - " + visible_text(level) + " - " +
                           visible_text(shorten_text(mask_url_credentials(message), kAnswerTextKept)) + "\n";
  if (t_capture != nullptr) t_capture->append(line);
  else write_console(line);
}

// Remembers the capture it replaces, so captures can nest. They must end in reverse order, on the
// thread that created them, because the destructor puts outer_ back.
ConsoleCapture::ConsoleCapture() : outer_(t_capture) { t_capture = this; }
ConsoleCapture::~ConsoleCapture() { t_capture = outer_; }

void write_console(const std::string& text) {
  if (text.empty()) return;
  static std::mutex m;
  // Shared by all callers, so text from two threads does not interleave within a piece.
  std::lock_guard lock(m);
  std::cerr << text << std::flush;
}

std::optional<nlohmann::ordered_json> create_api_key(const std::string& private_key, std::uint64_t chain_id,
                                                     std::optional<std::string> api_host, SecondsClock clock,
                                                     const std::optional<ProxyMap>& proxy) {
  const std::uint64_t started = g_credential_epoch.load();
  const std::function<bool()> abandoned = [started] { return g_credential_epoch.load() != started; };
  try {
    PrivateKey key = parse_private_key(private_key);
    const std::string address = checksum_address(address_of(key));
    const std::string timestamp = std::to_string(static_cast<long long>(std::floor(clock())));
    console_log("INFO", "正在为地址 " + address + " 申请 API Key...");
    const std::string signature = sign_clob_auth(key, timestamp, 0, chain_id);
    std::string host = api_host ? *api_host : exchange_origins().trading;
    while (!host.empty() && host.back() == '/') host.pop_back();
    HttpRequest request;
    request.method = "POST";
    request.url = host + "/public/api/v1/auth/api-key/" + std::to_string(chain_id);
    request.headers = {{"accept", "application/json"}, {"content-type", "application/json"}, {"prob_address", address},
                       {"prob_nonce", "0"}, {"prob_signature", signature}, {"prob_timestamp", timestamp},
                       {"user-agent", "Mozilla/5.0"}};
    request.body = "{}";
    request.connect_timeout_s = 30;
    request.read_timeout_s = 30;
    request.proxy = route_of(proxy);
    request.abandoned = &abandoned;
    HttpResponse response = send_once(request);
    if (response.status >= 300 && response.status < 400) {
      console_log("ERROR", "生成失败: 交易所返回重定向 [" + std::to_string(response.status) + "]，出于安全不予跟随");
      return std::nullopt;
    }
    if (response.status != 200) {
      console_log("ERROR", "生成失败: " + outside_text(response.body));
      return std::nullopt;
    }
    console_log("INFO", "API Key 生成成功！");
    return parse_json_bounded(response.body);
  } catch (const std::exception& e) {
    console_log("ERROR", std::string("发生异常: ") + outside_text(e.what()));
    return std::nullopt;
  }
}

}  // namespace corvantis
