#include "gui/account_tab.hpp"

#include <QApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QKeyEvent>
#include <QPushButton>
#include <QTime>
#include <QVBoxLayout>

#include "config/account_document.hpp"
#include "engine/engine_records.hpp"
#include "engine/money.hpp"
#include "config/account_form.hpp"
#include "config/config_loader.hpp"
#include "config/config_writer.hpp"
#include "config/key_sealing.hpp"
#include "gui/palette_colours.hpp"
#include "gui/table_look.hpp"

namespace corvantis {
namespace {

using json = nlohmann::ordered_json;

QString q(const std::string& s) { return QString::fromStdString(s); }
std::string s(const QString& q) { return q.toStdString(); }

// Marks a field as wrong (a red border) or clears the mark; the key field keeps its "*".
// Marks a field by tinting its background from the palette (light red, or dark red on a dark
// palette): no border that moves the form, no colour frozen against a palette change.
void set_marked(QLineEdit* edit, bool bad) {
  edit->setProperty("invalid", bad);
  QPalette palette = edit->parentWidget() ? edit->parentWidget()->palette() : edit->palette();
  if (bad) {
    palette.setColor(QPalette::Base, is_dark(palette) ? QColor("#5c1f1f") : QColor("#ffe3e3"));
  }
  edit->setPalette(palette);
  if (!bad) edit->setAttribute(Qt::WA_SetPalette, false);  // follows its parent's palette again
}

std::string cell_text(const json& record, const char* key) {
  auto it = record.find(key);
  return it == record.end() || it->is_null() ? "" : text_of(*it);
}

}  // namespace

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

AccountTab::AccountTab(AccountTabHooks hooks, QWidget* parent) : QWidget(parent), hooks_(std::move(hooks)) {
  auto* root = new QHBoxLayout(this);
  root->setContentsMargins(5, 5, 5, 5);

  auto* left = new QVBoxLayout;
  auto* header = new QHBoxLayout;
  auto* title = new QLabel("账户列表 (单击【状态】列图标或按空格键切换启用/停用)");
  QFont title_font = title->font();
  title_font.setPointSize(12);
  title_font.setBold(true);
  title->setFont(title_font);
  auto* refresh = new QPushButton("刷新列表");
  header->addWidget(title);
  header->addStretch(1);
  header->addWidget(refresh);
  left->addLayout(header);
  left->addSpacing(5);

  accounts_tree = new AccountTree;
  // The address columns take the width left over, so that whole addresses show.
  style_table(accounts_tree, {"状态", "备注", "EOA地址", "代理钱包", "代理IP"}, {60, 100, 250, 250, 150}, 20, {2, 3});
  accounts_tree->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  accounts_tree->setSelectionMode(QAbstractItemView::SingleSelection);
  left->addWidget(accounts_tree, 1);
  root->addLayout(left, 1);

  auto* form_box = new QGroupBox("新增/编辑账户");
  auto* form_column = new QVBoxLayout(form_box);
  form_column->setContentsMargins(10, 10, 10, 10);
  editing_label = new QLabel;
  editing_label->setTextFormat(Qt::PlainText);  // notes and outside texts are text, never markup
  editing_label->setWordWrap(true);
  QFont bold = editing_label->font();
  bold.setBold(true);
  editing_label->setFont(bold);
  // The lines about the form never widen it (a long address would push the list's columns
  // into "…"): they take the width the form has.
  editing_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  editing_label->hide();
  form_column->addWidget(editing_label);
  auto* grid = new QGridLayout;
  grid->setContentsMargins(0, 0, 0, 0);
  form_column->addLayout(grid, 1);
  auto input = [&](int row, const char* label, int width) {
    auto* edit = new QLineEdit;
    edit->setMinimumWidth(edit->fontMetrics().averageCharWidth() * width);
    grid->addWidget(new QLabel(label), row, 0, Qt::AlignLeft);
    grid->addWidget(edit, row, 1);
    return edit;
  };
  account_name_var = input(0, "账户备注:", 35);
  account_name_var->setMaxLength(static_cast<int>(kMaxNoteLength));
  eoa_address_var = input(1, "EOA地址:", 35);
  private_key_var = input(2, "钱包私钥:", 35);
  private_key_var->setEchoMode(QLineEdit::Password);
  set_marked(private_key_var, false);  // shown as "*"
  proxy_wallet_var = input(3, "代理钱包地址:", 35);
  proxy_type_var = new QComboBox;
  proxy_type_var->setEditable(false);  // a typo must never mean "no proxy"
  proxy_type_var->addItems({"NONE", "HTTP", "SOCKS5"});
  proxy_type_var->setMinimumWidth(proxy_type_var->fontMetrics().averageCharWidth() * 32);
  grid->addWidget(new QLabel("代理类型:"), 4, 0, Qt::AlignLeft);
  grid->addWidget(proxy_type_var, 4, 1);
  proxy_address_var = input(5, "代理地址:", 35);
  grid->setVerticalSpacing(10);
  auto* hint = new QLabel("系统自动生成API Key，无需填写。");
  keep_text_colour(hint, dim_text_colour);
  grid->addWidget(hint, 6, 0, 1, 2);
  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(5, 0, 5, 0);  // 5 on both sides of each button
  buttons->setSpacing(10);
  auto* save = new QPushButton("💾 保存账户");
  auto* remove = new QPushButton("🗑️ 删除选中");
  auto* clear = new QPushButton("🧹 清空输入");
  buttons->addWidget(save);
  buttons->addWidget(remove);
  buttons->addWidget(clear);
  buttons->addStretch(1);
  grid->addLayout(buttons, 7, 0, 1, 2);
  saved_label = new QLabel;
  saved_label->setTextFormat(Qt::PlainText);  // notes and outside texts are text, never markup
  saved_label->setWordWrap(true);
  saved_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  grid->addWidget(saved_label, 8, 0, 1, 2);
  grid->setRowStretch(9, 1);
  root->addWidget(form_box);
  // Enter in any field saves; a field marked as wrong loses its mark once it is changed.
  for (QLineEdit* edit : {account_name_var, eoa_address_var, private_key_var, proxy_wallet_var,
                          proxy_address_var}) {
    connect(edit, &QLineEdit::returnPressed, this, [this] { _save_account_to_file(); });
    connect(edit, &QLineEdit::textEdited, edit, [edit] { set_marked(edit, false); });
  }

  buttons_ = {refresh, save, remove, clear};
  // A double click outside the status column edits the row's account; a single click only selects it.
  accounts_tree->setToolTip("双击一行可将该账户填入右侧表单，修改后点击【保存账户】");
  connect(accounts_tree, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item, int column) {
    if (column != 0) edit_account(accounts_tree->indexOfTopLevelItem(item));
  });
  connect(refresh, &QPushButton::clicked, this, [this] { _load_accounts_to_ui(); });
  connect(accounts_tree, &AccountTree::released, this, [this](int x) { _on_account_click(x); });
  // The keyboard's way: Space on the selected row.
  connect(accounts_tree, &AccountTree::space_pressed, this, [this] { toggle_selected(); });
  connect(save, &QPushButton::clicked, this, [this] { _save_account_to_file(); });
  connect(remove, &QPushButton::clicked, this, [this] { _delete_account_from_file(); });
  connect(clear, &QPushButton::clicked, this, [this] { _clear_form(); });
  // Typing into the cleared form: the line about the last save has said what it had to.
  for (QLineEdit* edit : {account_name_var, eoa_address_var, private_key_var})
    connect(edit, &QLineEdit::textEdited, saved_label, &QLabel::clear);
}

void AccountTab::run_in_background(std::function<void()> work, std::function<void(const std::string&)> done) {
  const bool started = job_.start(this, std::move(work), [this, done = std::move(done)](const std::string& error) {
    for (QWidget* b : buttons_) b->setEnabled(true);
    QApplication::restoreOverrideCursor();
    done(error);
  });
  if (!started) return;
  for (QWidget* b : buttons_) b->setEnabled(false);
  QApplication::setOverrideCursor(Qt::WaitCursor);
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
