#pragma once
// The user's guide as the program shows it: Markdown with its pictures, each picture no wider
// than the window (scaled down with its proportions, never up).
#include <QTextBrowser>

namespace corvantis {

class GuideView : public QTextBrowser {
 public:
  using QTextBrowser::QTextBrowser;
  // Gives every picture of the document the width that fits the view (its own where smaller).
  void fit_pictures();

 protected:
  void resizeEvent(QResizeEvent* event) override;
};

}  // namespace corvantis
