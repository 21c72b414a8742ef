// The file dialogs of the main window, behind functions that tests replace.
#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace korvalin::gui {

// The folder to recover into; empty when the user cancelled.
QString ChooseFolder(QWidget* parent, const QString& title);
// An image file to add to the source list; empty when the user cancelled.
QString ChooseImageFile(QWidget* parent);

// The image file to write a disk or partition into; empty when the user cancelled.
QString ChooseImageDestination(QWidget* parent);

using Chooser = std::function<QString()>;
// While set, the dialogs are not shown: the function gives the answer.
void SetFolderChooser(Chooser chooser);
void SetImageChooser(Chooser chooser);
void SetImageDestinationChooser(Chooser chooser);

}  // namespace korvalin::gui
