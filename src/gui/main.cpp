// korvalin-gui: the desktop program. One instance per user; a second start brings the first
// one's window to the front.
#include <QApplication>
#include <QIcon>

#include <cstdio>

#include "gui/language_table.h"
#include "gui/main_window.h"
#include "gui/single_instance.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("korvalin-gui");
  QApplication::setWindowIcon(QIcon(":/korvalin/korvalin.svg"));

  korvalin::gui::SingleInstance instance;
  if (instance.AnotherIsRunning()) {
    std::fprintf(stderr, "%s\n", korvalin::gui::Msg("MSG1301").c_str());
    return 0;
  }
  instance.Listen();

  korvalin::gui::CMainWnd window;
  QObject::connect(&instance, &korvalin::gui::SingleInstance::raise, &window, [&window] {
    window.showNormal();
    window.raise();
    window.activateWindow();
  });
  // Image files named on the command line are put in the source list.
  for (const QString& arg : QApplication::arguments().mid(1)) window.AddImage(arg);
  window.show();
  return QApplication::exec();
}
