/*
 * Each Choose function returns the set chooser's answer when there is one, and otherwise shows the
 * matching Qt file dialog. The three choosers are function-local statics, so each exists from its
 * first use, and setting one replaces the one before.
 */
#include "gui/dialogs.h"

#include <QFileDialog>

#include "gui/language_table.h"

namespace korvalin::gui {

namespace {

// Built on the first call and kept for the program's life; an empty std::function means the real
// dialog is shown.
Chooser& FolderChooser() {
  static Chooser chooser;
  return chooser;
}

Chooser& ImageChooser() {
  static Chooser chooser;
  return chooser;
}

Chooser& ImageDestinationChooser() {
  static Chooser chooser;
  return chooser;
}

}  // namespace

// Passing an empty Chooser brings the real dialog back.
void SetImageDestinationChooser(Chooser chooser) { ImageDestinationChooser() = std::move(chooser); }

QString ChooseImageDestination(QWidget* parent) {
  if (ImageDestinationChooser()) return ImageDestinationChooser()();
  // The two filter entries are joined with ";;", which Qt reads as the separator between filter
  // choices.
  const QString filter = QString::fromStdString(Msg("MSG0218")) + ";;" +
                         QString::fromStdString(Msg("MSG0219"));
  return QFileDialog::getSaveFileName(parent, QString::fromStdString(Msg("MSG0301")), "disk.img",
                                      filter);
}

void SetFolderChooser(Chooser chooser) { FolderChooser() = std::move(chooser); }
void SetImageChooser(Chooser chooser) { ImageChooser() = std::move(chooser); }

QString ChooseFolder(QWidget* parent, const QString& title) {
  if (FolderChooser()) return FolderChooser()();
  return QFileDialog::getExistingDirectory(parent, title, QString(),
                                           QFileDialog::ShowDirsOnly);
}

QString ChooseImageFile(QWidget* parent) {
  if (ImageChooser()) return ImageChooser()();
  const QString filter = QString::fromStdString(Msg("MSG0218")) + ";;" +
                         QString::fromStdString(Msg("MSG0219"));
  return QFileDialog::getOpenFileName(parent, QString::fromStdString(Msg("MSG0217")), QString(),
                                      filter);
}

}  // namespace korvalin::gui
