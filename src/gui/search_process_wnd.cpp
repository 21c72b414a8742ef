/*
 * Collects found records of the requested types from each scanned target on a worker thread. Work
 * sets OnCollect as each engine's collect callback, calls CollectByType and appends the records to
 * the shared results vector, each tagged with its target's index. A cancel ends the loop after the
 * current target's records are added. Refresh shows the stage and percent under lock_.
 */
#include "gui/search_process_wnd.h"

#include "gui/language_table.h"
#include "platform/error_codes.h"
#include "ui_search_process_wnd.h"

namespace korvalin::gui {

CSearchProcessWnd::CSearchProcessWnd(QWidget* parent, std::vector<ScanTarget>* targets,
                                     std::string types, std::vector<FoundItem>* results)
    : CPopUpWnd(parent, "SearchProcessWnd", "MSG1205"),
      ui_(new Ui::SearchProcessWnd),
      targets_(targets),
      types_(std::move(types)),
      results_(results) {
  ui_->setupUi(this);
  connect(ui_->cancelbtn, &QPushButton::clicked, this, &CSearchProcessWnd::reject);
}

CSearchProcessWnd::~CSearchProcessWnd() { delete ui_; }

int CSearchProcessWnd::exec() {
  StartWorker([this] { Work(); });
  return CPopUpWnd::exec();
}

// Returning kCancelled after the user cancels makes CollectByType stop.
int CSearchProcessWnd::OnCollect(void* user, int percent, int) {
  auto* self = static_cast<CSearchProcessWnd*>(user);
  std::lock_guard<std::mutex> hold(self->lock_);
  if (self->cancel_) return kCancelled;
  self->percent_ = percent;
  return 0;
}

void CSearchProcessWnd::Work() {
  core::RecordList records;
  for (uint32_t i = 0; i < targets_->size(); ++i) {
    ScanTarget& t = (*targets_)[i];
    if (!t.engine()) continue;  // not scanned: no engine reads it, or the scan was stopped before
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (cancel_) break;
      stage_ = StageText(t, "MSG1202", "MSG1203");
      percent_ = 0;
    }
    t.engine()->SetCollectCallback(&CSearchProcessWnd::OnCollect, this);
    // The list is reused for each target, so it is cleared before each collection.
    records.clear();
    const int rc = t.engine()->CollectByType(types_, &records);
    // Records gathered before a cancel are still appended; only after that does the loop end.
    results_->reserve(results_->size() + records.size());
    for (const core::FoundFileRecord& r : records) results_->push_back({i, r});
    if (rc == kCancelled) break;
  }
  // The result code is 1 whether or not the collection was stopped.
  result_code_ = 1;
}

void CSearchProcessWnd::Refresh() {
  std::lock_guard<std::mutex> hold(lock_);
  ui_->stage->setText(QString::fromStdString(stage_));
  ui_->progress->setValue(percent_);
  ui_->percent->setText(
      QString::fromStdString(Msg("MSG1204") + " " + std::to_string(percent_) + "%"));
}

}  // namespace korvalin::gui
