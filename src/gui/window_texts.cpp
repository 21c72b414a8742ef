/*
 * Carries a section of the language table onto a window, and fills printf-style placeholders in
 * message texts. ApplySection goes through the section's key/value pairs. The key "title" sets the
 * window title. Any other key is matched against the object names of child buttons, labels and
 * group boxes, and against the whatsThis header data of every item view. FillIn stands apart from
 * this: it scans a text once and puts in the values in order.
 */
#include "gui/window_texts.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QTableView>
#include <QTreeView>
#include <QTreeWidget>

#include "gui/language_table.h"

namespace korvalin::gui {

namespace {

// Header captions: a column whose header data carries the key as its whatsThis role.
void SetHeaderCaption(QAbstractItemView* view, const QString& key, const QString& text) {
  // An item view with no model has no headers, so nothing changes.
  QAbstractItemModel* model = view->model();
  if (model == nullptr) return;
  for (int c = 0; c < model->columnCount(); ++c) {
    // Every column whose whatsThis header data equals the key gets the caption, so one key can
    // rename more than one column.
    if (model->headerData(c, Qt::Horizontal, Qt::WhatsThisRole).toString() == key) {
      model->setHeaderData(c, Qt::Horizontal, text, Qt::DisplayRole);
    }
  }
}

}  // namespace

void ApplySection(QWidget* window, const std::string& section) {
  for (const auto& [key, value] : LanguageTable::Instance().Section(section)) {
    const QString name = QString::fromStdString(key);
    const QString text = QString::fromStdString(value);
    // "title" goes only to the window title and skips the child search, so a control named "title"
    // never gets this text.
    if (key == "title") {
      window->setWindowTitle(text);
      continue;
    }
    // Children with this object name that are not buttons, labels or group boxes keep their text.
    for (QWidget* w : window->findChildren<QWidget*>(name)) {
      if (auto* b = qobject_cast<QAbstractButton*>(w)) {
        b->setText(text);
      } else if (auto* l = qobject_cast<QLabel*>(w)) {
        l->setText(text);
      } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
        g->setTitle(text);
      }
    }
    // Each key is also tried against every item view's headers, so a key can set both a control's
    // text and a column caption.
    for (QAbstractItemView* view : window->findChildren<QAbstractItemView*>()) {
      SetHeaderCaption(view, name, text);
    }
  }
}

std::string FillIn(const std::string& text, std::initializer_list<std::string> values) {
  std::string out;
  auto next = values.begin();
  for (size_t i = 0; i < text.size(); ++i) {
    // A '%' that ends the text is copied as it is.
    if (text[i] != '%' || i + 1 >= text.size()) {
      out += text[i];
      continue;
    }
    if (text[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    size_t len = 0;
    // "I64u" is tried before "u", so "%I64u" takes all four letters.
    for (const char* conversion : {"I64u", "d", "s", "c", "u"}) {
      if (text.compare(i + 1, std::char_traits<char>::length(conversion), conversion) == 0) {
        len = std::char_traits<char>::length(conversion);
        break;
      }
    }
    // An unknown conversion such as "%x" keeps its '%', and the letters after it are copied on
    // later passes.
    if (len == 0) {
      out += text[i];
      continue;
    }
    // Surplus placeholders vanish and surplus values go unused, so FillIn("%d of %s", {"3"}) gives
    // "3 of ".
    if (next != values.end()) out += *next++;
    i += len;
  }
  return out;
}

}  // namespace korvalin::gui
