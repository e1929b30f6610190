// The account management tab as it is put together: the account list beside the form, their
// buttons and keys, and the background work of every change.
#include "gui/account_tab.hpp"

#include <QApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "config/config_loader.hpp"
#include "gui/account_tab_common.hpp"
#include "gui/palette_colours.hpp"
#include "gui/table_look.hpp"

namespace corvantis {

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

  // The column order matters beyond looks: 0 is the status mark, 1 the note and 2 the address, and
  // other methods read them back by number.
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
  // Adds one labelled field at the given grid row. Its least width is counted in average
  // characters of its own font, so it grows with the font.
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
  // Row 9 holds nothing and takes the spare height, which keeps the fields together at the top.
  grid->setRowStretch(9, 1);
  root->addWidget(form_box);
  // Enter in any field saves; a field marked as wrong loses its mark once it is changed.
  for (QLineEdit* edit : {account_name_var, eoa_address_var, private_key_var, proxy_wallet_var,
                          proxy_address_var}) {
    connect(edit, &QLineEdit::returnPressed, this, [this] { _save_account_to_file(); });
    connect(edit, &QLineEdit::textEdited, edit, [edit] { set_marked(edit, false); });
  }

  // run_in_background switches these off while a job runs; a new button that starts a job belongs
  // here too.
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

// Runs work through job_ and hands its error text, empty on success, to done. work must leave the
// widgets alone, while done may use them. When start returns false, the request ends here with
// buttons and cursor as they were.
void AccountTab::run_in_background(std::function<void()> work, std::function<void(const std::string&)> done) {
  const bool started = job_.start(this, std::move(work), [this, done = std::move(done)](const std::string& error) {
    // Buttons and cursor are put back before done runs, because done may open a dialog, which
    // should not sit under a wait cursor.
    for (QWidget* b : buttons_) b->setEnabled(true);
    QApplication::restoreOverrideCursor();
    done(error);
  });
  if (!started) return;
  // This follows start, so the finish callback has to come after start returns; run inside it, the
  // callback would have nothing to undo, and the buttons would stay off.
  for (QWidget* b : buttons_) b->setEnabled(false);
  QApplication::setOverrideCursor(Qt::WaitCursor);
}

}  // namespace corvantis
