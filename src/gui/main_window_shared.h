// What the main window's files share: the roles its tree items keep their data under, and a
// short way to turn text into a QString.
#pragma once

#include <QString>
#include <Qt>
#include <string>

namespace korvalin::gui {

inline constexpr int kRowRole = Qt::UserRole + 1;   // index into rows_ of a source-list item
inline constexpr int kNodeRole = Qt::UserRole + 2;  // index into type_groups_, or -1 for a category
inline constexpr int kNameRole = Qt::UserRole + 3;  // a category node's name ("NodePhoto")

inline QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace korvalin::gui
