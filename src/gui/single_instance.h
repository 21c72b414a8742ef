// One desktop program per user: the first start listens on a local socket named after the user;
// a second start tells it to come to the front and ends.
#pragma once

#include <QObject>

class QLocalServer;

namespace korvalin::gui {

class SingleInstance : public QObject {
  Q_OBJECT

 public:
  // `name`: the socket's name; by default "korvalin-gui-<uid>".
  explicit SingleInstance(QString name = QString(), QObject* parent = nullptr);
  // True when another instance answered (and was asked to show itself): this one should end.
  bool AnotherIsRunning();
  // Starts listening; raise() is emitted when a later start asks.
  bool Listen();

 signals:
  void raise();

 private:
  QString name_;
  QLocalServer* server_ = nullptr;
};

}  // namespace korvalin::gui
