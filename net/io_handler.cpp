#include "net/io_handler.h"

#include <algorithm>

#include "net/stream.h"
#include "net/tick_count.h"

namespace quillet {

namespace {

TIdIOHandlerClass& DefaultClass() {
  static TIdIOHandlerClass gDefaultClass;
  return gDefaultClass;
}

const uint8_t kLineFeed = 0x0A;
const uint8_t kCarriageReturn = 0x0D;

bool IsLineFeed(std::u16string_view ATerminator) {
  return ATerminator.empty() || ATerminator == u"\n";
}

bool StartsWithTwoDots(const std::u16string& ALine) {
  return ALine.size() >= 2 && ALine[0] == u'.' && ALine[1] == u'.';
}

// Puts a handler setting back when the operation ends, also by an exception.
class TMaxLineActionGuard {
 public:
  TMaxLineActionGuard(TIdMaxLineAction& ATarget, TIdMaxLineAction ATemporary)
      : FTarget(ATarget), FSaved(ATarget) {
    FTarget = ATemporary;
  }
  ~TMaxLineActionGuard() { FTarget = FSaved; }
  TMaxLineActionGuard(const TMaxLineActionGuard&) = delete;
  TMaxLineActionGuard& operator=(const TMaxLineActionGuard&) = delete;

 private:
  TIdMaxLineAction& FTarget;
  TIdMaxLineAction FSaved;
};

}  // namespace

TIdIOHandler::TIdIOHandler() : FDefStringEncoding(DefaultTextEncoding()) {}

TIdIOHandler::~TIdIOHandler() {
  // Observers may unhook themselves while being told, so walk a copy.
  std::vector<TIdIOHandlerObserver*> observers = FObservers;
  for (TIdIOHandlerObserver* observer : observers)
    observer->IOHandlerDestroyed(*this);
}

std::unique_ptr<TIdIOHandler> TIdIOHandler::MakeDefaultIOHandler() {
  const TIdIOHandlerClass& factory = DefaultClass();
  if (!factory) throw EIdException(u"No default IOHandler class is registered.");
  return factory();
}

void TIdIOHandler::SetDefaultClass(TIdIOHandlerClass AClass) {
  DefaultClass() = std::move(AClass);
}

void TIdIOHandler::AddObserver(TIdIOHandlerObserver* AObserver) {
  if (std::find(FObservers.begin(), FObservers.end(), AObserver) == FObservers.end()) {
    FObservers.push_back(AObserver);
  }
}

void TIdIOHandler::RemoveObserver(TIdIOHandlerObserver* AObserver) {
  FObservers.erase(std::remove(FObservers.begin(), FObservers.end(), AObserver), FObservers.end());
}

void TIdIOHandler::SetDefStringEncoding(IIdTextEncoding AValue) {
  FDefStringEncoding = AValue ? std::move(AValue) : DefaultTextEncoding();
}

std::u16string TIdIOHandler::Destination() const {
  return FHost + u":" + IntToText(FPort);
}

void TIdIOHandler::SetDestination(std::u16string_view AValue) {
  size_t colon = AValue.rfind(u':');
  if (colon == std::u16string_view::npos) {
    SetHost(std::u16string(AValue));
    return;
  }
  SetHost(std::u16string(AValue.substr(0, colon)));
  SetPort(TextToIntDef(AValue.substr(colon + 1), FPort));
}

void TIdIOHandler::Open() {
  FOpened = false;
  FClosedGracefully = false;
  FInputBuffer.Clear();
  FOpened = true;
}

void TIdIOHandler::Close() {
  if (FIntercept != nullptr) FIntercept->Disconnect();
  FOpened = false;
}

bool TIdIOHandler::Connected() {
  return (FOpened && !FClosedGracefully) || !InputBufferIsEmpty();
}

int TIdIOHandler::HandleTransportFailure(int AResult) {
  try {
    return TranslateTransportError(AResult);
  } catch (...) {
    // A hard failure leaves the transport unusable; close it so that Connected turns
    // false and the next connect starts afresh. The original error is what the caller sees.
    try {
      Close();
    } catch (...) {
    }
    throw;
  }
}

int TIdIOHandler::FillInputBuffer(bool ARaiseExceptionIfDisconnected, int ATimeout,
                                  bool ARaiseExceptionOnTimeout) {
  if (ATimeout == IdTimeoutDefault) {
    ATimeout = FReadTimeout <= 0 ? IdTimeoutInfinite : FReadTimeout;
  } else if (ATimeout < 0) {
    ATimeout = IdTimeoutInfinite;
  }
  CheckForDisconnect(ARaiseExceptionIfDisconnected, false);
  if (!TransportAvailable()) {
    if (ARaiseExceptionIfDisconnected) throw EIdNotConnected(u"Not Connected");
    return 0;
  }
  for (;;) {
    if (!Readable(ATimeout)) {
      if (ARaiseExceptionOnTimeout) throw EIdReadTimeout(u"Read timed out.");
      return -1;
    }
    int n = 0;
    if (FOpened) {
      if (TransportAvailable()) {
        FRecvChunk.resize(size_t(std::max(FRecvBufferSize, 1)));
        n = TransportRead(FRecvChunk);
        if (n > 0) {
          if (FIntercept != nullptr) {
            TIdBytes seen(FRecvChunk.begin(), FRecvChunk.begin() + n);
            FIntercept->Receive(seen);
            FInputBuffer.Write(seen);
          } else {
            FInputBuffer.Write(FRecvChunk.data(), n);
          }
        }
      } else if (ARaiseExceptionIfDisconnected) {
        throw EIdClosedSocket(u"Disconnected.");
      }
    } else if (ARaiseExceptionIfDisconnected) {
      throw EIdNotConnected(u"Not Connected");
    }
    if (n < 0) {
      int error = HandleTransportFailure(n);
      FClosedGracefully = true;
      Close();
      // Bytes that arrived before the failure are delivered first.
      if (ARaiseExceptionIfDisconnected && InputBufferIsEmpty()) RaiseTransportError(error);
      n = 0;
    } else if (n == 0) {
      FClosedGracefully = true;
    }
    CheckForDisconnect(ARaiseExceptionIfDisconnected, false);
    if (n != 0 || !TransportAvailable()) return n;
  }
}

std::u16string TIdIOHandler::ReadLn(const IIdTextEncoding& AByteEncoding) {
  return ReadLn(u"\n", IdTimeoutDefault, -1, AByteEncoding);
}

std::u16string TIdIOHandler::ReadLn(std::u16string_view ATerminator,
                                    const IIdTextEncoding& AByteEncoding) {
  return ReadLn(ATerminator, IdTimeoutDefault, -1, AByteEncoding);
}

std::u16string TIdIOHandler::ReadLn(std::u16string_view ATerminator, int ATimeout,
                                    int AMaxLineLength, const IIdTextEncoding& AByteEncoding) {
  const TIdTextEncoding& encoding = AByteEncoding        ? *AByteEncoding
                                    : FDefStringEncoding ? *FDefStringEncoding
                                                         : *DefaultTextEncoding();
  if (AMaxLineLength < 0) AMaxLineLength = FMaxLineLength;
  const bool lineFeed = IsLineFeed(ATerminator);
  TIdBytes encodedTerminator;
  const uint8_t* terminator = &kLineFeed;
  int terminatorLength = 1;
  if (!lineFeed) {
    encoding.Encode(ATerminator, encodedTerminator);
    terminator = encodedTerminator.data();
    terminatorLength = int(encodedTerminator.size());
  }

  FReadLnSplit = false;
  FReadLnTimedout = false;
  // Only a limited wait needs the clock; reading the clock costs more than cutting a line.
  const bool timed = ATimeout >= 0;
  const uint32_t start = timed ? Ticks() : 0;
  int position = -1;
  int searchStart = 0;
  // Each pass searches only the bytes that arrived since the last one, keeping an overlap
  // for a terminator split across two arrivals.
  do {
    const int size = FInputBuffer.Size();
    if (size > 0) {
      position =
          searchStart < size ? FInputBuffer.IndexOf(terminator, terminatorLength, searchStart) : -1;
      searchStart = std::max(0, size - (terminatorLength - 1));
    }
    if (AMaxLineLength > 0 &&
        (position > AMaxLineLength ||
         (position < 0 && int64_t(size) > int64_t(AMaxLineLength) + terminatorLength - 1))) {
      if (FMaxLineAction == maException) {
        throw EIdReadLnMaxLineLengthExceeded(u"Max line length exceeded.");
      }
      FReadLnSplit = true;
      std::u16string head;
      encoding.Decode(FInputBuffer.Data(), size_t(AMaxLineLength), head);
      FInputBuffer.Remove(AMaxLineLength);
      return head;
    }
    if (position < 0) {
      // A closed connection with only part of a line buffered has no line to give.
      CheckForDisconnect(true, true);
      int read = FillInputBuffer(true, ATimeout, false);
      if (read == -1 || (timed && TicksSince(start) >= uint32_t(ATimeout))) {
        FReadLnTimedout = true;
        return {};
      }
    }
  } while (position < 0);

  int lineLength = position;
  if (lineFeed && lineLength > 0 && FInputBuffer.Data()[lineLength - 1] == kCarriageReturn) {
    --lineLength;
  }
  std::u16string line;
  encoding.Decode(FInputBuffer.Data(), size_t(lineLength), line);
  FInputBuffer.Remove(position + terminatorLength);
  return line;
}

std::u16string TIdIOHandler::ReadLnSplit(bool& AWasSplit, std::u16string_view ATerminator,
                                         int ATimeout, int AMaxLineLength,
                                         const IIdTextEncoding& AByteEncoding) {
  std::u16string line;
  {
    TMaxLineActionGuard guard(FMaxLineAction, maSplit);
    line = ReadLn(ATerminator, ATimeout, AMaxLineLength, AByteEncoding);
  }
  AWasSplit = FReadLnSplit;
  return line;
}

std::u16string TIdIOHandler::ReadLnWait(int AFailCount, const IIdTextEncoding& AByteEncoding) {
  for (int attempt = 0; attempt < AFailCount; ++attempt) {
    std::u16string line = TrimBlanks(ReadLn(AByteEncoding));
    if (!line.empty()) return line;
    if (FReadLnTimedout) throw EIdReadTimeout(u"Read timed out.");
  }
  throw EIdReadLnWaitMaxAttemptsExceeded(u"Max line read attempts exceeded.");
}

std::u16string TIdIOHandler::ReadLnRFC(bool& VMsgEnd, const IIdTextEncoding& AByteEncoding) {
  return ReadLnRFC(VMsgEnd, u"\n", u".", AByteEncoding);
}

std::u16string TIdIOHandler::ReadLnRFC(bool& VMsgEnd, std::u16string_view ALineTerminator,
                                       std::u16string_view ADelim,
                                       const IIdTextEncoding& AByteEncoding) {
  std::u16string line = ReadLn(ALineTerminator, IdTimeoutDefault, -1, AByteEncoding);
  // Message data has no use for an empty line that only stands for a time-out: reading on
  // would take every silence for blank lines of the message.
  if (FReadLnTimedout) throw EIdReadTimeout(u"Read timed out.");
  if (line == ADelim) {
    VMsgEnd = true;
    return line;
  }
  VMsgEnd = false;
  if (StartsWithTwoDots(line)) line.erase(0, 1);
  return line;
}

void TIdIOHandler::Capture(TIdStrings& ADest, const IIdTextEncoding& AByteEncoding) {
  int count = 0;
  PerformCapture(&ADest, nullptr, count, u".", true, AByteEncoding);
}

void TIdIOHandler::Capture(TIdStrings& ADest, std::u16string_view ADelim, bool AUsesDotTransparency,
                           const IIdTextEncoding& AByteEncoding) {
  int count = 0;
  PerformCapture(&ADest, nullptr, count, ADelim, AUsesDotTransparency, AByteEncoding);
}

void TIdIOHandler::Capture(TIdStrings& ADest, int& VLineCount, std::u16string_view ADelim,
                           bool AUsesDotTransparency, const IIdTextEncoding& AByteEncoding) {
  PerformCapture(&ADest, nullptr, VLineCount, ADelim, AUsesDotTransparency, AByteEncoding);
}

void TIdIOHandler::Capture(TIdStream& ADest, const IIdTextEncoding& AByteEncoding) {
  int count = 0;
  PerformCapture(nullptr, &ADest, count, u".", true, AByteEncoding);
}

void TIdIOHandler::Capture(TIdStream& ADest, std::u16string_view ADelim, bool AUsesDotTransparency,
                           const IIdTextEncoding& AByteEncoding) {
  int count = 0;
  PerformCapture(nullptr, &ADest, count, ADelim, AUsesDotTransparency, AByteEncoding);
}

void TIdIOHandler::Capture(TIdStream& ADest, int& VLineCount, std::u16string_view ADelim,
                           bool AUsesDotTransparency, const IIdTextEncoding& AByteEncoding) {
  PerformCapture(nullptr, &ADest, VLineCount, ADelim, AUsesDotTransparency, AByteEncoding);
}

void TIdIOHandler::PerformCapture(TIdStrings* ADestList, TIdStream* ADestStream, int& VLineCount,
                                  std::u16string_view ADelim, bool AUsesDotTransparency,
                                  const IIdTextEncoding& AByteEncoding) {
  VLineCount = 0;
  if ((ADestList == nullptr) == (ADestStream == nullptr)) {
    throw EIdObjectTypeNotSupported(u"Object type not supported.");
  }
  IIdTextEncoding encoding = ResolveEncoding(AByteEncoding, FDefStringEncoding);
  for (;;) {
    std::u16string line = ReadLn(encoding);
    // A timed-out read returns an empty line; storing it and reading on would loop for
    // as long as the peer stays silent, filling the destination with empty lines.
    if (FReadLnTimedout) throw EIdReadTimeout(u"Read timed out.");
    if (line == ADelim) return;
    if (FMaxCapturedLines > 0 && VLineCount > FMaxCapturedLines) {
      throw EIdMaxCaptureLineExceeded(u"Maximum number of line allowed exceeded");
    }
    if (AUsesDotTransparency && StartsWithTwoDots(line)) line.erase(0, 1);
    ++VLineCount;
    if (ADestList != nullptr) {
      ADestList->push_back(std::move(line));
    } else {
      line += u"\r\n";
      WriteTextToStream(*ADestStream, line, encoding);
    }
  }
}

void TIdIOHandler::ReadBytes(TIdBytes& VBuffer, int AByteCount, bool AAppend) {
  if (AByteCount > 0) {
    while (FInputBuffer.Size() < AByteCount) {
      int read = FillInputBuffer(false, IdTimeoutDefault, true);
      if (read <= 0 || FInputBuffer.Size() < AByteCount) CheckForDisconnect(true, true);
    }
    FInputBuffer.ExtractToBytes(VBuffer, AByteCount, AAppend);
  } else if (AByteCount < 0) {
    FillInputBuffer(false, IdTimeoutDefault, false);
    CheckForDisconnect(true, true);
    FInputBuffer.ExtractToBytes(VBuffer, -1, AAppend);
  }
}

void TIdIOHandler::Write(const TIdBytes& ABuffer, int ALength, int AOffset) {
  AOffset = std::clamp(AOffset, 0, int(ABuffer.size()));
  const int available = int(ABuffer.size()) - AOffset;
  ALength = ALength < 0 ? available : std::min(ALength, available);
  if (ALength <= 0) return;
  CheckForDisconnect(true, true);

  TIdBytes filtered;
  const TIdBytes* out = &ABuffer;
  if (FIntercept != nullptr) {
    filtered.assign(ABuffer.begin() + AOffset, ABuffer.begin() + AOffset + ALength);
    FIntercept->Send(filtered);
    out = &filtered;
    AOffset = 0;
    ALength = int(filtered.size());
  }
  while (ALength > 0) {
    int written = TransportWrite(*out, AOffset, ALength);
    if (written < 0) {
      int error = HandleTransportFailure(written);
      FClosedGracefully = true;
      Close();
      RaiseTransportError(error);
      throw EIdClosedSocket(u"Disconnected.");  // only reached when the transport returned
    }
    if (written == 0) FClosedGracefully = true;
    CheckForDisconnect(true, false);
    if (written == 0) {
      // With unread input buffered the check above does not raise; a transport that takes
      // nothing would otherwise be asked again for ever.
      throw EIdConnClosedGracefully(u"Connection Closed Gracefully.");
    }
    AOffset += written;
    ALength -= written;
  }
}

void TIdIOHandler::Write(std::u16string_view AOut, const IIdTextEncoding& AByteEncoding) {
  if (AOut.empty()) return;
  TIdBytes bytes;
  ResolveEncoding(AByteEncoding, FDefStringEncoding)->Encode(AOut, bytes);
  Write(bytes);
}

void TIdIOHandler::WriteLn(std::u16string_view AOut, const IIdTextEncoding& AByteEncoding) {
  // One write for the line and its end, so that a command leaves in one piece.
  std::u16string line(AOut);
  line += u"\r\n";
  Write(line, AByteEncoding);
}

void TIdIOHandler::WriteLnRFC(std::u16string_view AOut, const IIdTextEncoding& AByteEncoding) {
  if (!AOut.empty() && AOut[0] == u'.') {
    std::u16string stuffed(u".");
    stuffed += AOut;
    WriteLn(stuffed, AByteEncoding);
  } else {
    WriteLn(AOut, AByteEncoding);
  }
}

}  // namespace quillet
