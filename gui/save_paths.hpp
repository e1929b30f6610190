#pragma once
// Where the window offers to save a file: the Documents folder where there is one, else the
// home folder; the name carries today's date.
#include <QDate>
#include <QString>

namespace corvantis {

// Returns "<folder>/<stem>-YYYY-MM-DD.<suffix>" for `today`, the folder being `documents` when it
// exists and `home` otherwise.
QString default_save_path(const QString& stem, const QString& suffix, const QDate& today, const QString& documents,
                          const QString& home);

// The same for the user's own folders and today's date.
QString default_save_path(const QString& stem, const QString& suffix);

}  // namespace corvantis
