#pragma once
// The message boxes the window shows, behind an interface so tests can answer them.
#include <QMessageBox>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

namespace corvantis {

// Loads Qt's own Simplified Chinese texts (file dialogs, context menus) when installed
// (Debian: qt6-translations-l10n). Returns true when loaded. Call after the QApplication exists.
bool install_chinese_translations();

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  virtual void warning(QWidget* parent, const QString& title, const QString& text) = 0;
  virtual void error(QWidget* parent, const QString& title, const QString& text) = 0;
  // Returns true for yes. `yes_by_default` false makes "否" the button Enter presses (for
  // questions whose yes cannot be undone).
  virtual bool ask(QWidget* parent, const QString& title, const QString& text, bool yes_by_default = true) = 0;
  // Returns the index of the chosen button, or -1 when the box was closed without a choice.
  virtual int choose(QWidget* parent, const QString& title, const QString& text, const QStringList& buttons) = 0;
  // As choose, with the text read again from `text` every `refresh_ms` while the box is open
  // (0: read once). The box keeps its size and its buttons their places while it is open: a
  // longer text scrolls.
  virtual int choose_live(QWidget* parent, const QString& title, std::function<QString()> text, const QStringList& buttons,
                          int refresh_ms = 1000) {
    (void)refresh_ms;
    return choose(parent, title, text(), buttons);
  }
};

class MessageBoxDialogs : public Dialogs {
 public:
  // Returns a message box with Chinese buttons: "是"/"否" for a question (Escape: "否"), else "确定".
  static std::unique_ptr<QMessageBox> make_box(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                               const QString& text, bool question, bool yes_by_default = true);
  void warning(QWidget* parent, const QString& title, const QString& text) override;
  void error(QWidget* parent, const QString& title, const QString& text) override;
  bool ask(QWidget* parent, const QString& title, const QString& text, bool yes_by_default = true) override;
  int choose(QWidget* parent, const QString& title, const QString& text, const QStringList& buttons) override;
  int choose_live(QWidget* parent, const QString& title, std::function<QString()> text, const QStringList& buttons,
                  int refresh_ms = 1000) override;
};

}  // namespace corvantis
