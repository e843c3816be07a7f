#include "app/poll_cycle.h"

#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "app/file_time.h"
#include "message/startup.h"
#include "net/reply.h"
#include "net/socket_errors.h"
#include "net/ssl_errors.h"
#include "net/string_helpers.h"

namespace quillet {

namespace fs = std::filesystem;

namespace {

constexpr int32_t kDefaultPort = 110;
constexpr uint16_t kRegularPort = IdPORT_POP3;
constexpr uint16_t kImplicitTLSPort = IdPORT_POP3S;

const char16_t* const kFlightExtensions[] = {u".igc", u".lxn", u".zan", u".cai", u".zip"};

// Errors after which the connection cannot be trusted to stand at a line boundary.
bool IsConnectionError(const EIdException& AError) {
  return dynamic_cast<const EIdSocketError*>(&AError) ||
         dynamic_cast<const EIdConnClosedGracefully*>(&AError) ||
         dynamic_cast<const EIdClosedSocket*>(&AError) ||
         dynamic_cast<const EIdNotConnected*>(&AError) ||
         dynamic_cast<const EIdReadTimeout*>(&AError) ||
         dynamic_cast<const EIdOpenSSLError*>(&AError) ||
         dynamic_cast<const EIdTLSClientException*>(&AError) ||
         dynamic_cast<const EIdReplyError*>(&AError);
}

std::u16string ErrorText(const std::exception& AError) {
  if (const auto* id = dynamic_cast<const EIdException*>(&AError)) return id->Message();
  return FromUtf8(AError.what());
}

std::u16string JoinLines(const TIdStrings& ALines) {
  std::u16string text;
  for (size_t i = 0; i < ALines.size(); ++i)
    text += (i ? u"\r\n" : u"") + ALines[i];
  return text;
}

// The extension: from the last "." after the last path separator or drive colon.
std::u16string_view Extension(std::u16string_view AFileName) {
  size_t dot = AFileName.rfind(u'.');
  if (dot == std::u16string_view::npos) return {};
  size_t separator = AFileName.find_last_of(u"\\:/");
  if (separator != std::u16string_view::npos && separator > dot) return {};
  return AFileName.substr(dot);
}

}  // namespace

std::u16string AttachmentFolder(const std::u16string& AFolderText) {
  if (!AFolderText.empty() && AFolderText.back() == u'/') return AFolderText;
  return AFolderText + u"/";
}

bool IsFlightFileName(const std::u16string& AFileName) {
  std::u16string_view extension = Extension(AFileName);
  for (const char16_t* flight : kFlightExtensions) {
    if (SameTextIgnoringCase(extension, flight)) return true;
  }
  return false;
}

std::u16string PlainFileName(const std::u16string& AFileName) {
  size_t separator = AFileName.find_last_of(u"/\\");
  std::u16string name =
      separator == std::u16string::npos ? AFileName : AFileName.substr(separator + 1);
  // A NUL would end the name early at the system call, so it goes as well.
  for (char16_t& c : name) {
    if (std::u16string_view(u"\\/:*?\"<>|").find(c) != std::u16string_view::npos || c == 0) {
      c = u'_';
    }
  }
  return name;
}

TPollCycle::TPollCycle(std::string AExecutablePath)
    : SSLHandler(std::make_unique<TIdSSLIOHandlerSocketOpenSSL>()),
      Msg(std::make_unique<TIdMessage>()),
      POP(std::make_unique<TIdPOP3>()),
      FExecutablePath(std::move(AExecutablePath)) {
  InitializeQuillet();
  POP->SetAutoLogin(true);
  Msg->SetAttachmentEncoding(u"UUE");
  Msg->SetEncoding(meDefault);
  Msg->SetConvertPreamble(true);
  SSLHandler->SetMaxLineAction(maException);
  SSLHandler->SetPort(0);
  SetReadTimeout(DefaultReadTimeoutMs);
}

TPollCycle::~TPollCycle() {
  // The client forgets the handler before either goes.
  POP->SetIOHandler(static_cast<TIdIOHandler*>(nullptr));
}

void TPollCycle::SetReadTimeout(int AMilliseconds) {
  // The client passes it on to whichever handler it uses, its own plain one included.
  POP->SetReadTimeout(AMilliseconds);
  SSLHandler->SetReadTimeout(AMilliseconds);
}

void TPollCycle::Execute(IPollHost& AHost) {
  FOutcome = TPollOutcome::poNotRun;
  const std::u16string folder = AttachmentFolder(AHost.FolderText());
  std::error_code ec;
  fs::create_directories(fs::path(ToUtf8(folder)), ec);  // judged by the check below
  if (!fs::is_directory(fs::path(ToUtf8(folder)), ec)) {
    FOutcome = TPollOutcome::poNoFolder;
    AHost.StopTimer();
    AHost.ShowMessage(u"Cannot create attachment folder [" + folder + u"] !");
    return;
  }

  try {
    FLog.Open(ToUtf8(ActivityLogPath(folder, FExecutablePath)));
    try {
      RunSession(AHost, folder);
      FOutcome = TPollOutcome::poDone;
    } catch (const EActivityLogError&) {
      throw;
    } catch (const std::exception& error) {
      FOutcome = TPollOutcome::poError;
      WriteLog(ErrorText(error));
    }
    FLog.Close();
  } catch (const EActivityLogError&) {
    // A log that cannot be kept ends the cycle without a word; the next tick tries again.
    FOutcome = TPollOutcome::poLogFailed;
    try {
      FLog.Close();
    } catch (const EActivityLogError&) {
    }
  }
}

void TPollCycle::RunSession(IPollHost& AHost, const std::u16string& AFolder) {
  WriteLog(u"-------------");
  WriteLog(u"Execute entry");
  SignOffLeftover();
  Configure(AHost);
  POP->Connect();

  const int count = POP->CheckMessages();
  WriteLog(u"  message count: " + IntToText(count));
  const int64_t size = POP->RetrieveMailBoxSize();
  WriteLog(u"  message size: " + IntToText(size / 1024) + u"KB");

  for (int i = 1; i <= count; ++i)
    HandleMessage(i, AFolder);

  WriteLog(u"POP Disconnect");
  POP->Disconnect();
  WriteLog(u"DONE");
}

void TPollCycle::SignOffLeftover() {
  if (!POP->Connected()) return;
  // An earlier cycle ended after login: its session ends here, and with it its deletions.
  WriteLog(u"POP disconnect");
  try {
    POP->Disconnect();
  } catch (...) {
    DiscardConnection();
    throw;
  }
  // A sign-off that worked can still leave unread bytes that would keep it "connected".
  if (TIdIOHandler* io = POP->IOHandler()) io->InputBuffer().Clear();
}

void TPollCycle::DiscardConnection() {
  try {
    POP->Disconnect(false);
  } catch (const EIdException&) {
    // Closing is all that is wanted here.
  }
  if (TIdIOHandler* io = POP->IOHandler()) io->InputBuffer().Clear();
}

void TPollCycle::Configure(IPollHost& AHost) {
  POP->SetHost(AHost.HostText());
  POP->SetUsername(AHost.UserText());
  POP->SetPassword(AHost.PasswordText());

  const uint16_t port = uint16_t(uint32_t(TextToIntDef(AHost.PortText(), kDefaultPort)));
  AHost.SetPortText(IntToText(port));

  if (AHost.SSLChecked()) {
    POP->SetIOHandler(SSLHandler.get());
    POP->SetUseTLS(utUseImplicitTLS);
    SSLHandler->SSLOptions().SetMethod(sslvTLSv1_2);
    SSLHandler->SSLOptions().SetSSLVersions({sslvTLSv1, sslvTLSv1_1, sslvTLSv1_2});
    // The client moves the port only when its TLS mode changes; every cycle needs the
    // same rule, so it is applied here.
    POP->SetPort(port == kRegularPort ? kImplicitTLSPort : port);
    WriteLog(u"POP SSL connect");
  } else {
    POP->SetIOHandler(static_cast<TIdIOHandler*>(nullptr));
    POP->SetUseTLS(utNoTLSSupport);
    POP->SetPort(port);
    WriteLog(u"POP connect");
  }
}

void TPollCycle::HandleMessage(int AIndex, const std::u16string& AFolder) {
  WriteLog(u"Retreiving message " + IntToText(AIndex));
  Msg->Clear();
  if (!RetrieveMessage(AIndex)) return;

  const TIdEMailAddressList& from = Msg->FromList();
  WriteLog(u"  from: " + (from.Count() > 0 ? from.Items(0).Text() : std::u16string()));
  WriteLog(u"  subject: " + Msg->Subject());
  WriteLog(u"  date: " + FormatDateTime(Msg->Date(), FLog.Formats()));
  WriteLog(u"  body lines: " + IntToText(int64_t(Msg->Body().size())));
  WriteLog(u"  attachments");
  if (!SaveFlightFiles(AFolder)) WriteLog(u"  WARNING: flight not found - text?");

  WriteLog(u"Deleting message " + IntToText(AIndex));
  POP->Delete(AIndex);
}

bool TPollCycle::RetrieveMessage(int AIndex) {
  try {
    if (POP->Retrieve(AIndex, *Msg)) return true;
  } catch (const EIdException& error) {
    if (IsConnectionError(error) || !POP->Connected()) throw;
    // The content cannot be read. Deleting it would lose it and stopping here would stop
    // every later cycle at the same message: it stays on the server and the rest goes on.
    WriteLog(error.Message());
    SkipRestOfMessage();
    return false;
  }
  WriteLog(u"  retrieve failed: " + JoinLines(POP->LastCmdResult().Text()));
  return false;
}

void TPollCycle::SkipRestOfMessage() {
  // Where the reader stopped is unknown: inside the message, or past its end line. A NOOP
  // sent now tells the two apart: its reply follows the end line, which the message data
  // cannot hold on a line of its own, so everything up to that reply can be dropped.
  TIdIOHandler& io = *POP->IOHandler();
  io.WriteLn(u"NOOP");
  bool pastEnd = false;
  bool continuation = false;
  for (;;) {
    bool split = false;
    std::u16string line = io.ReadLnSplit(split, u"\n", IdTimeoutDefault, -1, EightBitEncoding());
    if (io.ReadLnTimedout()) throw EIdReadTimeout(u"Read timed out.");
    const bool wholeLine = !continuation;
    continuation = split;
    if (!wholeLine || split) continue;
    if (pastEnd) return;  // the NOOP's reply
    if (line == u".") {
      pastEnd = true;
      continue;
    }
    // Without an end line, a status line with nothing behind it is the NOOP's reply: the
    // reader had already read the end of the message.
    if ((line.starts_with(u"+OK") || line.starts_with(u"-ERR")) && io.InputBufferIsEmpty() &&
        !io.Readable(2000)) {
      return;
    }
  }
}

bool TPollCycle::SaveFlightFiles(const std::u16string& AFolder) {
  bool saved = false;
  const int count = Msg->MessageParts().Count();
  for (int i = 0; i < count; ++i) {
    TIdMessagePart* part = Msg->MessageParts()[i];
    if (auto* attachment = dynamic_cast<TIdAttachment*>(part)) {
      WriteLog(u"    filename: " + attachment->FileName());
      if (!IsFlightFileName(attachment->FileName())) continue;
      const std::u16string target = AFolder + PlainFileName(attachment->FileName());
      WriteLog(u"      saved to file: " + target);
      // A file of that name from an earlier message gives way. Unlinking needs no write
      // permission on the file itself, removes a link rather than what it points to, and
      // leaves a folder of that name alone. A failure shows up in the save.
      ::unlink(ToUtf8(target).c_str());
      attachment->SaveToFile(target);
      SetFileModificationTime(ToUtf8(target), Msg->Date());
      saved = true;
    } else if (auto* text = dynamic_cast<TIdText*>(part)) {
      WriteLog(u"    text: " + IntToText(int64_t(text->Body().size())) + u" lines");
    } else {
      WriteLog(u"    unknown message part");
    }
  }
  return saved;
}

}  // namespace quillet
