// The image-creation window: copies a disk or partition sector by sector into an image file on
// the worker thread, with the bar, the sectors copied and the time left; at the end it says
// whether the image was written, or why not, and waits to be closed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "gui/pop_up_wnd.h"

namespace Ui {
class CreateImageWnd;
}

namespace korvalin::gui {

class CCreateImageWnd : public CPopUpWnd {
  Q_OBJECT

 public:
  static constexpr int kImageWritten = 1;
  static constexpr int kImageCancelled = 2;
  static constexpr int kImageFailed = 3;
  // `count` 0: to the end of the device.
  CCreateImageWnd(QWidget* parent, std::filesystem::path source, uint64_t first, uint64_t count,
                  std::filesystem::path destination);
  ~CCreateImageWnd() override;
  int exec() override;
  // The copy's result: 0, kCancelled or the error.
  int copy_result() const { return copy_result_; }

 private:
  static int OnImage(void* user, int percent, uint64_t copied, uint64_t total,
                     int64_t seconds_left);
  void Refresh() override;
  void Finished() override;

  Ui::CreateImageWnd* ui_;
  std::filesystem::path source_;
  uint64_t first_;
  uint64_t count_;
  std::filesystem::path destination_;
  int copy_result_ = 0;
  uint64_t unreadable_ = 0;        // sectors that are zeros in the image
  uint64_t first_unreadable_ = 0;
  int percent_ = 0;
  uint64_t copied_ = 0, total_ = 0;
  int64_t seconds_left_ = -1;
};

}  // namespace korvalin::gui
