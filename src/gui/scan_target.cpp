#include "gui/scan_target.h"

#include "core/scan_log_store.h"

namespace korvalin::gui {

void ReleaseTargets(std::vector<ScanTarget>* targets) {
  for (ScanTarget& t : *targets) {
    t.engine.reset();
    if (!t.quick_folder.empty()) core::ScanLogStore::Instance().DeleteSavedScan(t.quick_folder);
  }
  if (!targets->empty()) core::ScanLogStore::Instance().WriteIndex();
  targets->clear();
}

}  // namespace korvalin::gui
