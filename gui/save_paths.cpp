/*
 * Builds the suggested path for a saved file from a folder, a stem and a date.
 */
#include "gui/save_paths.hpp"

#include <QDir>
#include <QStandardPaths>

namespace corvantis {

QString default_save_path(const QString& stem, const QString& suffix, const QDate& today, const QString& documents,
                          const QString& home) {
  // The empty check comes first because QDir takes an empty path as the current directory, which
  // would pass exists().
  const QString folder = !documents.isEmpty() && QDir(documents).exists() ? documents : home;
  return folder + "/" + stem + "-" + today.toString("yyyy-MM-dd") + "." + suffix;
}

QString default_save_path(const QString& stem, const QString& suffix) {
  return default_save_path(stem, suffix, QDate::currentDate(),
                           QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation), QDir::homePath());
}

}  // namespace corvantis
