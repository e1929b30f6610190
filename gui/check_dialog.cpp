#include "gui/check_dialog.hpp"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "engine/check_exit_codes.hpp"
#include "exchange/text_util.hpp"

namespace corvantis {
namespace {

QString text_of(const std::string& s) { return QString::fromStdString(visible_text(s)); }

}  // namespace

AccountCheckDialog::AccountCheckDialog(QWidget* parent, std::function<AccountCheckReport()> run)
    : QDialog(parent), run_(std::move(run)) {
  setWindowTitle("账户检查");
  resize(1000, 480);
  auto* layout = new QVBoxLayout(this);
  auto* intro = new QLabel("逐个账户经它自己的代理检查：线路、API 凭证、链上余额和授权、节点、时钟。检查只读取，不下单，也不改动链上的任何东西。"
                           "把鼠标停在 ⚠️ 或 ❌ 上可看到处理方法。",
                           this);
  intro->setWordWrap(true);
  layout->addWidget(intro);
  const auto& columns = check_columns();
  table_ = new QTableWidget(0, static_cast<int>(columns.size()), this);
  QStringList headings;
  for (const std::string& c : columns) headings << QString::fromStdString(c);
  table_->setHorizontalHeaderLabels(headings);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  table_->verticalHeader()->setVisible(false);
  layout->addWidget(table_, 2);
  summary_ = new QLabel(this);
  summary_->setWordWrap(true);
  summary_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  summary_->setTextFormat(Qt::PlainText);
  layout->addWidget(summary_, 1);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  again_ = buttons->addButton("重新检查", QDialogButtonBox::ActionRole);
  connect(again_, &QPushButton::clicked, this, [this] { start(); });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
}

void AccountCheckDialog::start() {
  auto result = std::make_shared<AccountCheckReport>();
  auto run = run_;
  const bool started = job_.start(
      this, [run, result] { *result = run(); },
      [this, result](const std::string& error) {
        again_->setEnabled(true);
        if (!error.empty()) {
          summary_->setText(text_of("❌ 检查没有完成: " + error));
          return;
        }
        show_report(*result);
      });
  if (!started) return;
  again_->setEnabled(false);
  table_->setRowCount(0);
  summary_->setText("正在检查，每个账户需要几秒…");
}

void AccountCheckDialog::show_report(const AccountCheckReport& report) {
  table_->setRowCount(static_cast<int>(report.rows.size()));
  for (int r = 0; r < static_cast<int>(report.rows.size()); ++r) {
    const AccountCheckRow& row = report.rows[static_cast<std::size_t>(r)];
    table_->setItem(r, 0, new QTableWidgetItem(text_of(row.note)));
    const CheckCell* cells[] = {&row.route, &row.credentials, &row.money, &row.node, &row.clock};
    for (int c = 0; c < 5; ++c) {
      auto* item = new QTableWidgetItem(row.enabled ? text_of(std::string(mark_sign(cells[c]->mark)) + " " + cells[c]->summary)
                                                    : QString(c == 0 ? "已停用，未检查" : ""));
      if (row.enabled && !cells[c]->advice.empty()) item->setToolTip(text_of(cells[c]->advice));
      table_->setItem(r, c + 1, item);
    }
  }
  table_->resizeRowsToContents();
  // Below the table: what trading would do and every sentence, as --check prints them.
  const std::string text = check_report_text(report);
  const std::size_t after_table = text.find("\n\n");
  const std::string rest = after_table == std::string::npos ? text : text.substr(after_table + 2);
  QString shown;
  for (std::size_t start = 0; start < rest.size();) {
    const std::size_t end = std::min(rest.find('\n', start), rest.size());
    shown += text_of(rest.substr(start, end - start)) + "\n";
    start = end + 1;
  }
  summary_->setText(shown.trimmed());
}

}  // namespace corvantis
