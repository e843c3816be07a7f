// Draws a flight's barogram: altitude over UTC time, the way a scorer reads a flight's climbs,
// glides and landing at a glance.
#pragma once

#include <QWidget>

#include <optional>

#include "app/flights/barogram.h"

namespace quillet::app {

class BarogramView : public QWidget {
 public:
  explicit BarogramView(QWidget* parent = nullptr);

  // Draws barogram from now on; an empty one shows note instead.
  void Show(Barogram barogram, const QString& note = QString());

  // The extremes of what is drawn: the axes run from these.
  struct Range {
    int64_t first_seconds = 0;
    int64_t last_seconds = 0;
    int32_t lowest = 0;
    int32_t highest = 0;
  };
  std::optional<Range> PlottedRange() const { return range_; }
  const QString& Note() const { return note_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Barogram barogram_;
  std::optional<Range> range_;
  QString note_;
};

// HH:MM of seconds since a midnight UTC, the day dropped.
QString UtcClock(int64_t seconds);

}  // namespace quillet::app
