/*
 * Fills all four values in with a single arg call, so a path that happens to contain "%1" is shown
 * as it is.
 */
#include "app/window/about_box.h"

namespace quillet::app {

QString AboutText(const QString& version, const QString& settings_file, const QString& log_file,
                  const QString& flights_folder) {
  return QString(
             "Quillet %1\n"
             "Collects the flight-recorder files that pilots send by mail.\n\n"
             "Settings: %2\n"
             "Activity log: %3\n"
             "Flights: %4")
      .arg(version, settings_file, log_file, flights_folder);
}

}  // namespace quillet::app
