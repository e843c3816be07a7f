/*
 * Draws altitude against time as one line, with the extremes labelled at the axes. Show stores the
 * points and works out their range once; paintEvent only scales them to the current widget size.
 * An unset range_ means there are no points, and the note is drawn instead.
 */
#include "app/window/barogram_view.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace quillet::app {

namespace {

constexpr int kLeft = 52;  // room for the altitude labels
constexpr int kRight = 8;
constexpr int kTop = 22;  // room for the title
constexpr int kBottom = 22;

}  // namespace

QString UtcClock(int64_t seconds) {
  // The second remainder brings negative times into the day: -60 becomes 86340, shown as 23:59,
  // and 90000 becomes 3600, shown as 01:00.
  const int64_t in_day = ((seconds % 86400) + 86400) % 86400;
  return QString("%1:%2")
      .arg(in_day / 3600, 2, 10, QChar('0'))
      .arg(in_day / 60 % 60, 2, 10, QChar('0'));
}

BarogramView::BarogramView(QWidget* parent) : QWidget(parent) {
  setObjectName("barogram");
  // Small, so that the tab does not make the window taller than the log alone does.
  setMinimumSize(200, 60);
  setAutoFillBackground(true);
}

void BarogramView::Show(Barogram barogram, const QString& note) {
  barogram_ = std::move(barogram);
  note_ = note;
  range_.reset();
  if (!barogram_.points.empty()) {
    // The time range is taken from the first and last points, so they must come in time order;
    // only the altitudes are searched.
    Range range{barogram_.points.front().seconds, barogram_.points.back().seconds,
                barogram_.points.front().altitude, barogram_.points.front().altitude};
    for (const BarogramPoint& point : barogram_.points) {
      range.lowest = std::min(range.lowest, point.altitude);
      range.highest = std::max(range.highest, point.altitude);
    }
    range_ = range;
  }
  update();
}

void BarogramView::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.fillRect(rect(), palette().base());
  // At the minimum size of 200 by 60 this leaves a plot 140 wide and 16 high.
  const QRect plot(kLeft, kTop, width() - kLeft - kRight, height() - kTop - kBottom);
  painter.setPen(palette().color(QPalette::Mid));
  painter.drawRect(plot);
  painter.setPen(palette().color(QPalette::Text));
  if (!range_) {
    painter.drawText(plot, Qt::AlignCenter | Qt::TextWordWrap, note_);
    return;
  }
  const Range& r = *range_;
  // Over the whole width, as the view beside the flights table is narrow; cut with an
  // ellipsis rather than in the middle of a letter.
  const QString title = barogram_.pressure ? "Pressure altitude (m) over UTC"
                                           : "GNSS altitude (m) over UTC (no pressure sensor)";
  const QRect title_box(4, 2, width() - 8, kTop - 4);
  painter.drawText(title_box, Qt::AlignLeft | Qt::AlignVCenter,
                   painter.fontMetrics().elidedText(title, Qt::ElideRight, title_box.width()));
  painter.drawText(QRect(0, plot.top() - 8, kLeft - 4, 16), Qt::AlignRight | Qt::AlignVCenter,
                   QString::number(r.highest));
  painter.drawText(QRect(0, plot.bottom() - 8, kLeft - 4, 16), Qt::AlignRight | Qt::AlignVCenter,
                   QString::number(r.lowest));
  painter.drawText(QRect(plot.left(), plot.bottom() + 2, 60, kBottom - 4), Qt::AlignLeft,
                   UtcClock(r.first_seconds));
  painter.drawText(QRect(plot.right() - 60, plot.bottom() + 2, 60, kBottom - 4), Qt::AlignRight,
                   UtcClock(r.last_seconds));
  // At least 1, so that a single point or a level flight does not divide by zero; a level flight
  // runs along the bottom edge.
  const double span_x = double(std::max<int64_t>(1, r.last_seconds - r.first_seconds));
  const double span_y = double(std::max(1, r.highest - r.lowest));
  QPainterPath path;
  for (size_t i = 0; i < barogram_.points.size(); ++i) {
    const BarogramPoint& point = barogram_.points[i];
    // Widget y grows downwards, hence the subtraction from the bottom. With a range of 200 to 1200
    // m, a point at 700 m gives 500 / 1000 and lies half the plot's height up.
    const QPointF at(plot.left() + (point.seconds - r.first_seconds) / span_x * plot.width(),
                     plot.bottom() - (point.altitude - r.lowest) / span_y * plot.height());
    if (i == 0) {
      path.moveTo(at);
    } else {
      path.lineTo(at);
    }
  }
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(palette().color(QPalette::Highlight), 1.5));
  painter.drawPath(path);
}

}  // namespace quillet::app
