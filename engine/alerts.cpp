#include "engine/alerts.hpp"

#include <algorithm>
#include <chrono>
#include <regex>

#include "exchange/text_util.hpp"

namespace corvantis {
namespace {

bool has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// "[甲] ..." → "甲"; "" when the line names no account.
std::string account_of(const std::string& message) {
  if (message.empty() || message.front() != '[') return "";
  const std::size_t end = message.find(']');
  return end == std::string::npos ? "" : message.substr(1, end - 1);
}

// An address never leaves the machine: 0x1234…abcd.
std::string without_addresses(const std::string& text) {
  static const std::regex address("0x([0-9a-fA-F]{4})[0-9a-fA-F]{32}([0-9a-fA-F]{4})(?![0-9a-fA-F])");
  return std::regex_replace(text, address, "0x$1…$2");
}

std::string date_of(double wall) {
  const std::time_t t = static_cast<std::time_t>(wall);
  std::tm tm{};
  localtime_r(&t, &tm);
  char out[16];
  std::strftime(out, sizeof out, "%Y-%m-%d", &tm);
  return out;
}

}  // namespace

std::optional<Alert> alert_for(const std::string& level, const std::string& message) {
  if (level != "WARNING" && level != "ERROR") return std::nullopt;
  const std::string account = account_of(message);
  std::string cause, title;
  if (has(message, "已达上限:") || has(message, "已达目标:")) cause = "limit", title = "账户已暂停";
  else if (has(message, "暂停卖出:")) cause = "set-aside", title = "持仓已搁置";
  else if (has(message, "请求失败") && has(message, "此前 30 秒内另有")) cause = "failing", title = "请求反复失败";
  else if (has(message, "交易已自行停止")) cause = "stopped", title = "交易已自行停止";
  else if (has(message, "退出：仍有持仓")) cause = "stop-left", title = "停止后仍有持仓";
  else if (has(message, "链上核对不符:")) cause = "chain-mismatch", title = "链上持仓不符";
  else return std::nullopt;
  return Alert{cause, account, "Corvantis: " + title, without_addresses(message)};
}

Alert summary_alert(const std::vector<SummaryRow>& rows, double day_start) {
  double volume = 0, loss = 0;
  long long rounds = 0;
  std::string lines;
  auto per_10k = [](double l, double v) { return v > 0 ? fixed(l / v * 10000, 2) : std::string("-"); };
  for (const SummaryRow& r : rows) {
    volume += r.volume, loss += r.loss, rounds += r.rounds;
    lines += "\n[" + r.note + "] 交易量 " + fixed(r.volume, 2) + "U，轮次 " + std::to_string(r.rounds) + "，损耗 " +
             fixed(r.loss, 4) + "U（每万U " + per_10k(r.loss, r.volume) + "U）";
  }
  std::string text = date_of(day_start + 43200) + " 合计: 交易量 " + fixed(volume, 2) + "U，轮次 " + std::to_string(rounds) +
                     "，损耗 " + fixed(loss, 4) + "U（每万U " + per_10k(loss, volume) + "U）" + lines;
  return Alert{"summary", "", "Corvantis: 每日汇总", text};
}

Alerts::Alerts(LogSink log, std::shared_ptr<EngineClock> clock, Summary summary, Post post)
    : log_(std::move(log)), clock_(std::move(clock)), summary_(std::move(summary)), post_(std::move(post)) {
  if (!post_) post_ = post_alert;
}

Alerts::~Alerts() { close(); }

void Alerts::configure(std::optional<AlertSettings> settings) {
  std::lock_guard lock(mutex_);
  if (settings && settings->empty()) settings.reset();
  settings_ = std::move(settings);
  failing_.clear();
  if (settings_ && !thread_.joinable() && !closing_) thread_ = std::thread([this] { run(); });
}

void Alerts::observe(const std::string& level, const std::string& message) {
  if (auto alert = alert_for(level, message)) raise(*alert);
}

bool Alerts::raise(const Alert& alert) {
  bool overflow = false;
  {
    std::lock_guard lock(mutex_);
    if (!settings_ || closing_) return false;
    const double now = clock_->steady_seconds();
    auto [it, first] = sent_at_.try_emplace(alert.cause + "|" + alert.account, now);
    if (!first && now - it->second < settings_->quiet_seconds) return false;
    if (queue_.size() >= kQueueLimit) {
      overflow = !overflow_logged_;
      overflow_logged_ = true;
    } else {
      it->second = now;
      queue_.push_back(alert);
      overflow_logged_ = false;
    }
  }
  if (overflow) log_("WARNING", "告警队列已满，后来的告警不再发送，直到队列有空位");
  wake_.notify_all();
  return !overflow;
}

void Alerts::check_midnight(double wall_now) {
  const double today = local_midnight(wall_now);
  double ended = -1;
  {
    std::lock_guard lock(mutex_);
    if (day_start_ >= 0 && today > day_start_) ended = day_start_;
    day_start_ = std::max(day_start_, today);
    if (ended < 0 || !settings_ || !settings_->daily_summary || !summary_) return;
  }
  Alert alert;
  try {
    alert = summary_alert(summary_(ended, today), ended);
  } catch (const std::exception& e) {  // the journal could not be read: the day's summary is not sent
    log_("WARNING", std::string("每日汇总未能生成，不发送: ") + e.what());
    return;
  }
  {
    std::lock_guard lock(mutex_);
    if (queue_.size() < kQueueLimit) queue_.push_back(alert);
  }
  wake_.notify_all();
}

void Alerts::close() {
  {
    std::unique_lock lock(mutex_);
    if (!thread_.joinable()) return;
    // What is queued is sent first, for a while: a stop's alert is the one a user waits for.
    wake_.wait_for(lock, std::chrono::seconds(10), [this] { return queue_.empty() && !sending_; });
    closing_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void Alerts::run() {
  for (;;) {
    Alert alert;
    AlertSettings settings;
    {
      std::unique_lock lock(mutex_);
      wake_.wait_for(lock, std::chrono::seconds(1), [this] { return closing_ || !queue_.empty(); });
      if (closing_) return;
      if (queue_.empty()) {
        lock.unlock();
        check_midnight(clock_->wall_seconds());
        continue;
      }
      alert = std::move(queue_.front());
      queue_.pop_front();
      if (!settings_) continue;
      settings = *settings_;
      sending_ = true;
    }
    try {
      deliver(alert, settings);
    } catch (const std::exception& e) {  // an alert that cannot be sent never ends the program
      log_("WARNING", std::string("告警发送失败: ") + e.what());
    }
    {
      std::lock_guard lock(mutex_);
      sending_ = false;
    }
    wake_.notify_all();
  }
}

void Alerts::deliver(const Alert& alert, const AlertSettings& settings) {
  for (HttpRequest& request : alert_requests(settings, alert)) {
    request.abandoned = &abandoned_;
    const std::string failure = post_(request, settings);
    if (closing_) return;
    const std::string where = alert_destination(request, settings);
    std::string line, level;
    {
      std::lock_guard lock(mutex_);
      bool& failing = failing_[where];
      if (!failure.empty() && !failing) line = "告警发送失败 (" + where + "): " + mask_alert_secrets(settings, failure) + "，恢复前不再提示", level = "WARNING";
      else if (failure.empty() && failing) line = "告警发送已恢复 (" + where + ")", level = "INFO";
      failing = !failure.empty();
    }
    if (!line.empty()) log_(level, line);
  }
}

}  // namespace corvantis
