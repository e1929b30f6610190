#include "gui/start_checks.hpp"

#include <fstream>
#include <set>

#include "exchange/text_util.hpp"

namespace corvantis {

std::string ca_bundle_problem(const EnvLookup& env) {
  const char* value = env("EXCHANGE_CA_BUNDLE");
  if (value == nullptr || *value == '\0') return "";
  const std::string path = value;
  const std::string start = "EXCHANGE_CA_BUNDLE 指向的文件 " + visible_text(path);
  const std::string end = "：只信任系统的 CA，交易所的证书可能无法验证";
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return start + " 不存在" + end;
  if (!std::filesystem::is_regular_file(path, ec)) return start + " 不是普通文件" + end;
  std::ifstream in(path, std::ios::binary);
  if (!in) return start + " 无法读取" + end;
  // A CA bundle is a few hundred KB at most; the marker sits in its first lines.
  std::string head(1 << 20, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(in.gcount()));
  if (head.find("-----BEGIN CERTIFICATE-----") == std::string::npos) return start + " 中没有 PEM 格式的证书" + end;
  return "";
}

bool display_available(const EnvLookup& env) {
  auto set = [&](const char* name) {
    const char* v = env(name);
    return v != nullptr && *v != '\0';
  };
  if (set("DISPLAY") || set("WAYLAND_DISPLAY")) return true;
  if (const char* platform = env("QT_QPA_PLATFORM"); platform != nullptr) {
    std::string name = platform;
    name = name.substr(0, name.find(':'));  // "vnc:size=…"
    static const std::set<std::string> kNoServer = {"offscreen", "minimal", "vnc", "linuxfb", "eglfs", "vkkhrdisplay"};
    return kNoServer.count(name) > 0;
  }
  return false;
}

std::string no_display_line(const std::string& program) {
  return "没有图形显示（未设置 DISPLAY 或 WAYLAND_DISPLAY，例如通过 SSH 启动），窗口无法打开：在服务器上请用 " + program +
         " --headless 无界面运行（" + program + " --help 查看参数）";
}

std::string data_folder_line(bool demo, const std::filesystem::path& config_path) {
  return std::string(demo ? "🧪 演示模式（未配置交易所，使用本机模拟交易所，不连接真实交易所）" : "真实交易") + "，数据目录: " +
         config_path.parent_path().string() + "（配置文件 " + config_path.filename().string() + "，订单日志 journal.sqlite）";
}

std::string config_file_problem(const std::filesystem::path& config_path, const ConfigDocument& read) {
  const std::string file = "配置文件 " + config_path.string();
  if (!read.exists) return file + " 不存在";
  if (!read.document) return file + " 无法读取: " + read.error;
  const auto& doc = *read.document;
  if (!doc.is_object()) return file + " 的顶层不是 JSON 对象";
  if (auto it = doc.find("accounts"); it != doc.end() && !it->is_null() && !it->is_array() &&
                                      !(it->is_object() && it->empty()) && !(it->is_string() && it->get_ref<const std::string&>().empty()))
    return file + " 中的 accounts 不是列表";
  return "";
}

std::string nothing_to_trade_cause(const LoadOutcome& o) {
  if (o.can_trade > 0) return "";
  std::string cause;
  if (std::string problem = config_file_problem(o.config_path, o.read); !problem.empty()) {
    cause = problem;
    if (!o.read.exists) cause += "（先在有桌面的机器上用账户管理页添加账户，或按使用说明手写 config.json）";
  } else if (o.registered == 0) {
    const auto& doc = *o.read.document;
    auto it = doc.find("accounts");
    const bool listed = it != doc.end() && it->is_array() && !it->empty();
    if (!listed) {
      cause = "配置文件 " + o.config_path.string() + " 中没有账户";
    } else {
      cause = "配置文件中的 " + std::to_string(it->size()) + " 个账户都未能加载";
      // The first few causes; the rest are in the lines above.
      constexpr std::size_t kNamed = 5;
      std::string joined;
      for (std::size_t i = 0; i < o.refusals.size() && i < kNamed; ++i) joined += (joined.empty() ? "" : "；") + o.refusals[i];
      if (o.refusals.size() > kNamed) joined += "；另有 " + std::to_string(o.refusals.size() - kNamed) + " 条（见上方日志）";
      if (!joined.empty()) cause += ": " + joined;
    }
  } else {
    cause = "已加载的 " + std::to_string(o.registered) + " 个账户都已停用或无法签名";
  }
  if (!o.ca_problem.empty()) cause += "；" + o.ca_problem;
  return "没有可交易的账户，退出: " + cause;
}

}  // namespace corvantis
