// The headless run's command line: its flags, their ranges and settings kept in config.json,
// --help and --version.
#include "gui/headless.hpp"
#include "engine/loss_rate.hpp"
#include "engine/paper_mode.hpp"
#include "gui/param_ranges.hpp"
#include <unistd.h>
#include <atomic>
#include <cmath>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <thread>
#include "exchange/text_util.hpp"
#include "exchange/trace_bodies.hpp"
#include "config/kept_files.hpp"
#include "config/status_settings.hpp"
#include "config/trading_settings.hpp"
#include "engine/bot_engine.hpp"
#include "journal/journal_export.hpp"
#include "gui/config_reload.hpp"
#include "gui/exit_codes.hpp"
#include "gui/log_file.hpp"
#include "gui/monitor_format.hpp"
#include "gui/start_checks.hpp"
#include "gui/stop_report.hpp"
#include "status/status_service.hpp"

namespace corvantis {
namespace {

std::string plain_number(double v) {
  std::string text = fixed(v, 6);
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text;
}

double parse_number(const std::string& flag, const std::string& value, double low, double high) {
  std::optional<double> parsed = parse_double(value);
  if (!parsed) throw std::invalid_argument("参数 " + flag + " 需要一个数字，收到: '" + value + "'");
  const double v = *parsed;
  if (!(v >= low && v <= high))  // NaN fails both
    throw std::invalid_argument("参数 " + flag + " 超出范围 " + plain_number(low) + " 到 " + plain_number(high) + "，收到: '" +
                                value + "'");
  return v;
}

}  // namespace

std::string version_text() {
#ifdef CORVANTIS_VERSION
  return std::string("Corvantis ") + CORVANTIS_VERSION + "\n";
#else
  return "Corvantis\n";
#endif
}

std::string help_text(const std::string& program) {
  return "用法: " + program + R"( [--headless [设置...]] [--check [--amount N]] [--export-csv 文件] [--backup-journal 文件]

Corvantis：在预测市场交易所上用多个账户刷量交易。
不带参数时打开窗口。未配置交易所（环境变量 TRADING_API_ORIGIN 和 MARKET_API_ORIGIN，
或 config.json 中的 trading_api_origin 和 market_api_origin）时，在本机的模拟交易所上
运行演示。

  --export-csv 文件       把订单日志（每笔订单及其成交和所属轮次）写入 CSV 文件后退出
  --backup-journal 文件   写出订单日志的一致副本（程序运行时也可安全使用）后退出
  --check                 检查每个账户能否交易（线路、凭证、链上余额和授权、节点、时钟），
                          不改动交易所或链上的任何东西；打印表格后退出。退出码: 0 = 启用的
                          账户都能交易，10 = 部分账户不能交易，11 = 没有账户能交易，
                          12 = 无法检查（未配置交易所、设置无效或没有启用的账户）
  --paper                 模拟盘：读取真实交易所的行情和订单簿，按当时读到的订单簿模拟成交，
                          不下单、不申请凭证、不读写链上；订单日志和统计在 config.json 旁的
                          paper/ 目录（窗口和 --headless 都可用；与 --export-csv 一起用时导出
                          模拟盘的订单日志，每行标明"模拟盘"）
  --headless              无窗口交易：日志和每 10 分钟一次的状态（--verbose 时每 10 秒）写到
                          标准输出；第一次 Ctrl-C、
                          SIGTERM 或 SIGHUP 停止交易并等待持仓全部卖出，第二次列出仍有的持仓
                          后立即退出；没有可交易的账户时说明原因并以退出码 4 退出
  --spread N              价差阈值，显示单位（默认 0.1）
  --amount N              单笔买入金额，USDT（默认 10.0）
  --interval N            每次卖出前等待的秒数（默认 1.0）
  --scan N                一轮市场扫描的目标秒数（默认 2.0）
  --verbose               在标准输出中加上 HTTP 请求跟踪（含请求正文和签名后的订单）和原始的
                          失败行；默认只输出日志（窗口模式同样适用）
  --quiet                 （默认即如此）不输出 HTTP 请求跟踪
  --status-port N         只读状态页的端口：无界面运行时默认自动选择空闲端口，0 = 不开启；
                          窗口模式下给出端口时也开启。启动时在标准输出给出带令牌的地址
  --status-listen 地址    状态页监听的地址（默认 127.0.0.1，只有本机可以访问）
  --status-control        本次运行生成一个控制令牌（输出到标准输出）：状态页和 /api 凭它可以
                          停止、开始交易，暂停、恢复账户；也可在 config.json 中设置 control_token
  --max-loss-account N    账户今日损耗达到 N USDT 时当日暂停该账户（0 = 不限）
  --max-loss-total N      所有账户今日损耗合计达到 N USDT 时当日全部暂停（0 = 不限）
  --volume-target N       账户今日交易量达到 N USDT 时当日暂停该账户（0 = 不限）
  --sell-floor N          买一价低于买入价超过 N% 时暂不卖出（默认 5，0 = 关闭）
  未给出的设置沿用 config.json 中保存的值（"trading"），只对本次运行生效。
  --log-file 文件         日志同时写入该文件（仅本人可读）；每天零点后换新文件，前一天的改名为
                          文件.YYYY-MM-DD
  --log-keep-days N       保留最近 N 天的日志文件（默认 14）
  --version               显示版本
  --help                  显示本说明
)" + "\n" + exit_code_help();
}

namespace {

// Each setting flag: its kept name, its range, and its field.
struct SettingFlag {
  const char* key;
  double low, high;
  double HeadlessOptions::*field;
};
SettingFlag flag(const char* key, double HeadlessOptions::*field) {
  const ParamRange& range = param_range(key);
  return {range.key, range.low, range.high, field};
}

// The window's ranges, from the one table both use.
const std::map<std::string, SettingFlag> kSettingFlags = {
    {"--spread", flag("spread_threshold", &HeadlessOptions::spread)},
    {"--amount", flag("buy_amount_usdt", &HeadlessOptions::amount)},
    {"--interval", flag("sell_interval", &HeadlessOptions::interval)},
    {"--scan", flag("monitor_interval", &HeadlessOptions::scan)},
    {"--max-loss-account", flag("max_loss_account", &HeadlessOptions::max_loss_account)},
    {"--max-loss-total", flag("max_loss_total", &HeadlessOptions::max_loss_total)},
    {"--volume-target", flag("volume_target", &HeadlessOptions::volume_target)},
    {"--sell-floor", flag("sell_floor_pct", &HeadlessOptions::sell_floor)},
};

}  // namespace

HeadlessOptions with_kept_settings(HeadlessOptions options, const std::map<std::string, double>& kept) {
  for (const auto& [flag, setting] : kSettingFlags) {
    auto value = kept.find(setting.key);
    if (value != kept.end() && !options.given.count(setting.key) && value->second >= setting.low && value->second <= setting.high)
      options.*setting.field = value->second;
  }
  return options;
}

std::vector<std::string> command_line_flags() {
  std::vector<std::string> flags = {"--help", "--headless", "--check", "--paper", "--export-csv", "--backup-journal", "--quiet",
                                    "--status-port", "--status-listen", "--status-control", "--verbose", "--version", "--log-file",
                                    "--log-keep-days"};
  for (const auto& [flag, setting] : kSettingFlags) flags.push_back(flag);
  return flags;
}

CommandLine parse_command_line(const std::vector<std::string>& args) {
  CommandLine cl;
  bool parameters = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= args.size()) throw std::invalid_argument("参数 " + a + " 缺少数值");
      return args[++i];
    };
    if (a == "--help" || a == "-h") cl.help = true;
    else if (a == "--version") cl.version = true;
    else if (a == "--log-file") {
      const std::string file = value();
      if (file.empty()) throw std::invalid_argument("参数 --log-file 需要一个文件名");
      cl.options.log_file = file;
      parameters = true;
    } else if (a == "--log-keep-days") {
      const std::string text = value();
      const std::optional<double> days = parse_double(text);
      if (!days || *days != std::floor(*days) || *days < 1 || *days > 3650)
        throw std::invalid_argument("参数 --log-keep-days 需要 1 到 3650 的整数，收到: '" + text + "'");
      cl.options.log_keep_days = static_cast<int>(*days);
      parameters = true;
    }
    else if (a == "--headless") cl.headless = true;
    else if (a == "--check") cl.check = true;
    else if (a == "--paper") cl.options.paper = true;  // the window's too
    else if (a == "--export-csv") cl.export_csv = value();
    else if (a == "--backup-journal") cl.backup_journal = value();
    else if (a == "--quiet") cl.options.quiet = true, parameters = true;
    else if (a == "--verbose") cl.options.verbose = true;  // the window's too
    else if (a == "--status-control") cl.options.status_control = true, parameters = true;
    else if (a == "--status-port") {  // the window's too
      const std::string text = value();
      const std::optional<double> port = parse_double(text);
      if (!port || *port != std::floor(*port) || *port < 0 || *port > 65535)
        throw std::invalid_argument("参数 --status-port 需要 0 到 65535 的整数，收到: '" + text + "'");
      cl.options.status_port = static_cast<int>(*port);
    } else if (a == "--status-listen") {
      const std::string text = value();
      if (!valid_listen_address(text)) throw std::invalid_argument("参数 --status-listen 需要 IP 地址（例如 127.0.0.1），收到: '" + text + "'");
      cl.options.status_listen = text;
    }
    else if (auto setting = kSettingFlags.find(a); setting != kSettingFlags.end()) {
      const auto& [key, low, high, field] = setting->second;
      cl.options.*field = parse_number(a, value(), low, high);
      cl.options.given.insert(key);
      parameters = true;
    } else {
      throw std::invalid_argument("未知参数: " + a);
    }
  }
  if (parameters && !cl.headless && !cl.check && !cl.help)
    throw std::invalid_argument("--spread/--amount/--interval/--scan/--quiet/--log-file 和限额参数只用于 --headless");
  return cl;
}

}  // namespace corvantis
