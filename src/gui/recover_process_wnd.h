// The recovery window: copies the selected found files (and folders) into category folders of
// the destination on the worker thread, showing the file in work and the counts; at the end it
// lists every file with "Success" or the reason it failed, and offers to open the destination.
#pragma once

#include <QStringList>

#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

#include "gui/pop_up_wnd.h"
#include "gui/scan_target.h"

namespace Ui {
class RecoverProcessWnd;
}

namespace korvalin::gui {

class CRecoverProcessWnd : public CPopUpWnd {
  Q_OBJECT

 public:
  static constexpr int kRecoverEnded = 1;
  static constexpr int kRecoverCancelled = 2;
  CRecoverProcessWnd(QWidget* parent, std::filesystem::path destination,
                     std::vector<ScanTarget>* targets, std::vector<FoundItem> selection);
  ~CRecoverProcessWnd() override;
  int exec() override;

  int done_count() const { return done_; }
  int failed_count() const { return failed_; }
  // "path: Success" or "path: reason", one per file copied or tried.
  QStringList details() const;

 private:
  static int OnRecover(void* user, int percent, int share, int error, const char* path);
  void Work();
  void Refresh() override;
  void Finished() override;

  Ui::RecoverProcessWnd* ui_;
  std::filesystem::path destination_;
  std::vector<ScanTarget>* targets_;
  std::vector<FoundItem> selection_;
  // Written under the lock.
  int bar_ = 0;
  std::string current_;
  int done_ = 0, failed_ = 0, total_ = 0;
  std::vector<std::string> details_;
  size_t details_shown_ = 0;
  bool cancelled_ = false;
};

// Asks for the folder to recover into and makes it. A folder on one of the scanned sources
// (where every file written could overwrite one still waiting) is used only when the user
// confirms it. False when the user gave none.
bool ChooseRecoveryDestination(QWidget* parent, const std::vector<ScanTarget>& targets,
                               std::filesystem::path* destination);

}  // namespace korvalin::gui
