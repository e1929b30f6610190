// The account tab's form: an account filled in from its row to be changed, every field checked
// before a save, the save itself, and the marks of the fields found wrong.
#include "gui/account_tab.hpp"

#include <QTime>

#include "config/account_document.hpp"
#include "config/account_form.hpp"
#include "config/config_writer.hpp"
#include "config/key_sealing.hpp"
#include "exchange/json_reading.hpp"
#include "exchange/text_util.hpp"
#include "gui/account_tab_common.hpp"
#include "gui/palette_colours.hpp"

namespace corvantis {
using namespace account_tab_text;

void set_marked(QLineEdit* edit, bool bad) {
  edit->setProperty("invalid", bad);
  QPalette palette = edit->parentWidget() ? edit->parentWidget()->palette() : edit->palette();
  if (bad) {
    palette.setColor(QPalette::Base, is_dark(palette) ? QColor("#5c1f1f") : QColor("#ffe3e3"));
  }
  edit->setPalette(palette);
  if (!bad) edit->setAttribute(Qt::WA_SetPalette, false);  // follows its parent's palette again
}

void AccountTab::_save_account_to_file() {
  const std::string note = trim(s(account_name_var->text()));
  std::string eoa = trim(s(eoa_address_var->text()));
  const std::string key = trim(s(private_key_var->text()));
  const std::string wallet = trim(s(proxy_wallet_var->text()));
  const std::string proxy_type = s(proxy_type_var->currentText());
  const std::string proxy_address = trim(s(proxy_address_var->text()));
  // Every field is checked before anything is written, and every problem is told at once in
  // the order the fields stand; an EOA that is not the key's address may be replaced by the
  // key's own.
  std::vector<FormProblem> problems = account_form_problems({note, eoa, key, wallet, proxy_type, proxy_address});
  if (problems.size() == 1 && problems.front().derived_eoa) {
    const std::string derived = *problems.front().derived_eoa;
    if (!hooks_.dialogs->ask(this, "EOA地址与私钥不符",
                             q("填写的 EOA地址 " + eoa + " 与私钥不符。\n私钥对应的地址是 " + derived + "\n改用该地址保存吗？"))) {
      mark_fields({"EOA地址"});
      return;
    }
    eoa = derived;
    eoa_address_var->setText(q(eoa));
    problems.clear();
  }
  if (!problems.empty()) {
    QStringList fields, lines;
    for (const FormProblem& p : problems) fields << q(p.field), lines << q(p.field + ": " + p.message);
    mark_fields(fields);
    // The headline names the required fields left empty, as many as are marked for it.
    QStringList empty;
    for (const FormProblem& p : problems)
      if (p.message == "必须填写") empty << q(p.field);
    if (!empty.isEmpty())
      hooks_.dialogs->warning(this, "错误", "必填项未填写: " + empty.join("、") + "\n\n" + lines.join('\n'));
    else
      hooks_.dialogs->warning(this, "输入有误", lines.join('\n'));
    return;
  }
  mark_fields({});
  const std::filesystem::path path = hooks_.config_path();
  auto written = std::make_shared<bool>(false);
  auto reload = hooks_.reload;
  // Sealing may ask the keyring, and the reload the exchange: both stay off the GUI thread.
  run_in_background(
      [=] {
        json doc = read_document_for_save(path);
        json record = make_account_record(note, eoa, seal_private_key(key, stored_private_keys(doc)), wallet, true,
                                          proxy_type, proxy_address);
        save_account(doc, std::move(record));
        write_config_file(path, doc);
        *written = true;
        reload();
      },
      [this, note, eoa, written](const std::string& error) {
        if (*written) {
          _load_accounts_to_ui();
          _clear_form();
          // The address shortened as wallets show it (whole in the tooltip): a 42-character
          // address does not wrap, and the form is narrower than it.
          const std::string shown = eoa.size() > 14 ? eoa.substr(0, 6) + "…" + eoa.substr(eoa.size() - 4) : eoa;
          saved_label->setText(q("✅ " + QTime::currentTime().toString("HH:mm:ss").toStdString() + " 已保存账户 [" + note +
                                 "] " + shown + "，表单已清空"));
          saved_label->setToolTip(q(eoa));
          hooks_.add_log("SUCCESS", "账户 [" + note + "] 已保存");
        }
        if (error.empty()) return;
        hooks_.add_log("ERROR", "保存失败: " + error);
        hooks_.dialogs->error(this, "保存失败", q(error));
      });
}

void AccountTab::edit_account(int row) {
  QTreeWidgetItem* item = accounts_tree->topLevelItem(row);
  if (item == nullptr || job_.busy()) return;
  const std::string eoa = trim(s(item->text(2)));
  const std::filesystem::path path = hooks_.config_path();
  struct Found {
    std::optional<json> record;
    std::string key, key_problem;
  };
  auto found = std::make_shared<Found>();
  run_in_background(
      [path, eoa, found] {
        found->record = find_account(read_json_file(path), eoa);
        if (!found->record) return;
        const std::string stored = cell_text(*found->record, "private_key");
        try {
          found->key = stored.empty() ? "" : unseal_private_key(stored);
        } catch (const std::exception& e) {
          found->key_problem = e.what();
        }
      },
      [this, found](const std::string& error) {
        if (!error.empty() || !found->record) {
          hooks_.dialogs->warning(this, "提示", error.empty() ? "未找到匹配账户" : q("读取账户失败: " + error));
          return;
        }
        const json& record = *found->record;
        const std::string note = cell_text(record, "note");
        account_name_var->setText(q(note));
        eoa_address_var->setText(q(cell_text(record, "eoa_address")));
        private_key_var->setText(q(found->key));
        proxy_wallet_var->setText(q(cell_text(record, "proxy_wallet_address")));
        const json proxy = record.value("proxy", json::object());
        const bool has_proxy = proxy.is_object();
        // A type the file holds that is none of the three leaves the choice empty: it must be chosen.
        const std::string type = has_proxy && !cell_text(proxy, "type").empty() ? cell_text(proxy, "type") : "NONE";
        proxy_type_var->setCurrentIndex(proxy_type_var->findText(q(type), Qt::MatchFixedString));
        proxy_address_var->setText(has_proxy ? q(cell_text(proxy, "address")) : "");
        show_editing(q(note), q(cell_text(record, "eoa_address")));
        hooks_.add_log("INFO", "账户 [" + note + "] 已填入表单，修改后点击【保存账户】");
        if (!found->key_problem.empty())
          hooks_.add_log("WARNING", "账户 [" + note + "] 的私钥无法解密（" + found->key_problem + "），请重新填写私钥");
      });
}

void AccountTab::_clear_form() {
  for (QLineEdit* edit : {account_name_var, eoa_address_var, private_key_var, proxy_wallet_var, proxy_address_var}) edit->clear();
  proxy_type_var->setCurrentText("NONE");
  mark_fields({});
  show_editing("", "");
}

void AccountTab::show_editing(const QString& note, const QString& eoa) {
  if (!eoa.isEmpty()) saved_label->clear();  // "…表单已清空" no longer says what the form holds
  editing_label->setToolTip(eoa.isEmpty() ? "" : "[" + note + "] " + eoa);
  editing_label->setText(eoa.isEmpty() ? "" : "✏️ 正在编辑: [" + note + "] " + eoa + "\n保存将替换该账户；点击【清空输入】改为新增");
  editing_label->setVisible(!eoa.isEmpty());
  for (int i = 0; i < accounts_tree->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = accounts_tree->topLevelItem(i);
    const bool editing = !eoa.isEmpty() && item->text(2).trimmed().compare(eoa.trimmed(), Qt::CaseInsensitive) == 0;
    for (int c = 0; c < accounts_tree->columnCount(); ++c) {
      QFont font = item->font(c);
      font.setBold(editing);
      item->setFont(c, font);
    }
    if (editing) accounts_tree->setCurrentItem(item);
  }
}

void AccountTab::mark_fields(const QStringList& fields) {
  const std::pair<const char*, QLineEdit*> named[] = {
      {"账户备注", account_name_var},     {"EOA地址", eoa_address_var}, {"钱包私钥", private_key_var},
      {"代理钱包地址", proxy_wallet_var}, {"代理地址", proxy_address_var}};
  QLineEdit* first = nullptr;
  for (const auto& [name, edit] : named) {
    const bool bad = fields.contains(name);
    set_marked(edit, bad);
    if (bad && !first) first = edit;
  }
  if (first) first->setFocus();
}

}  // namespace corvantis
