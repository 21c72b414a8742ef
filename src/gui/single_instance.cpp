/*
 * Keeps one running copy per socket name: a later start connects and sends a line, and the first
 * copy, listening, emits raise() for each connection.
 */
#include "gui/single_instance.h"

#include <QLocalServer>
#include <QLocalSocket>

#include "platform/platform.h"

namespace korvalin::gui {

SingleInstance::SingleInstance(QString name, QObject* parent)
    : QObject(parent),
      name_(name.isEmpty() ? QString("korvalin-gui-%1").arg(platform::CurrentUserId()) : name) {}

bool SingleInstance::AnotherIsRunning() {
  QLocalSocket socket;
  socket.connectToServer(name_);
  // No connection within 500 ms means no other instance is running.
  if (!socket.waitForConnected(500)) return false;
  socket.write("raise\n");
  socket.waitForBytesWritten(500);
  socket.disconnectFromServer();
  return true;
}

bool SingleInstance::Listen() {
  server_ = new QLocalServer(this);
  // UserAccessOption restricts the socket to the current user.
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(name_)) {
    // A socket left by a program that crashed: nobody answered on it, so it can go.
    QLocalServer::removeServer(name_);
    if (!server_->listen(name_)) return false;
  }
  connect(server_, &QLocalServer::newConnection, this, [this] {
    // The sent text is never read; each connection raises once, and the socket deletes itself when
    // it disconnects.
    while (QLocalSocket* s = server_->nextPendingConnection()) {
      connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
      emit raise();
    }
  });
  return true;
}

}  // namespace korvalin::gui
