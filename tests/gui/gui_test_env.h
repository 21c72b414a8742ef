// The desktop program's tests and screenshot driver run with settings, saved scans and language
// files of their own: nothing of the user's is read or written.
#pragma once

#include <QByteArray>
#include <QString>

namespace korvalin::gui {

// Points the settings and the scan log into `home`, and the language files at the source tree's
// (unless KORVALIN_LANGUAGES is already set).
inline void UsePrivateHome(const QString& home) {
  qputenv("XDG_CONFIG_HOME", (home + "/config").toUtf8());
  qputenv("XDG_DATA_HOME", (home + "/data").toUtf8());
  if (qgetenv("KORVALIN_LANGUAGES").isEmpty()) {
    qputenv("KORVALIN_LANGUAGES", QByteArray(KV_SOURCE_DIR) + "/src/gui/Languages");
  }
}

}  // namespace korvalin::gui
