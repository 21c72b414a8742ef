// Putting a language-file section onto a window: every key that names a control of the window
// gives that control its text; other keys change nothing. And printf-style message texts filled
// in with their values.
#pragma once

#include <initializer_list>
#include <string>

class QWidget;

namespace korvalin::gui {

// Applies section `section` of the current language to `window` and the controls inside it:
// buttons, labels, check boxes and group boxes by object name; "title" sets the window title;
// a key naming a column of a table or tree header (its header item's object name is kept as
// the column's whatsThis text) sets that column's caption.
void ApplySection(QWidget* window, const std::string& section);

// Fills "%d", "%s", "%c", "%u" and "%I64u" in `text` with `values`, in order ("%%" gives "%").
std::string FillIn(const std::string& text, std::initializer_list<std::string> values);

}  // namespace korvalin::gui
