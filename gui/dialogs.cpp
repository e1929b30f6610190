#include "gui/dialogs.hpp"

#include <QTimer>

#include <QDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>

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
  return choose_live(parent, title, [text] { return text; }, buttons, 0);
}

int MessageBoxDialogs::choose_live(QWidget* parent, const QString& title, std::function<QString()> text,
                                   const QStringList& buttons, int refresh_ms) {
  // A box of one size for as long as it is open: the text, read again while it is open, scrolls
  // inside a fixed area, so that the buttons never move under the pointer.
  QDialog box(parent);
  box.setObjectName("live_choice");
  box.setWindowTitle(title);
  auto* column = new QVBoxLayout(&box);
  auto* top = new QHBoxLayout;
  auto* icon = new QLabel;
  const int icon_size = box.style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, &box);
  icon->setPixmap(box.style()->standardIcon(QStyle::SP_MessageBoxQuestion, nullptr, &box).pixmap(icon_size, icon_size));
  icon->setAlignment(Qt::AlignTop);
  top->addWidget(icon);
  auto* view = new QPlainTextEdit;
  view->setObjectName("live_choice_text");
  view->setReadOnly(true);
  view->setFrameShape(QFrame::NoFrame);
  view->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  QPalette look = view->palette();
  look.setColor(QPalette::Base, look.color(QPalette::Window));  // reads as the box's text, not an input
  view->setPalette(look);
  view->setPlainText(text());
  const QFontMetrics metrics(view->font());
  const int width = metrics.averageCharWidth() * 72;
  // A text read again gets room for a long list from the start; a fixed one the room it takes.
  int lines = 14;
  if (refresh_ms <= 0) {
    const QRect needed = metrics.boundingRect(QRect(0, 0, width - 30, 10000), Qt::TextWordWrap, view->toPlainText());
    lines = std::clamp(needed.height() / std::max(1, metrics.lineSpacing()) + 1, 3, 14);
  }
  QSize area(width, metrics.lineSpacing() * lines + 2 * static_cast<int>(view->document()->documentMargin()));
  if (const QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen())
    area = area.boundedTo(screen->availableGeometry().size() * 3 / 4);
  view->setFixedSize(area);
  top->addWidget(view, 1);
  column->addLayout(top);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  QList<QPushButton*> made;
  int chosen = -1;
  for (const QString& label : buttons) {
    auto* button = new QPushButton(label);
    button->setAutoDefault(false);
    const int index = static_cast<int>(made.size());
    QObject::connect(button, &QPushButton::clicked, &box, [&box, &chosen, index] {
      chosen = index;
      box.accept();
    });
    row->addWidget(button);
    made << button;
  }
  if (!made.isEmpty()) made.first()->setDefault(true), made.first()->setFocus();
  column->addLayout(row);
  box.setFixedSize(box.sizeHint());
  QTimer again;
  QObject::connect(&again, &QTimer::timeout, &box, [view, &text] {
    const QString now = text();
    if (now == view->toPlainText()) return;
    // The reader's place in the list stays where it was.
    const int at = view->verticalScrollBar()->value();
    view->setPlainText(now);
    view->verticalScrollBar()->setValue(at);
  });
  if (refresh_ms > 0) again.start(refresh_ms);
  // Escape (and the window's close button) choose the last, as a message box's escape button.
  const int code = box.exec();
  if (code != QDialog::Accepted && made.size() > 1) return static_cast<int>(made.size()) - 1;
  return chosen;
}

}  // namespace corvantis
