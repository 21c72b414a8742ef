// The preview window: one found file at a time, larger than the pane, with the previous and
// next files of the list and the copy of this one file.
#pragma once

#include <QDialog>

#include <vector>

#include "gui/file_list_model.h"
#include "gui/previewer.h"
#include "gui/scan_target.h"

namespace Ui {
class PreviewWnd;
}

namespace korvalin::gui {

class CPreviewWnd : public QDialog {
  Q_OBJECT

 public:
  // Shows the file at `position` of `list` (all pages, display order).
  CPreviewWnd(QWidget* parent, CPreviewer* previewer, std::vector<ScanTarget>* targets,
              const FileListModel* list, size_t position);
  ~CPreviewWnd() override;

  size_t position() const { return position_; }
  void ShowAt(size_t position);

 private:
  void RecoverThisFile();

  Ui::PreviewWnd* ui_;
  CPreviewer* previewer_;
  std::vector<ScanTarget>* targets_;
  const FileListModel* list_;
  size_t position_ = 0;
};

}  // namespace korvalin::gui
