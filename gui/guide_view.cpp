#include "gui/guide_view.hpp"

#include <QImage>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextImageFormat>
#include <algorithm>

namespace corvantis {

void GuideView::fit_pictures() {
  QTextDocument* doc = document();
  // Room inside the view, the document's margins and a scroll bar taken off.
  const double room = std::max(50.0, viewport()->width() - 2 * doc->documentMargin() - verticalScrollBar()->sizeHint().width());
  for (QTextBlock block = doc->begin(); block.isValid(); block = block.next())
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      if (!fragment.isValid() || !fragment.charFormat().isImageFormat()) continue;
      QTextImageFormat image = fragment.charFormat().toImageFormat();
      const QVariant picture = doc->resource(QTextDocument::ImageResource, QUrl(image.name()));
      QImage natural = picture.value<QImage>();
      if (natural.isNull()) natural.loadFromData(loadResource(QTextDocument::ImageResource, QUrl(image.name())).toByteArray());
      if (natural.isNull() || natural.width() <= 0) continue;
      const double width = std::min<double>(natural.width(), room);
      if (std::abs(image.width() - width) < 0.5) continue;
      image.setWidth(width);
      image.setHeight(width * natural.height() / natural.width());
      QTextCursor cursor(doc);
      cursor.setPosition(fragment.position());
      cursor.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
      cursor.setCharFormat(image);
    }
}

void GuideView::resizeEvent(QResizeEvent* event) {
  QTextBrowser::resizeEvent(event);
  fit_pictures();
}

}  // namespace corvantis
