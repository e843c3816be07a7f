#include "app/window/instance_beacon.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QLocalServer>
#include <QLocalSocket>

#include <cstdlib>
#include <filesystem>
#include <optional>

namespace quillet::app {

namespace {

constexpr char kShowRequest[] = "show\n";
constexpr qint64 kShowRequestLength = sizeof(kShowRequest) - 1;

// The user's runtime folder, when it is what it must be: a folder of this user that no one
// else may enter, so that no one else can listen in a window's place or ask it anything.
std::optional<std::string> PrivateRuntimeFolder() {
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  if (dir == nullptr || *dir != '/') return std::nullopt;
  struct stat st {};
  if (::lstat(dir, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 077) != 0) {
    return std::nullopt;
  }
  return std::string(dir);
}

// One name per settings file, however it was named on the command line.
std::optional<QString> SocketPath(const std::string& settings_file) {
  const std::optional<std::string> folder = PrivateRuntimeFolder();
  if (!folder) return std::nullopt;
  std::error_code ec;
  std::filesystem::path file = std::filesystem::weakly_canonical(settings_file, ec);
  if (ec) file = std::filesystem::absolute(settings_file, ec);
  const QByteArray digest = QCryptographicHash::hash(QByteArray::fromStdString(file.string()),
                                                     QCryptographicHash::Sha256);
  return QString::fromStdString(*folder) + "/quillet-" + digest.toHex().left(16) + ".window";
}

}  // namespace

InstanceBeacon::InstanceBeacon(const std::string& settings_file, std::function<void()> on_show,
                               QObject* parent)
    : QObject(parent), on_show_(std::move(on_show)) {
  const std::optional<QString> path = SocketPath(settings_file);
  if (!path) return;
  auto server = std::make_unique<QLocalServer>();
  server->setSocketOptions(QLocalServer::UserAccessOption);
  // Left by a run that ended without cleaning up: the lock says no window runs now.
  QLocalServer::removeServer(*path);
  if (!server->listen(*path)) return;
  connect(server.get(), &QLocalServer::newConnection, this, [this] { Accept(); });
  server_ = std::move(server);
}

InstanceBeacon::~InstanceBeacon() = default;

bool InstanceBeacon::Listening() const {
  return server_ != nullptr && server_->isListening();
}

void InstanceBeacon::Accept() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    // The request is one short line; anything else is no request.
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
      if (socket->bytesAvailable() < kShowRequestLength) return;
      const QByteArray request = socket->read(kShowRequestLength);
      socket->disconnectFromServer();
      if (request == kShowRequest && on_show_) on_show_();
    });
  }
}

bool InstanceBeacon::AskToShow(const std::string& settings_file, int timeout_ms) {
  const std::optional<QString> path = SocketPath(settings_file);
  if (!path) return false;
  QLocalSocket socket;
  socket.connectToServer(*path);
  if (!socket.waitForConnected(timeout_ms)) return false;
  // Only a window listens there: once it has the request, it comes up.
  socket.write(kShowRequest, kShowRequestLength);
  socket.flush();
  return socket.bytesToWrite() == 0 || socket.waitForBytesWritten(timeout_ms);
}

}  // namespace quillet::app
