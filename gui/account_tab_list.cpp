// The account tab's list of the accounts in config.json: its rows filled from the file, each
// account's state from the engine, enabling or disabling one, and deleting one.
#include "gui/account_tab.hpp"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>

#include "config/account_document.hpp"
#include "config/config_loader.hpp"
#include "config/config_writer.hpp"
#include "engine/engine_records.hpp"
#include "engine/money.hpp"
#include "exchange/json_reading.hpp"
#include "exchange/text_util.hpp"
#include "gui/account_tab_common.hpp"
#include "gui/table_look.hpp"

namespace corvantis {
using namespace account_tab_text;

std::string cell_text(const json& record, const char* key) {
  auto it = record.find(key);
  return it == record.end() || it->is_null() ? "" : text_of(*it);
}

void AccountTree::mouseReleaseEvent(QMouseEvent* event) {
  QTreeWidget::mouseReleaseEvent(event);
  if (event->button() == Qt::LeftButton) emit released(event->position().toPoint().x());
}

void AccountTree::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier) {
    emit space_pressed();
    return;
  }
  QTreeWidget::keyPressEvent(event);
}

void AccountTab::show_standings(const std::vector<AccountStanding>& standings, bool trading) {
  std::map<std::string, const AccountStanding*> by_key;
  for (const AccountStanding& a : standings) by_key.emplace(account_key(a.eoa_address), &a);
  for (int r = 0; r < accounts_tree->topLevelItemCount(); ++r) {
    QTreeWidgetItem* item = accounts_tree->topLevelItem(r);
    auto it = by_key.find(account_key(item->text(2).toStdString()));
    if (it == by_key.end()) continue;
    const AccountStanding& a = *it->second;
    const bool off = !item->data(0, Qt::UserRole).toBool();  // the file's flag, as the last fill or toggle left it
    const bool trouble = a.state == AccountStanding::State::NotLoaded || a.state == AccountStanding::State::CredentialsFailed ||
                         a.state == AccountStanding::State::Blocked;
    const std::string shown = (trouble ? "⚠️ " : off ? "⛔ " : "✅ ") +
                              (off && !trouble ? std::string("已停用") : standing_text(a, trading));
    if (item->text(0) != q(shown)) {
      item->setText(0, q(shown));
      item->setToolTip(0, plain_tooltip(q(shown)));
    }
  }
}

void AccountTab::_load_accounts_to_ui() {
  accounts_tree->clear();
  // However the fill ends, the notes are whole: accounts are told apart by them (the addresses
  // share what is left).
  struct FitNotes {
    QTreeWidget* tree;
    ~FitNotes() {
      const QFontMetrics metrics(tree->font());
      int widest = 100;
      for (int r = 0; r < tree->topLevelItemCount(); ++r)
        widest = std::max(widest, metrics.horizontalAdvance(tree->topLevelItem(r)->text(1)) + 20);
      tree->setColumnWidth(1, std::min(widest, 260));
    }
  } fit{accounts_tree};
  const std::filesystem::path path = hooks_.config_path();
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return;
  try {
    json doc = read_json_file(path);
    json accounts = doc.value("accounts", json::array());
    for (const json& record : accounts) {
      if (!record.is_object()) return;  // an entry that is not a record ends the fill
      auto enabled = record.find("enabled");
      bool on = enabled == record.end() || json_truthy(*enabled);
      // The proxy with its type: "SOCKS5 host:port" tells the route; an address under NONE is refused at load.
      std::string proxy_ip, proxy_type = "NONE";
      if (auto proxy = record.find("proxy"); proxy != record.end() && proxy->is_object()) {
        proxy_ip = cell_text(*proxy, "address");
        if (auto t = proxy->find("type"); t != proxy->end() && t->is_string()) proxy_type = t->get<std::string>();
      }
      for (char& c : proxy_type) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (!proxy_ip.empty()) proxy_ip = shorten_text(visible_text(proxy_type), 16) + " " + mask_proxy_address(proxy_ip);
      auto* item = new QTreeWidgetItem({on ? "✅" : "⛔", q(note_as_kept(cell_text(record, "note"))),
                                        q(visible_text(cell_text(record, "eoa_address"))),
                                        q(visible_text(cell_text(record, "proxy_wallet_address"))),
                                        proxy_ip.empty() ? "无" : q(visible_text(proxy_ip))});
      item->setData(0, Qt::UserRole, on);  // the file's flag; the cell's text may show the engine's state
      for (int c = 0; c < 5; ++c) {
        item->setTextAlignment(c, Qt::AlignCenter);
        if (c > 0) item->setToolTip(c, plain_tooltip(item->text(c)));  // the whole text of a cut cell
      }
      accounts_tree->addTopLevelItem(item);
    }
  } catch (const std::exception&) {
    // the table keeps the rows filled before the failure
  }
}

void AccountTab::_on_account_click(int x) {
  if (accounts_tree->header()->logicalIndexAt(x) != 0) return;
  toggle_selected();
}

void AccountTab::toggle_selected() {
  if (job_.busy()) return;
  QList<QTreeWidgetItem*> selected = accounts_tree->selectedItems();
  if (selected.isEmpty()) return;
  const std::string eoa = trim(s(selected.first()->text(2)));
  // Stopping an account's trading is asked first; starting it again is not.
  if (selected.first()->data(0, Qt::UserRole).toBool()) {
    const std::string note = trim(s(selected.first()->text(1)));
    if (!hooks_.dialogs->ask(this, "确认停用", q("停用账户 " + (note.empty() ? eoa : "[" + note + "] " + eoa) +
                                                 " 吗?\n停用后该账户先卖出持仓，再暂停交易。"),
                             false))
      return;
  }
  const std::filesystem::path path = hooks_.config_path();
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return;
  auto now_enabled = std::make_shared<std::optional<bool>>();
  auto reload = hooks_.reload;
  run_in_background(
      [path, eoa, now_enabled, reload] {
        json doc = read_json_file(path);
        *now_enabled = toggle_account(doc, eoa);
        if (!*now_enabled) return;
        write_config_file(path, doc);
        reload();
      },
      [this, eoa, now_enabled](const std::string& error) {
        if (now_enabled->has_value()) {
          for (int i = 0; i < accounts_tree->topLevelItemCount(); ++i)  // in place: the selection stays
            if (QTreeWidgetItem* item = accounts_tree->topLevelItem(i); trim(s(item->text(2))) == eoa) {
              item->setText(0, **now_enabled ? "✅" : "⛔");
              item->setData(0, Qt::UserRole, **now_enabled);
            }
          hooks_.add_log("INFO", "账户 " + s(q(eoa).left(6)) + "... 已切换为: " + (**now_enabled ? "启用" : "停用"));
        }
        if (!error.empty()) hooks_.add_log("ERROR", "切换状态失败: " + error);
      });
}

void AccountTab::_delete_account_from_file() {
  QList<QTreeWidgetItem*> selected = accounts_tree->selectedItems();
  if (job_.busy() || selected.isEmpty()) return;
  const std::string eoa = trim(s(selected.first()->text(2)));
  const std::string note = trim(s(selected.first()->text(1)));
  const std::string named = note.empty() ? eoa : "[" + note + "] " + eoa;
  std::string question = "确定要删除账户 " + named + " 吗?";
  if (hooks_.holdings) {
    std::string held;
    for (const Holding& h : hooks_.holdings())
      if (h.account == account_key(eoa))
        held += "\n  " + (h.title.empty() ? "token " + h.token_id.substr(0, 12) : h.title) +
                (h.direction.empty() ? "" : " (" + h.direction + ")") + " · " + fixed(base_units_to_double(h.amount), 4) + " 份";
    if (!held.empty()) question += "\n\n该账户仍有持仓:" + held + "\n删除后程序先卖出这些持仓，再停止该账户。";
  }
  if (!hooks_.dialogs->ask(this, "确认", q(question), false)) return;
  const std::filesystem::path path = hooks_.config_path();
  auto removed = std::make_shared<std::optional<std::size_t>>();
  auto reload = hooks_.reload;
  run_in_background(
      [path, eoa, removed, reload] {
        std::error_code ec;
        if (!std::filesystem::exists(path, ec)) throw std::runtime_error("配置文件不存在: " + path.string());
        json doc = read_json_file(path);
        *removed = delete_accounts(doc, eoa);
        if (**removed == 0) return;
        write_config_file(path, doc);
        reload();
      },
      [this, eoa, removed](const std::string& error) {
        if (removed->has_value() && **removed == 0) {
          hooks_.dialogs->warning(this, "提示", "未找到匹配账户");
          return;
        }
        if (removed->has_value()) {
          _load_accounts_to_ui();
          hooks_.add_log("SUCCESS", "账户 " + eoa + " 已删除");
        }
        if (!error.empty()) hooks_.dialogs->error(this, "错误", q(std::string("删除失败: ") + error));
      });
}

}  // namespace corvantis
