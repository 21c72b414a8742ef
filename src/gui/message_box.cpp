/*
 * Shows a modal QMessageBox of one of five kinds, its title looked up by message key and its
 * button captions taken from the MessageBox section of the language table, with English fallbacks.
 * While an answerer function is set, no box appears and that function's return value is the
 * answer.
 */
#include "gui/message_box.h"

#include <QMessageBox>
#include <QPushButton>

#include "gui/language_table.h"

namespace korvalin::gui {

namespace {

// A function-local static, so the answerer exists on first use from any caller; it stays empty
// until SetMessageBoxAnswerer stores a function.
MessageBoxAnswerer& Answerer() {
  static MessageBoxAnswerer answerer;
  return answerer;
}

}  // namespace

void SetMessageBoxAnswerer(MessageBoxAnswerer answerer) { Answerer() = std::move(answerer); }

int CMessageBox::Show(int kind, QWidget* parent, const std::string& text) {
  // A kind such as 7 or -1 becomes kBoxError, so the lookups into the two five-entry tables below
  // stay in bounds.
  if (kind < 0 || kind > kBoxQuestion) kind = kBoxError;
  if (Answerer()) return Answerer()(kind, text);
  // Indexed by kind, so kBoxWarning (3) takes the fourth key and kBoxQuestion (4) the fifth.
  static const char* const kTitles[] = {"MSG0401", "MSG0402", "MSG0403", "MSG0405", "MSG0404"};
  static const QMessageBox::Icon kIcons[] = {QMessageBox::Critical, QMessageBox::Question,
                                             QMessageBox::Information, QMessageBox::Warning,
                                             QMessageBox::Question};
  QMessageBox box(parent);
  box.setObjectName("MessageBox");
  box.setIcon(kIcons[kind]);
  box.setWindowTitle(QString::fromStdString(Msg(kTitles[kind])));
  box.setText(QString::fromStdString(text));
  const auto texts = LanguageTable::Instance().Section("MessageBox");
  auto caption = [&](const char* key, const char* fallback) {
    auto it = texts.find(key);
    return QString::fromStdString(it != texts.end() ? it->second : fallback);
  };
  QPushButton* ok = box.addButton(caption("okbtn", "OK"), QMessageBox::AcceptRole);
  ok->setObjectName("okbtn");
  // Confirmations and questions can be declined; the others only acknowledged.
  if (kind == kBoxConfirm || kind == kBoxQuestion) {
    QPushButton* cancel = box.addButton(caption("cancelbtn", "Cancel"), QMessageBox::RejectRole);
    cancel->setObjectName("cancelbtn");
    box.setDefaultButton(cancel);
  }
  box.exec();
  // The answer is 1 only when the clicked button is ok; a click on Cancel gives 0.
  return box.clickedButton() == ok ? 1 : 0;
}

}  // namespace korvalin::gui
