// One desktop program per user: a second start finds the first, asks it to come to the front
// and ends; a socket left behind by a program that crashed does not stop the next start.
#include <QCoreApplication>
#include <QFile>
#include <QLocalServer>
#include <QSignalSpy>
#include <QTest>

#include <unistd.h>

#include "gui/single_instance.h"

namespace korvalin::gui {

class SingleInstanceTest : public QObject {
  Q_OBJECT

 private slots:
  void aSecondStartRaisesTheFirst() {
    const QString name = QString("korvalin-test-%1-a").arg(getpid());
    SingleInstance first(name);
    QVERIFY(!first.AnotherIsRunning());
    QVERIFY(first.Listen());
    QSignalSpy raised(&first, &SingleInstance::raise);
    SingleInstance second(name);
    QVERIFY(second.AnotherIsRunning());
    QTRY_COMPARE(raised.count(), 1);
  }

  void aSocketLeftByACrashDoesNotBlockTheNextStart() {
    const QString name = QString("korvalin-test-%1-b").arg(getpid());
    // A listening server that is then forgotten without being closed leaves its socket file.
    auto* crashed = new QLocalServer;
    QVERIFY(crashed->listen(name));
    const QString file = crashed->fullServerName();
    // Detach the file from a live server: stop listening but keep the file as a crash would.
    crashed->close();
    delete crashed;
    QFile stale(file);
    QVERIFY(stale.open(QIODevice::WriteOnly));  // a leftover plain file where the socket was
    stale.close();
    SingleInstance next(name);
    QVERIFY(!next.AnotherIsRunning());
    QVERIFY(next.Listen());
  }
};

}  // namespace korvalin::gui

QTEST_MAIN(korvalin::gui::SingleInstanceTest)
#include "single_instance_test.moc"
