// The poll cycle: fetch every message of the mailbox, save its flight-log attachments into
// the attachment folder with the message date as file time, delete it on the server, and
// write every step to the activity log. Qt-free; the window, the headless runner and the
// tests drive it through IPollHost.
#pragma once

#include <memory>
#include <string>

#include "app/activity_log.h"
#include "app/poll_host.h"
#include "message/message.h"
#include "net/ssl_io_handler.h"
#include "pop3/pop3.h"

namespace quillet {

// How the last cycle ended.
enum class TPollOutcome {
  poNotRun,
  poDone,       // "DONE" was written
  poError,      // an error of the mail exchange or of saving was logged; the cycle ended
  poNoFolder,   // the attachment folder could not be made; the host was told
  poLogFailed,  // the activity log could not be opened, written or closed
};

class TPollCycle : public IPollCycle {
 public:
  // Reads wait this long for the server before "Read timed out.".
  static constexpr int DefaultReadTimeoutMs = 120000;

  // The log is named after AExecutablePath's file name.
  explicit TPollCycle(std::string AExecutablePath);
  ~TPollCycle() override;

  void Execute(IPollHost& AHost) override;
  TPollOutcome LastOutcome() const { return FOutcome; }

  // The log's clock, formats and entry listener can be set here.
  TActivityLog& ActivityLog() { return FLog; }
  void SetReadTimeout(int AMilliseconds);

  // Persist between cycles. The TLS handler is declared first so that it outlives the
  // client it is assigned to.
  std::unique_ptr<TIdSSLIOHandlerSocketOpenSSL> SSLHandler;
  std::unique_ptr<TIdMessage> Msg;
  std::unique_ptr<TIdPOP3> POP;

 private:
  // Steps 3 to 13 of a cycle; raises whatever ends the cycle early.
  void RunSession(IPollHost& AHost, const std::u16string& AFolder);
  void SignOffLeftover();
  void Configure(IPollHost& AHost);
  void HandleMessage(int AIndex, const std::u16string& AFolder);
  // False when the message could not be read and stays on the server.
  bool RetrieveMessage(int AIndex);
  // Walks the parts; true when a flight file was saved.
  bool SaveFlightFiles(const std::u16string& AFolder);
  void SkipRestOfMessage();
  // Closes the connection and drops what is still buffered, so that it no longer counts as
  // connected.
  void DiscardConnection();
  void WriteLog(const std::u16string& AText) { FLog.WriteLog(AText); }

  std::string FExecutablePath;
  TActivityLog FLog;
  TPollOutcome FOutcome = TPollOutcome::poNotRun;
};

// The attachment folder for the folder field: "/" appended unless it ends in one.
std::u16string AttachmentFolder(const std::u16string& AFolderText);
// Whether the file name ends in one of the flight-log extensions (case ignored).
bool IsFlightFileName(const std::u16string& AFileName);
// The plain file name to save under: the text after the last "/" or "\", with characters
// that are not allowed or not safe in a file name replaced by "_".
std::u16string PlainFileName(const std::u16string& AFileName);

}  // namespace quillet
