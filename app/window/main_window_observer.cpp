// The window as the poll cycle's observer. The cycle runs on the worker's thread: what it
// reports reaches the window only as queued calls on the window's own thread, in the order
// it was reported.
#include <QLineEdit>
#include <QString>

#include "app/window/folder_reason.h"
#include "app/window/main_window.h"

namespace quillet::app {

namespace {

QString ToQString(const std::u16string& text) {
  return QString::fromStdU16String(text);
}

}  // namespace

void MainWindow::LogEntry(const std::u16string& entry) {
  OnWindowThread([this, text = ToQString(entry)] { AppendLog(text); });
}

// The box is the window's: the cycle does not wait for it. The cycle's text says only that
// the folder could not be made; the box and the status line say why.
void MainWindow::FolderProblem(const std::u16string& text) {
  OnWindowThread([this] { StopTimer(); });
  OnWindowThread([this, text = ToQString(text)] {
    // The folder field is locked while the cycle runs: it names the cycle's folder.
    const QString reason =
        ToQString(FolderProblemReason(folder_edit_->text().toStdU16String()));
    QString what = text;
    if (what.endsWith(" !")) what.chop(2);
    ending_error_ = reason.isEmpty() ? what : what + ": " + reason;
    dialogs_->ShowMessage(this, reason.isEmpty() ? text : text + "\n" + reason);
  });
}

void MainWindow::CycleFailed(const std::u16string& error) {
  OnWindowThread([this, error] { ShowCycleError(error); });
}

void MainWindow::MessagesFound(int count) {
  OnWindowThread([this, count] {
    message_count_ = count;
    UpdateControls();
  });
}

void MainWindow::MessageStarted(int index) {
  OnWindowThread([this, index] {
    message_index_ = index;
    UpdateControls();
  });
}

void MainWindow::FlightSaved() {
  OnWindowThread([this] { ++flights_saved_; });
}

void MainWindow::MessageKeptUnread() {
  OnWindowThread([this] { ++kept_unread_; });
}

void MainWindow::CertificateRejected(CertificateProblem problem) {
  OnWindowThread([this, problem] { certificate_problem_ = problem; });
}

// A follow-up cycle would come too soon after a refused login or within the server's login
// delay: it is called off here, on the worker's thread, before the worker could start it.
void MainWindow::LoginRefused() {
  worker_->CancelFollowUp();
  OnWindowThread([this] {
    StopTimer();
    login_refused_ = true;
  });
}

void MainWindow::NextPollNotBefore(std::chrono::seconds delay) {
  worker_->CancelFollowUp();
  OnWindowThread([this, delay] { ending_login_delay_ = delay; });
}

void MainWindow::CycleDeferred(const std::u16string& what_next) {
  OnWindowThread([this, text = ToQString(what_next)] { ending_note_ = text; });
}

}  // namespace quillet::app
