// What the About box says: the version, and where this copy keeps its settings, its log
// and the flights.
#pragma once

#include <QString>

namespace quillet::app {

QString AboutText(const QString& version, const QString& settings_file, const QString& log_file,
                  const QString& flights_folder);

}  // namespace quillet::app
