// The collect window: gathers the found files of the chosen categories from every target's
// engine into the main window's result vector, on the worker thread.
#pragma once

#include <string>
#include <vector>

#include "gui/pop_up_wnd.h"
#include "gui/scan_target.h"

namespace Ui {
class SearchProcessWnd;
}

namespace korvalin::gui {

class CSearchProcessWnd : public CPopUpWnd {
  Q_OBJECT

 public:
  // `types`: "*.jpg|*.png|...|.other" as CollectByType takes it.
  CSearchProcessWnd(QWidget* parent, std::vector<ScanTarget>* targets, std::string types,
                    std::vector<FoundItem>* results);
  ~CSearchProcessWnd() override;
  int exec() override;

 private:
  static int OnCollect(void* user, int percent, int reserved);
  void Work();
  void Refresh() override;

  Ui::SearchProcessWnd* ui_;
  std::vector<ScanTarget>* targets_;
  std::string types_;
  std::vector<FoundItem>* results_;
  std::string stage_;
  int percent_ = 0;
};

}  // namespace korvalin::gui
