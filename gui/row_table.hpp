#pragma once
// Keeps a QTreeWidget showing rows of text that change a little at each refresh: cells are set
// in place where they changed (rows are added or removed at the end only when their number
// changes, so the selection and the scroll position stay), numbers stand right and sort by
// value, and a totals row stays last and bold. A column widens when its text no longer fits and
// narrows only when its widest text has become much narrower; a column the user dragged keeps
// the width they gave it. Much cheaper than rebuilding the rows and letting the header measure them.
#include <QList>
#include <QStringList>
#include <QTreeWidget>
#include <map>
#include <vector>
#include <QFontMetrics>

#include "gui/table_look.hpp"

namespace corvantis {

class RowTable {
 public:
  // `fixed` columns keep the width they have (the user may still drag them).
  RowTable(QTreeWidget* tree, std::vector<int> fixed = {});
  // Shows `rows` in their order (or sorted as the headings were clicked); the last is a bold
  // totals row when `totals_last`; `keys`, when given, are the first column's sort values.
  // With `ids`, a row keeps its line from one call to the next by its id (rows that move up as
  // new ones arrive are not rewritten), and the table is kept sorted as its headings say.
  void show(const QList<QStringList>& rows, bool totals_last, const std::vector<double>& keys = {},
            const std::vector<qint64>& ids = {});
  // Shows the totals row in `totals` (a one-row table below this one, without headings) rather
  // than as the last row: it stays in view however far the rows are scrolled. Its columns take
  // this table's widths and follow its sideways scroll.
  void keep_totals_in(QTreeWidget* totals);
  // Gives each row shown from now on an identity (a market's token, say): the rows selected
  // stay selected by it when the rows move; a row that leaves is picked again when it comes back,
  // unless something else was picked meanwhile.
  void set_identities(const QStringList& identities) { identities_ = identities; }

 private:
  // Sets the cells of `item` that differ from `cells`; returns true when one did.
  bool update(SortableItem* item, const QStringList& cells, bool total);
  void set_cell(SortableItem* item, int column, const QString& text);
  int text_width(const QString& text, bool bold) const;
  // Sets the width of the columns the user has not dragged, where their text needs it.
  void fit_columns(const std::vector<int>& needed);
  QFontMetrics normal_, bold_;
  std::map<qint64, SortableItem*> by_id_;
  QTreeWidget* tree_;
  std::vector<int> fixed_;
  std::vector<SortableItem*> items_;  // in the order of the rows given
  std::vector<int> header_widths_;    // each heading's text
  std::vector<bool> dragged_;         // columns whose width the user set
  std::vector<int> last_needed_;      // what the rows shown last needed, per column
  bool resizing_ = false;             // a width being set here, not by the user
  QTreeWidget* totals_tree_ = nullptr;
  SortableItem* totals_item_ = nullptr;
  QStringList identities_;            // of the rows given next, in their order
  QStringList shown_identities_;      // of the rows shown
  QStringList chosen_;                // what the user picked, kept while it is not shown
};

}  // namespace corvantis
