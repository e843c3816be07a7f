// The Flights tab: flights.csv as a table, newest first, filterable by flight date, with
// duplicates and files that are no IGC file marked; the chosen flight's barogram beside it.
#pragma once

#include <QWidget>

#include <functional>
#include <vector>

#include "app/flights/flight_index.h"

class QComboBox;
class QLabel;
class QTableWidget;

namespace quillet::app {

class BarogramView;

class FlightsTab : public QWidget {
 public:
  // open_folder opens a folder for the user (the window's way of doing it).
  FlightsTab(std::function<void(const QString&)> open_folder, QWidget* parent = nullptr);

  // Shows the index of the attachment folder (with its trailing "/"), read afresh.
  void ShowFolder(const QString& folder);

  QTableWidget* table;     // Pilot, Comp. ID, Glider ID, Flight date, Fixes (UTC), File, Status
  QComboBox* cbDate;       // "All dates", then each flight date of the index, newest first
  BarogramView* barogram;  // of the chosen row
  QLabel* lbSummary;       // how many rows are shown

 private:
  void Fill();
  void ShowFlight(int table_row);
  // The folder holding the row's file.
  QString FolderOf(int table_row) const;

  std::function<void(const QString&)> open_folder_;
  QString folder_;
  std::vector<FlightRow> rows_;  // newest first
  std::vector<size_t> shown_;    // the rows_ index of each table row
};

}  // namespace quillet::app
