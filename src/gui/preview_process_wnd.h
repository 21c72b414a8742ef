// The preview preparation window: copies a large found file into the preview folder on the
// worker thread, with progress and a stop button.
#pragma once

#include "core/file_recovery_parse.h"
#include "gui/pop_up_wnd.h"

namespace Ui {
class PreviewProcessWnd;
}

namespace korvalin::gui {

class CPreviewProcessWnd : public CPopUpWnd {
  Q_OBJECT

 public:
  // Copies `record` of `engine` into `out`, an open file.
  CPreviewProcessWnd(QWidget* parent, core::IFileRecoveryParse& engine,
                     const core::FoundFileRecord& record, int out);
  ~CPreviewProcessWnd() override;
  int exec() override;
  // 0, kCancelled, or why the copy failed.
  int copy_result() const { return copy_result_; }

 private:
  static int OnCopy(void* user, int percent, int share, int error, const char* path);
  void Refresh() override;

  Ui::PreviewProcessWnd* ui_;
  core::IFileRecoveryParse& engine_;
  core::FoundFileRecord record_;
  int out_;
  int copy_result_ = 0;
  int percent_ = 0;
};

}  // namespace korvalin::gui
