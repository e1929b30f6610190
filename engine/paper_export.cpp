#include "engine/paper_export.hpp"

#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "engine/loss_rate.hpp"
#include "engine/paper_mode.hpp"
#include "exchange/file_output.hpp"
#include "journal/journal_export.hpp"
#include "journal/order_journal.hpp"

namespace corvantis {

void mark_csv_rows(const std::filesystem::path& file, const std::string& heading, const std::string& mark) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("无法读取 " + file.string());
  std::stringstream whole;
  whole << in.rdbuf();
  in.close();
  const std::string text = whole.str();
  static const std::string bom = "\xEF\xBB\xBF";
  std::string out;
  std::size_t at = 0;
  if (text.compare(0, bom.size(), bom) == 0) {
    out = bom;
    at = bom.size();
  }
  // Every field is on one line (write_csv_file shows control characters as "�"), so each line
  // is one row.
  bool first = true;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    if (!line.empty() && line != "\r") out += (first ? csv_field(heading) : csv_field(mark)) + "," + line;
    else out += line;
    if (end < text.size()) out += "\n";
    first = false;
    at = end + 1;
  }
  // The user's alone (0600), as the export it marks; never through a symlink.
  write_output_file(file, {}, [&](std::ostream& o) { o << out; });
}

int export_paper_journal_csv(const std::filesystem::path& config_path, const std::string& file) {
  const std::filesystem::path journal_path = paper_dir_for(config_path) / "journal.sqlite";
  if (!std::filesystem::exists(journal_path)) {
    std::cerr << "没有模拟盘订单日志: " << journal_path.string() << "\n";
    return 1;
  }
  try {
    OrderJournal journal(journal_path);
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    write_csv_file(journal, file, 0, 1e18, {}, {},
                   [&](std::ostream& out) { write_loss_rate_csv(out, loss_rates(journal, now), {}); });
    mark_csv_rows(file, "模式", kPaperLabel);
  } catch (const std::exception& e) {
    std::cerr << "导出失败: " << e.what() << "\n";
    return 1;
  }
  std::cout << "已导出模拟盘订单日志到 " << file << "\n";
  return 0;
}

}  // namespace corvantis
