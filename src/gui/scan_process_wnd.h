// The scan window: scans each target in turn on the worker thread, creating its engine through
// the factory, with the stage, the bar, the time left and the engine's counters shown.
#pragma once

#include <cstdint>
#include <vector>

#include "gui/pop_up_wnd.h"
#include "gui/scan_target.h"

namespace Ui {
class ScanProcessWnd;
}

namespace korvalin::gui {

class CScanProcessWnd : public CPopUpWnd {
  Q_OBJECT

 public:
  // Result codes of exec().
  static constexpr int kScanEnded = 1;     // every target scanned, or the user stopped it
  static constexpr int kNoEngine = 3;      // no engine fits any target
  CScanProcessWnd(QWidget* parent, std::vector<ScanTarget>* targets, bool professional);
  ~CScanProcessWnd() override;

  int exec() override;
  // The scan result of the last target scanned (kCancelled when the user stopped it).
  int scan_result() const { return scan_result_; }

 private:
  static int OnScan(void* user, int percent, int share, int64_t seconds_left, uint64_t a,
                    uint64_t b, uint64_t c, int reserved);
  void Work();
  void Refresh() override;

  Ui::ScanProcessWnd* ui_;
  std::vector<ScanTarget>* targets_;
  bool professional_;
  int scan_result_ = 0;
  // Shown by Refresh; written under the lock.
  std::string stage_;
  int bar_ = 0;
  int64_t seconds_left_ = -1;
  uint64_t a_ = 0, b_ = 0, c_ = 0;
};

}  // namespace korvalin::gui
