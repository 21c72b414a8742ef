/*
 * Builds the stage text for progress windows and ends every target's scan session.
 */
#include "gui/scan_target.h"

#include "core/scan_log_store.h"
#include "gui/language_table.h"
#include "gui/window_texts.h"

namespace korvalin::gui {

std::string StageText(const ScanTarget& target, const char* number_key, const char* other_key) {
  // Images and entries numbered 0 are named by their label instead.
  if (target.partition.number != 0 && !target.partition.is_image) {
    return FillIn(Msg(number_key), {std::to_string(target.partition.number)});
  }
  return Msg(other_key) + " " + target.label;
}

void ReleaseTargets(std::vector<ScanTarget>* targets) {
  for (ScanTarget& t : *targets) t.session.reset();
  // The scan log index is written only when there were targets to release.
  if (!targets->empty()) core::ScanLogStore::Instance().WriteIndex();
  targets->clear();
}

}  // namespace korvalin::gui
