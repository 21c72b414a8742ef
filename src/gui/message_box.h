// The program's message box, in five kinds, its title taken from the language file. Tests answer
// it through SetMessageBoxAnswerer instead of a person.
#pragma once

#include <functional>
#include <string>

class QWidget;

namespace korvalin::gui {

enum MessageBoxKind { kBoxError = 0, kBoxConfirm = 1, kBoxInformation = 2, kBoxWarning = 3,
                      kBoxQuestion = 4 };

class CMessageBox {
 public:
  // Shows `text` modally over `parent`; 1 when the user confirms (OK or Yes), 0 when the user
  // cancels or closes it. A kind of 5 or more is shown as an error box.
  static int Show(int kind, QWidget* parent, const std::string& text);
};

// While set, boxes are not shown: the function gets the kind and text and gives the answer.
using MessageBoxAnswerer = std::function<int(int kind, const std::string& text)>;
void SetMessageBoxAnswerer(MessageBoxAnswerer answerer);

}  // namespace korvalin::gui
