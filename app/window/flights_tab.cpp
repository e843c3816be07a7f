/*
 * Shows the flight index of one folder as a table and draws the chosen flight. ShowFolder reads
 * the index into rows_ and rebuilds the date list; Fill then picks the rows of the chosen date,
 * keeping their rows_ indices in shown_. The handlers for table rows go through shown_ to find
 * their flight, so a table row is no index into rows_. A flight's file is read only when its row
 * becomes current, on the window's thread.
 */
#include "app/window/flights_tab.h"

#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QSplitter>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>

#include "app/flights/barogram.h"
#include "app/flights/igc_reader.h"
#include "app/flights/zipped_flights.h"
#include "app/window/barogram_view.h"

namespace quillet::app {

namespace {

// Enough for a flight of two days at one fix a second.
constexpr size_t kMaxDrawnFixes = 200000;

// Files above this are not read for a barogram: no flight log comes near it.
constexpr std::streamoff kMaxDrawnBytes = 64 << 20;

QString Text(const std::string& utf8) {
  return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}

// Nullopt when the file cannot be opened or is above the limit. Opening at the end makes tellg()
// the file's size, so the size is checked before anything is read.
std::optional<std::string> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in || in.tellg() > kMaxDrawnBytes) return std::nullopt;
  in.seekg(0);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The bytes of a row's IGC file: in the folder, or inside a zip of it ("archive.zip:inner.igc").
std::optional<std::string> FlightBytes(const QString& folder, const std::string& file) {
  // Only the first colon splits: "archive.zip:inner.igc" reads archive.zip, then looks up
  // inner.igc in it. Without a colon, npos makes substr take the whole name, and the file's own
  // bytes are the result.
  const size_t colon = file.find(':');
  const std::string path = folder.toStdString() + file.substr(0, colon);
  std::optional<std::string> bytes = FileBytes(path);
  if (!bytes || colon == std::string::npos) return bytes;
  net::MemoryStream zip;
  zip.WriteBuffer(bytes->data(), bytes->size());
  return ZippedFlightBytes(zip, file.substr(colon + 1));
}

}  // namespace

FlightsTab::FlightsTab(std::function<void(const QString&)> open_folder, QWidget* parent)
    : QWidget(parent), open_folder_(std::move(open_folder)) {
  setObjectName("tabFlights");
  cbDate = new QComboBox(this);
  cbDate->setObjectName("cbFlightDate");
  lbSummary = new QLabel(this);
  lbSummary->setObjectName("lbFlightsSummary");
  table = new QTableWidget(0, 7, this);
  table->setObjectName("tbFlights");
  table->setHorizontalHeaderLabels(
      {"Pilot", "Comp. ID", "Glider ID", "Flight date", "Fixes (UTC)", "File", "Status"});
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setSelectionMode(QAbstractItemView::SingleSelection);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->verticalHeader()->hide();
  table->setMinimumHeight(60);
  table->horizontalHeader()->setStretchLastSection(true);
  barogram = new BarogramView(this);

  auto* filter = new QHBoxLayout;
  auto* label = new QLabel("Flight &date:", this);
  label->setBuddy(cbDate);
  filter->addWidget(label);
  filter->addWidget(cbDate);
  filter->addWidget(lbSummary, 1);
  auto* split = new QSplitter(this);
  split->addWidget(table);
  split->addWidget(barogram);
  split->setStretchFactor(0, 3);
  split->setStretchFactor(1, 1);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addLayout(filter);
  layout->addWidget(split, 1);

  connect(cbDate, &QComboBox::currentIndexChanged, this, [this] { Fill(); });
  // This also fires when only the column changes, so moving within a row reads and draws its
  // flight again.
  connect(table, &QTableWidget::currentCellChanged, this,
          [this](int row, int, int, int) { ShowFlight(row); });
  connect(table, &QTableWidget::cellDoubleClicked, this, [this](int row, int) {
    if (row >= 0 && open_folder_) open_folder_(FolderOf(row));
  });
}

void FlightsTab::ShowFolder(const QString& folder) {
  folder_ = folder;
  // The name is appended as it is, hence the folder's trailing "/". An index that cannot be read
  // counts as empty text, with no error shown.
  std::optional<std::string> bytes = FileBytes(folder.toStdString() + kFlightIndexName);
  rows_ = ParseFlightIndex(bytes.value_or(""));
  std::reverse(rows_.begin(), rows_.end());
  // The set drops repeated dates and sorts them as text, descending. Rows without a date are left
  // out here and appear only under "All dates".
  std::set<std::string, std::greater<>> dates;
  for (const FlightRow& row : rows_) {
    if (!row[FlightColumn::kFlightDate].empty()) dates.insert(row[FlightColumn::kFlightDate]);
  }
  const QString chosen = cbDate->currentData().toString();
  // Blocked until the function returns: clear(), addItem() and setCurrentIndex() would each be
  // able to run Fill on a half-built list. The one call at the end does it instead.
  const QSignalBlocker quiet(cbDate);
  cbDate->clear();
  cbDate->addItem("All dates", QString());
  for (const std::string& date : dates)
    cbDate->addItem(Text(date), Text(date));
  // Keeps the user's date across a reload; findData gives -1 when that date is gone, and max turns
  // it into 0, "All dates".
  cbDate->setCurrentIndex(std::max(0, cbDate->findData(chosen)));
  Fill();
}

void FlightsTab::Fill() {
  const std::string date = cbDate->currentData().toString().toStdString();
  shown_.clear();
  // With three rows of which the first and last match, shown_ becomes {0, 2}, and table row 1
  // stands for rows_[2].
  for (size_t i = 0; i < rows_.size(); ++i) {
    if (date.empty() || rows_[i][FlightColumn::kFlightDate] == date) shown_.push_back(i);
  }
  const QSignalBlocker quiet(table);
  // The rows must exist before setItem can fill them.
  table->setRowCount(int(shown_.size()));
  for (size_t r = 0; r < shown_.size(); ++r) {
    const FlightRow& row = rows_[shown_[r]];
    const std::string& first = row[FlightColumn::kFirstFix];
    const std::string& status = row[FlightColumn::kStatus];
    const QString cells[] = {
        Text(row[FlightColumn::kPilot]),
        Text(row[FlightColumn::kCompetitionId]),
        Text(row[FlightColumn::kGliderId]),
        Text(row[FlightColumn::kFlightDate]),
        first.empty() ? QString() : Text(first + "–" + row[FlightColumn::kLastFix]),
        Text(row[FlightColumn::kFile]),
        status == kDuplicate ? Text("duplicate of " + row[FlightColumn::kDuplicateOf])
                             : Text(status)};
    for (int c = 0; c < 7; ++c) {
      auto* item = new QTableWidgetItem(cells[c]);
      if (status == kDuplicate)
        item->setForeground(palette().color(QPalette::Disabled, QPalette::Text));
      if (status == kNotIgc) item->setBackground(QColor(255, 236, 200));
      table->setItem(int(r), c, item);
    }
  }
  table->resizeColumnsToContents();
  lbSummary->setText(QString("%1 of %2 rows").arg(shown_.size()).arg(rows_.size()));
  // The signal is blocked here, so the barogram is reset by the explicit call below; otherwise it
  // would keep showing a flight of the former list.
  table->setCurrentCell(-1, -1);
  ShowFlight(-1);
}

void FlightsTab::ShowFlight(int table_row) {
  if (table_row < 0 || size_t(table_row) >= shown_.size()) {
    barogram->Show({}, "Choose a flight to see its barogram.");
    return;
  }
  const FlightRow& row = rows_[shown_[size_t(table_row)]];
  // Rows without a fix count are turned away before any file is opened.
  if (row[FlightColumn::kFixes].empty()) {
    barogram->Show({}, "No barogram: not an IGC flight log.");
    return;
  }
  // A duplicate was not written: its flight is the first copy's.
  const std::string& file = row[FlightColumn::kStatus] == kDuplicate
                                ? row[FlightColumn::kDuplicateOf]
                                : row[FlightColumn::kFile];
  const std::optional<std::string> bytes = FlightBytes(folder_, file);
  if (!bytes) {
    barogram->Show({}, "No barogram: " + Text(file) + " cannot be read.");
    return;
  }
  IgcReader reader(kMaxDrawnFixes);
  reader.Feed(*bytes);
  reader.Finish();
  barogram->Show(BarogramOf(reader.Fixes()), "No barogram: the flight has no altitudes.");
}

// The row must be within shown_; nothing checks it here. For a zipped flight this is the folder
// holding the zip: "a/b.zip:c.igc" gives a under folder_.
QString FlightsTab::FolderOf(int table_row) const {
  const FlightRow& row = rows_[shown_[size_t(table_row)]];
  const std::string& file = row[FlightColumn::kFile];
  const std::string path = file.substr(0, file.find(':'));
  return QFileInfo(folder_ + Text(path)).absolutePath();
}

}  // namespace quillet::app
