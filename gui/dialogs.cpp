/*
 * Shows modal message boxes with Chinese button labels and turns the clicked button into a bool or
 * an index. Notices and yes/no questions share make_box, while choices with free labels go through
 * choose_live, which can refresh its text while the box is open. Qt's own texts are translated
 * separately, by a translator installed once on the application.
 */
#include "gui/dialogs.hpp"

#include <QTimer>

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QPushButton>
#include <QTranslator>

namespace corvantis {

bool install_chinese_translations() {
  // Static because installTranslator does not take ownership: the translator has to outlive this
  // call for the texts to stay translated.
  static QTranslator translator;
  if (!translator.load(QLocale(QLocale::Chinese, QLocale::China), "qtbase", "_",
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    return false;
  return QCoreApplication::installTranslator(&translator);
}

std::unique_ptr<QMessageBox> MessageBoxDialogs::make_box(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                                         const QString& text, bool question, bool yes_by_default) {
  auto box = std::make_unique<QMessageBox>(icon, title, text, QMessageBox::NoButton, parent);
  box->setTextFormat(Qt::PlainText);  // a note or an exchange's text is shown as written
  if (question) {
    QPushButton* yes = box->addButton("是", QMessageBox::YesRole);
    QPushButton* no = box->addButton("否", QMessageBox::NoRole);
    box->setDefaultButton(yes_by_default ? yes : no);
    // Closing the box counts as "否" even when yes_by_default makes Enter press "是".
    box->setEscapeButton(no);
  } else {
    box->setDefaultButton(box->addButton("确定", QMessageBox::AcceptRole));
  }
  return box;
}

void MessageBoxDialogs::warning(QWidget* parent, const QString& title, const QString& text) {
  make_box(parent, QMessageBox::Warning, title, text, false)->exec();
}

void MessageBoxDialogs::error(QWidget* parent, const QString& title, const QString& text) {
  make_box(parent, QMessageBox::Critical, title, text, false)->exec();
}

bool MessageBoxDialogs::ask(QWidget* parent, const QString& title, const QString& text, bool yes_by_default) {
  auto box = make_box(parent, QMessageBox::Question, title, text, true, yes_by_default);
  box->exec();
  return box->buttonRole(box->clickedButton()) == QMessageBox::YesRole;
}

int MessageBoxDialogs::choose(QWidget* parent, const QString& title, const QString& text, const QStringList& buttons) {
  // The fixed text compares equal at each refresh, so the box is left alone.
  return choose_live(parent, title, [text] { return text; }, buttons);
}

int MessageBoxDialogs::choose_live(QWidget* parent, const QString& title, std::function<QString()> text,
                                   const QStringList& buttons, int refresh_ms) {
  QMessageBox box(QMessageBox::Question, title, text(), QMessageBox::NoButton, parent);
  box.setTextFormat(Qt::PlainText);
  QTimer again;
  // Capturing locals by reference works because exec() below runs the event loop inside this call;
  // the timer is gone before the box is.
  QObject::connect(&again, &QTimer::timeout, &box, [&box, &text] {
    const QString now = text();
    if (now != box.text()) box.setText(now);
  });
  again.start(refresh_ms);
  QList<QAbstractButton*> made;
  for (const QString& label : buttons) made.append(box.addButton(label, QMessageBox::ActionRole));
  if (!made.isEmpty()) box.setDefaultButton(static_cast<QPushButton*>(made.first()));
  // With three labels, Escape gives index 2, the last one.
  if (made.size() > 1) box.setEscapeButton(made.last());
  box.exec();
  // The list keeps the order of `buttons`, so a position in it is the caller's index; a button not
  // in it gives -1.
  return static_cast<int>(made.indexOf(box.clickedButton()));
}

}  // namespace corvantis
