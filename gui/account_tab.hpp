#pragma once
// The account management tab: the account list of config.json, a form to add or replace an
// account, a click on the status column to enable or disable one, and deletion.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTreeWidget>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <vector>
#include <string>
#include <vector>

#include "engine/account_registry.hpp"
#include "gui/background_job.hpp"
#include "gui/dialogs.hpp"

#include "journal/journal_records.hpp"

namespace corvantis {

// The account table; reports where the first mouse button was released.
class AccountTree : public QTreeWidget {
  Q_OBJECT
 public:
  using QTreeWidget::QTreeWidget;
 signals:
  void released(int x);
  void space_pressed();  // the keyboard's way to switch the selected account

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
};

struct AccountTabHooks {
  std::function<std::filesystem::path()> config_path;  // resolved before every read or write
  std::function<void()> reload;                        // the engine's reload; may raise
  std::function<void(const std::string& level, const std::string& message)> add_log;
  Dialogs* dialogs = nullptr;
  // What each account holds now (none: not asked), for the delete question.
  std::function<std::vector<Holding>()> holdings;
};

class AccountTab : public QWidget {
  Q_OBJECT
 public:
  AccountTab(AccountTabHooks hooks, QWidget* parent = nullptr);

  // Returns true while a change is written and reloaded off the GUI thread.
  bool busy() const { return job_.busy(); }

  void _load_accounts_to_ui();
  // Shows each listed account's state as the engine has it (matched by EOA address, letter case
  // ignored) in its status cell, its reason in the cell's tooltip; rows the engine does not know
  // keep the file's ✅ or ⛔.
  void show_standings(const std::vector<AccountStanding>& standings, bool trading);
  // Toggles the selected row's account when `x` (viewport coordinates) lies in the status column.
  void _on_account_click(int x);
  // Switches the selected account between enabled and disabled (asking before it disables).
  void toggle_selected();
  void _save_account_to_file();
  void _delete_account_from_file();
  void _clear_form();
  // Fills the form with the account of `row` (its key unsealed off the GUI thread and shown
  // masked), so that it can be changed and saved again. Runs on a double click of the row.
  void edit_account(int row);

  AccountTree* accounts_tree;
  QLineEdit* account_name_var;
  QLineEdit* eoa_address_var;
  QLineEdit* private_key_var;
  QLineEdit* proxy_wallet_var;
  QComboBox* proxy_type_var;
  QLineEdit* proxy_address_var;
  QLabel* editing_label;  // which account the form edits ("" for a new one)
  QLabel* saved_label;    // what the last save wrote

 private:
  // Marks the fields named by `problems` (and only those) and puts the focus on the first.
  void mark_fields(const QStringList& fields);
  // Says which account the form edits; "" for none.
  void show_editing(const QString& note, const QString& eoa);
  // Runs `work` (file writes, sealing, the engine's reload) on a thread of its own, with the
  // form's buttons disabled and a busy cursor; `done` then runs on the GUI thread with the
  // error text ("" when `work` succeeded). A call while one runs is ignored.
  void run_in_background(std::function<void()> work, std::function<void(const std::string& error)> done);
  AccountTabHooks hooks_;
  std::vector<QWidget*> buttons_;
  BackgroundJob job_;  // last member: its work ends before the rest goes
};

}  // namespace corvantis
