#pragma once
// The window's account check: the table of --check in a dialog, filled off the GUI thread.
#include <QDialog>
#include <memory>

#include "engine/account_check.hpp"
#include "gui/background_job.hpp"

class QLabel;
class QPushButton;
class QTableWidget;

namespace corvantis {

class AccountCheckDialog : public QDialog {
 public:
  // `run` makes the report (called on a thread of its own; it must not touch a widget).
  AccountCheckDialog(QWidget* parent, std::function<AccountCheckReport()> run);
  // Starts a check unless one is under way. Raises nothing.
  void start();
  // Fills the table from `report` (GUI thread). Raises nothing.
  void show_report(const AccountCheckReport& report);
  QTableWidget* table() const { return table_; }
  QLabel* summary() const { return summary_; }

 private:
  std::function<AccountCheckReport()> run_;
  QTableWidget* table_;
  QLabel* summary_;
  QPushButton* again_;
  std::shared_ptr<AccountCheckReport> result_;
  BackgroundJob job_;  // last: it waits for the check before the widgets go
};

}  // namespace corvantis
