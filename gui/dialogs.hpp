#pragma once
// The message boxes the window shows, behind an interface so tests can answer them.
#include <QString>
#include <QWidget>

namespace corvantis {

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  virtual void warning(QWidget* parent, const QString& title, const QString& text) = 0;
  virtual void error(QWidget* parent, const QString& title, const QString& text) = 0;
  // Returns true for yes.
  virtual bool ask(QWidget* parent, const QString& title, const QString& text) = 0;
};

class MessageBoxDialogs : public Dialogs {
 public:
  void warning(QWidget* parent, const QString& title, const QString& text) override;
  void error(QWidget* parent, const QString& title, const QString& text) override;
  bool ask(QWidget* parent, const QString& title, const QString& text) override;
};

}  // namespace corvantis
